// Delimited texts as scripts hand them over: comma texts of keys and
// values, CSV lines, "a;b;c" and "k=v:k2=v2" lists.
//
// Splitting (SplitDelimited) reads items separated by the delimiter or by
// blanks and control characters (codes 1 to 32); an item that begins with
// a double quote runs to the next double quote that is not doubled, a
// doubled one standing for one. Blanks next to a delimiter add no item,
// two delimiters in a row give an empty item between them, a leading
// delimiter an empty first item and a trailing one an empty last item; an
// empty or blank text gives no item. A quoted item without its closing
// quote runs to the end of the text. Bytes of 128 and above belong to the
// item, so multibyte characters never split.
//
// Joining (JoinCommaText) is the reverse for commas: an item holding a
// blank, a control character, a double quote or a comma is quoted (double
// quotes doubled); a list of one empty item is a pair of double quotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace castra::script {

std::vector<std::string> SplitDelimited(std::string_view Text, char Delimiter);
inline std::vector<std::string> SplitCommaText(std::string_view Text) { return SplitDelimited(Text, ','); }

std::string JoinCommaText(const std::vector<std::string>& Items);

}  // namespace castra::script
