// SQL text helpers of the Firebird layer: named parameters and scripts.
//
// Statements name their parameters with a colon (":p_cnt1"); the client
// library only knows "?" markers, so the text is rewritten once at prepare
// and the names kept in marker order. Quoted strings, quoted identifiers
// and comments are left alone. Names compare without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::fb {

// The text with every ":name" outside quotes and comments replaced by "?".
struct TFbParsedSql {
  std::string Text;
  std::vector<std::string> Names;  // upper-cased, one per marker, in order
};
TFbParsedSql ParseNamedParams(std::string_view Sql);

// Splits a script into its statements: each ends at a ";" outside quotes
// and comments. Statements are trimmed; those holding nothing but blanks
// and comments are dropped. (Scripts of procedures with their own ";"
// inside, which need a changed terminator, are not supported.)
std::vector<std::string> SplitScript(std::string_view Script);

}  // namespace platform::fb
