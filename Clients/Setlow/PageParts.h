// Pieces every wizard page is made of: the picture at the top left, a
// read-only text box, and the row of buttons at the bottom right whose
// forward button takes Enter.
#pragma once

#include <QString>
#include <QStringList>

class QDialog;
class QHBoxLayout;
class QLabel;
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
// A fixed-size page centred on the screen, with Caption.
void SetUpPage(QDialog* Page, const QString& Caption);

}  // namespace setlow
