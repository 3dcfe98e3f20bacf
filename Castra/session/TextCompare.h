// How the SESSION stores compare keys, tokens, channel names and strings:
// whole texts without regard to letter case. Case is folded per character
// (UTF-8), so full-width and accented letters match their other case too;
// texts without letters (Japanese kana and kanji) compare as they are.
#pragma once

#include <string>
#include <string_view>

namespace castra {

// Text in lower case, the form the stores index by. Bytes that are not
// valid UTF-8 are kept as they are.
std::string FoldCase(std::string_view Text);

// True when A and B are equal without regard to letter case.
bool SameText(std::string_view A, std::string_view B);

}  // namespace castra
