// Fields whose text the server stores or sends in CP932 (device names,
// titles, anything that ends in a Shift_JIS document or file). A character
// CP932 cannot hold would become "?" on the way without a word, so it is
// refused where it is typed, before anything is sent or saved.
#pragma once

#include <QString>

#include <initializer_list>
#include <utility>

class QWidget;

namespace castra::ui {

// The characters of Text that CP932 cannot hold, each once ("" when none).
QString OutsideCp932(const QString& Text);

// When Text holds such characters, shows a warning that names Field and
// the characters and returns true (the caller then sends and saves
// nothing); false when the text is fine.
bool RefuseOutsideCp932(QWidget* Parent, const QString& Field, const QString& Text);

// The same for a form's fields, each a line edit or a combo box (its
// current text) with the name the box gives it, in order: the first field
// refused takes the focus, and true is returned.
bool RefuseOutsideCp932(QWidget* Parent, std::initializer_list<std::pair<QWidget*, QString>> Fields);

}  // namespace castra::ui
