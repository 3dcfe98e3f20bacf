// Fields whose text ends in CP932 on the way (device names, titles, data
// for a radio module, what the server stores as Shift_JIS). A character
// CP932 cannot hold could not be kept there, so it is refused where it is
// typed, before anything is sent or saved. (A text a document only carries
// to what keeps every character, such as a script's parameters, needs no
// such check: the document holds the character as a reference.) A text
// longer than the field's limit is refused the same way, never cut.
#pragma once

#include <QString>

#include <initializer_list>
#include <utility>

#include "platform/text/Cp932.h"

class QWidget;

namespace castra::ui {

// The characters of Text that CP932 cannot hold, each once ("" when none).
// A password, which the server encodes with a look-alike as Windows writes
// it ("¥" as 0x5C), passes LookAlikes AsWindows here and below.
QString OutsideCp932(const QString& Text, platform::TLookAlikes LookAlikes = platform::TLookAlikes::Refused);

// When Text holds such characters, shows a warning that names Field, the
// characters and what the text cannot be used for (Use, empty: stored on
// the server; a text only passed on names its own use, as
// "この文字は XBee デバイスに送信できません。"), and returns true (the caller then sends and saves nothing);
// false when the text is fine.
bool RefuseOutsideCp932(QWidget* Parent, const QString& Field, const QString& Text, const QString& Use = QString(),
                        platform::TLookAlikes LookAlikes = platform::TLookAlikes::Refused);

// The same for a form's fields, each a line edit or a combo box (its
// current text) with the name the box gives it, in order: the first field
// refused takes the focus, and true is returned.
bool RefuseOutsideCp932(QWidget* Parent, std::initializer_list<std::pair<QWidget*, QString>> Fields,
                        const QString& Use = QString());

// The bytes of Text's CP932 form (a double-byte character counts two; a
// character CP932 cannot hold counts one, its "?").
int Cp932Bytes(const QString& Text, platform::TLookAlikes LookAlikes = platform::TLookAlikes::Refused);

// The warning of a text longer than Field holds, which was not taken:
// Holds says how much it holds ("255 文字までです"). True, for the refusals
// that show it.
bool RefuseTooLong(QWidget* Parent, const QString& Field, const QString& Holds);

// Where the server's limit for a field is one of CP932 bytes, the field
// takes whatever is typed or pasted and its text is checked here when it
// is used, so that no text is ever cut without a word. When Text takes
// more than MaxBytes bytes, shows a warning that names Field, the limit
// and that the text was not taken, and returns true: the caller keeps its
// dialog open with the text as typed and sends nothing. False when it
// fits.
bool RefuseOverCp932Bytes(QWidget* Parent, const QString& Field, const QString& Text, int MaxBytes,
                          platform::TLookAlikes LookAlikes = platform::TLookAlikes::Refused);

}  // namespace castra::ui
