// The typed fields of a user record (Cadwin's record editor and search,
// Setlow's first administrator, Farrow's password change), each kept to
// what the server's user index stores, so that a text too long is never
// refused by the server under a field name the user does not see, nor
// stored cut. A field takes what is typed or pasted whole, and its text
// is checked where it is used: a text past the limit is refused with a
// warning that names the field, the limit and that the text was not
// taken, and true is returned; the caller keeps its dialog open with the
// text as typed and sends nothing. A password that is set is refused the
// same way for a control character in it.
#pragma once

class QString;
class QWidget;

namespace castra::ui {

// A text the index holds (a name, an ID, a login name, a group or master
// name, a search criterion for one): at most
// castra::client::UserIndexTextLimit characters.
bool RefuseLongUserText(QWidget* Parent, const QString& Field, const QString& Text);
// A password: at most castra::client::UserPasswordBytes bytes of its CP932
// form (a look-alike as Windows writes it), the form the server encodes
// and stores (Cp932Field.h,
// RefuseOverCp932Bytes). A password cannot be seen: a cut one would be
// stored unnoticed and refused at the next login.
// Used where a password is checked against the stored one (the current
// password of a change), which takes it as typed otherwise.
bool RefuseLongUserPassword(QWidget* Parent, const QString& Field, const QString& Password);
// A password to be set (Cadwin's record editor, Setlow's first
// administrator, Farrow's new password), the one check of each: no
// control character (a tab, a line end, U+0000 to U+001F, DEL, U+0080 to
// U+009F), then no character CP932 cannot hold (RefuseOutsideCp932: the
// server encodes the password from its CP932 form, a look-alike such as
// "¥" as Windows writes it, 0x5C, so that one is taken), then
// RefuseLongUserPassword. A control character comes with a paste (a
// password copied with its line end) and could never be typed again at a
// login; the warning names the characters by their codes, never the
// password. A login takes the password as it is given, so that an
// account made elsewhere still logs in.
bool RefuseNewUserPassword(QWidget* Parent, const QString& Field, const QString& Password);

}  // namespace castra::ui
