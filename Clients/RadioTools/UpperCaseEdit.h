// Edits whose text is upper case as the user types (hex values, AT
// letters), the cursor kept in place.
#pragma once

#include <QLineEdit>

#include <functional>

namespace radiotools {

// When given, the edit is upper-cased only while When() holds.
inline void UpperCaseEdit(QLineEdit* Edit, std::function<bool()> When = nullptr) {
  QObject::connect(Edit, &QLineEdit::textEdited, Edit, [Edit, When](const QString& Text) {
    const QString upper = Text.toUpper();
    if (upper == Text || (When && !When())) return;
    const int at = Edit->cursorPosition();
    Edit->setText(upper);
    Edit->setCursorPosition(at);
  });
}

}  // namespace radiotools
