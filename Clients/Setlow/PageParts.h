// Pieces every wizard page is made of: the picture at the top left, a
// read-only text box, and the row of buttons at the bottom right whose
// forward button takes Enter.
#pragma once

#include <QString>
#include <QStringList>

#include <QList>

#include "Clients/common/ui/EditableCombo.h"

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
// The pages' editable drop-down lists are the kit's: the text shown is
// the one taken.
using castra::ui::EditableCombo;
// Masks Edit's text, each character shown as "*".
void MaskPassword(QLineEdit* Edit);
// Lets every line edit of Form (those of its combo boxes too) hold a value
// as long as the configuration file can, so that a long setting shown and
// left alone is written back whole (Qt cuts a text at 32,767 characters).
void HoldWholeSettings(QWidget* Form);
// A fixed-size page centred on the screen, with Caption.
void SetUpPage(QDialog* Page, const QString& Caption);

}  // namespace setlow
