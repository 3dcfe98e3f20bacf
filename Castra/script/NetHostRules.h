// Where the net data functions find their host argument, and how many
// arguments each takes: one table for all 36 (kHostRules in the .cpp).
//
// A host argument is taken under one of two tests: a string or a number
// (a number becomes its decimal text), or a string only (a number there
// leaves the default). Anything else (nil, a boolean, a table) leaves the
// default host, which the caller fills in ("" here).
#pragma once

#include <string>
#include <string_view>

#include "Castra/script/LuaApi.h"

namespace castra::script {

// Where the host stands.
enum class THostAt {
  Position,    // at Position, when given
  Last,        // the last argument, when there are two or more
  AddShared,   // add_net_strlist's layouts
  AddDB,       // add_per_net_strlist's layouts
  Search,      // the last string among arguments 6 to 8
};

struct THostRule {
  const char* Name;
  int Min, Max;  // the accepted argument counts
  THostAt At;
  int Position;     // for THostAt::Position
  bool StringOnly;  // else a string or a number
};

// The rule of the function Name; raises std::out_of_range for a name
// that has none.
const THostRule& NetHostRule(std::string_view Name);
// The host that the Count arguments on L name under Rule, or "".
std::string NetHostArgument(lua_State* L, int Count, const THostRule& Rule);

}  // namespace castra::script
