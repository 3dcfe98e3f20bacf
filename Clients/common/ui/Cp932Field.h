// Fields whose text ends in CP932 on the way (device names, titles,
// parameters of a script run, data for a radio module: anything that goes
// into a Shift_JIS document or file). A character CP932 cannot hold would
// become "?" on the way without a word, so it is refused where it is
// typed, before anything is sent or saved.
#pragma once

#include <QString>

#include <initializer_list>
#include <utility>

class QLineEdit;
class QWidget;

namespace castra::ui {

// The characters of Text that CP932 cannot hold, each once ("" when none).
QString OutsideCp932(const QString& Text);

// When Text holds such characters, shows a warning that names Field, the
// characters and what the text cannot be used for (Use, empty: stored on
// the server; a text only passed on names its own use, as
// "この文字はスクリプトに渡せません。"), and returns true (the caller then sends and saves nothing);
// false when the text is fine.
bool RefuseOutsideCp932(QWidget* Parent, const QString& Field, const QString& Text, const QString& Use = QString());

// The same for a form's fields, each a line edit or a combo box (its
// current text) with the name the box gives it, in order: the first field
// refused takes the focus, and true is returned.
bool RefuseOutsideCp932(QWidget* Parent, std::initializer_list<std::pair<QWidget*, QString>> Fields,
                        const QString& Use = QString());

// Holds Edit to texts whose CP932 form takes at most MaxBytes bytes (a
// double-byte character counts two), where the server's limit is one of
// bytes, as setMaxLength holds a field to characters: a key past it is
// refused, a paste (or a text set from code) keeps what fits. A character
// CP932 cannot hold counts one byte (its "?"); RefuseOutsideCp932
// refuses it when the text is used. In place of setMaxLength, not beside
// it.
void HoldToCp932Bytes(QLineEdit* Edit, int MaxBytes);

}  // namespace castra::ui
