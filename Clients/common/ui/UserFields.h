// The typed fields of a user record (Cadwin's record editor and search,
// Setlow's first administrator, Farrow's password change), each kept to
// what the server's user index stores, so that a text too long is never
// refused by the server under a field name the user does not see, nor
// stored cut. A field takes what is typed or pasted whole, and its text
// is checked where it is used: a text past the limit is refused with a
// warning that names the field, the limit and that the text was not
// taken, and true is returned; the caller keeps its dialog open with the
// text as typed and sends nothing.
#pragma once

class QString;
class QWidget;

namespace castra::ui {

// A text the index holds (a name, an ID, a login name, a group or master
// name, a search criterion for one): at most
// castra::client::UserIndexTextLimit characters.
bool RefuseLongUserText(QWidget* Parent, const QString& Field, const QString& Text);
// A password: at most castra::client::UserPasswordBytes bytes of its CP932
// form, the form the server encodes and stores (Cp932Field.h,
// RefuseOverCp932Bytes). A password cannot be seen: a cut one would be
// stored unnoticed and refused at the next login.
bool RefuseLongUserPassword(QWidget* Parent, const QString& Field, const QString& Password);

}  // namespace castra::ui
