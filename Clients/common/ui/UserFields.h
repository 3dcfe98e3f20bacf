// The typed fields of a user record (Cadwin's record editor and search,
// Setlow's first administrator), each held to what the server's user
// index stores, so that a text too long is stopped where it is typed and
// never refused by the server under a field name the user does not see.
#pragma once

class QLineEdit;

namespace castra::ui {

// A text the index holds (a name, an ID, a login name, a group or master
// name): at most castra::client::UserIndexTextLimit characters.
void HoldToUserIndex(QLineEdit* Edit);
// A password: at most castra::client::UserPasswordBytes bytes of CP932,
// the form the server encodes and stores.
void HoldToUserPassword(QLineEdit* Edit);

}  // namespace castra::ui
