// The foot of Vesper's dialogs: the label that says why OK is off, and OK
// (the default button, so Enter takes it) with "ｷｬﾝｾﾙ" (Esc).
#pragma once

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;

namespace vesper {

QLabel* AddProblemLabel(QDialog* Dialog, QBoxLayout* Layout);
// Returns the OK button.
QPushButton* AddOkCancel(QDialog* Dialog, QBoxLayout* Layout);

}  // namespace vesper
