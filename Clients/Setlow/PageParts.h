// Pieces every wizard page is made of: the picture at the top left, a
// read-only text box, and the row of buttons at the bottom right whose
// forward button takes Enter.
#pragma once

#include <QString>
#include <QStringList>

#include <QList>

class QComboBox;
class QDialog;
class QDialogButtonBox;
class QLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace setlow {

// The page picture (the program's icon).
QLabel* PagePicture(QWidget* Parent);
// A read-only text box of Lines.
QPlainTextEdit* PageText(const QStringList& Lines, QWidget* Parent);
// A button named Name with Text.
QPushButton* PageButton(const char* Name, const QString& Text, QWidget* Parent);
// Lays the page out: the picture (when Picture) at the top left beside
// Content, and Buttons in a row at the bottom right, the last the
// forward one.
void LayOutPage(QDialog* Page, QLayout* Content, const QList<QPushButton*>& Buttons, bool Picture = true);
// An entry dialog's "OK" (default, accepts) and "ｷｬﾝｾﾙ" (rejects).
QDialogButtonBox* OkCancelButtons(QDialog* Dialog);
// An editable drop-down list named Name with Items (every one of the
// wizard's), whose current item follows the text it shows: the item equal
// to the text, letter case counting, becomes current as the text changes,
// and Enter goes on with the text as it shows (Qt's completer would put in
// its last completion in place of a text that is all selected, a port
// loaded from the file or reached with Tab).
QComboBox* EditableCombo(const char* Name, const QStringList& Items, QWidget* Parent);
// Masks Edit's text, each character shown as "*".
void MaskPassword(QLineEdit* Edit);
// A fixed-size page centred on the screen, with Caption.
void SetUpPage(QDialog* Page, const QString& Caption);

}  // namespace setlow
