// The typed fields of a user record (Cadwin's record editor and search,
// Setlow's first administrator, Farrow's password change), each kept to
// what the server's user index stores, so that a text too long is never
// refused by the server under a field name the user does not see, nor
// stored cut.
#pragma once

class QLineEdit;
class QString;
class QWidget;

namespace castra::ui {

// A text the index holds (a name, an ID, a login name, a group or master
// name): at most castra::client::UserIndexTextLimit characters.
void HoldToUserIndex(QLineEdit* Edit);
// A password is kept whole as typed (it cannot be seen, so a cut one
// would be stored unnoticed and refused at the next login): when its
// CP932 form takes more than castra::client::UserPasswordBytes bytes, the
// form the server encodes and stores, a warning names Field and the limit
// and true is returned; the caller keeps its dialog open (Cp932Field.h,
// RefuseOverCp932Bytes).
bool RefuseLongUserPassword(QWidget* Parent, const QString& Field, const QString& Password);

}  // namespace castra::ui
