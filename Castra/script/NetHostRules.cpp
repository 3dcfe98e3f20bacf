/*
 * Looks up how many arguments a net data function takes and picks the host out of the arguments a
 * script passed. NetHostRule finds the table row by function name, and NetHostArgument applies
 * that row to the Lua stack. The caller checks the argument count against the row first, since the
 * layouts are told apart by count as well as by type. An empty result means that no host was
 * named, and the stack is left as it was found.
 */
#include "Castra/script/NetHostRules.h"

#include <algorithm>
#include <stdexcept>

namespace castra::script {

namespace {

constexpr bool kStr = true;    // a string only
constexpr bool kAny = false;   // a string or a number
constexpr int kNoLimit = 1 << 30;

// Rows are found by name, so their order is free. The number after THostAt is read for Position
// rows only and stays 0 elsewhere. A new function needs a row here, or its lookup throws.
const THostRule kHostRules[] = {
    {"get_net_data", 1, 3, THostAt::Last, 0, kAny},
    {"set_net_data", 2, 3, THostAt::Position, 3, kAny},
    {"inc_net_data", 1, 2, THostAt::Position, 2, kAny},
    {"dec_net_data", 1, 2, THostAt::Position, 2, kAny},
    {"add_net_strlist", 2, 5, THostAt::AddShared, 0, kAny},
    {"clear_net_strlist", 1, 2, THostAt::Position, 2, kAny},
    {"get_net_strlist", 1, 3, THostAt::Last, 0, kStr},
    {"remove_net_strlist", 2, 3, THostAt::Position, 3, kStr},
    {"shift_net_strlist", 1, 3, THostAt::Last, 0, kStr},
    {"pop_net_strlist", 1, 3, THostAt::Last, 0, kStr},
    {"count_net_strlist", 1, 2, THostAt::Position, 2, kStr},
    {"list_net_strlist", 1, 2, THostAt::Position, 2, kStr},
    {"get_per_net_data", 1, 3, THostAt::Last, 0, kStr},
    {"set_per_net_data", 2, 3, THostAt::Position, 3, kStr},
    {"clear_per_net_data", 1, 2, THostAt::Position, 2, kStr},
    {"inc_per_net_data", 1, 2, THostAt::Position, 2, kStr},
    {"dec_per_net_data", 1, 2, THostAt::Position, 2, kStr},
    {"add_per_net_strlist", 2, 4, THostAt::AddDB, 0, kStr},
    {"clear_per_net_strlist", 1, 2, THostAt::Position, 2, kAny},
    {"get_per_net_strlist", 1, 3, THostAt::Last, 0, kStr},
    {"remove_per_net_strlist", 2, 3, THostAt::Position, 3, kStr},
    {"shift_per_net_strlist", 1, 3, THostAt::Last, 0, kStr},
    {"pop_per_net_strlist", 1, 3, THostAt::Last, 0, kStr},
    {"count_per_net_strlist", 1, 2, THostAt::Position, 2, kStr},
    {"list_per_net_strlist", 1, 2, THostAt::Position, 2, kStr},
    {"add_stat_net_data", 3, 4, THostAt::Position, 4, kAny},
    {"clear_stat_net_data", 3, 4, THostAt::Position, 4, kAny},
    {"summary_stat_net_data", 4, 5, THostAt::Position, 5, kAny},
    {"search_stat_net_data", 5, kNoLimit, THostAt::Search, 0, kStr},
    {"key_list_stat_net_data", 1, 2, THostAt::Position, 2, kAny},
    {"add_series_net_str", 3, 4, THostAt::Position, 4, kAny},
    {"clear_series_net_str", 3, 4, THostAt::Position, 4, kAny},
    {"search_series_net_str", 5, kNoLimit, THostAt::Search, 0, kStr},
    {"key_list_series_net_str", 1, 2, THostAt::Position, 2, kAny},
    {"count_series_net_str", 1, 2, THostAt::Position, 2, kAny},
    {"script_net_list", 0, 2, THostAt::Position, 2, kAny},
};

// An index outside 1 to Count gives LUA_TNONE, so a value lying on the stack above the arguments
// is never taken for one.
int TypeAt(lua_State* L, int Count, int i) { return i >= 1 && i <= Count ? lua_type(L, i) : LUA_TNONE; }

// The text at i when it passes the test, else "".
std::string HostAt(lua_State* L, int Count, int i, bool StringOnly) {
  const int t = TypeAt(L, Count, i);
  if (t != LUA_TSTRING && (StringOnly || t != LUA_TNUMBER)) return {};
  lua_pushvalue(L, i);  // a copy: a number is never turned into a string in place
  const char* s = lua_tostring(L, -1);
  std::string out = s == nullptr ? std::string() : std::string(s);
  // Popped only after the copy into out, because s is valid only while its value is on the stack.
  lua_pop(L, 1);
  return out;
}

}  // namespace

// The reference points into the static table and stays valid for the whole run.
const THostRule& NetHostRule(std::string_view Name) {
  for (const THostRule& r : kHostRules) {
    if (Name == r.Name) return r;
  }
  throw std::out_of_range("no host rule for " + std::string(Name));
}

std::string NetHostArgument(lua_State* L, int Count, const THostRule& Rule) {
  auto is = [&](int i, int Type) { return TypeAt(L, Count, i) == Type; };
  switch (Rule.At) {
    case THostAt::Position:
      return HostAt(L, Count, Rule.Position, Rule.StringOnly);
    case THostAt::Last:
      // A lone argument is the key or channel, never the host. For get_net_data, (key, true) ends
      // in a boolean and gives "", while (key, true, "srv") gives "srv".
      return Count >= 2 ? HostAt(L, Count, Count, Rule.StringOnly) : std::string();
    case THostAt::AddShared:
      // (c, s, host), (c, s, unique, host), (c, s, unique, limit, host)
      if (Count == 3) return HostAt(L, Count, 3, false);
      // String only, because a number in fourth place is the limit: (c, s, true, 50) keeps the
      // default host, (c, s, true, "50") names host "50".
      if (Count == 4 && is(3, LUA_TBOOLEAN)) return HostAt(L, Count, 4, true);
      if (Count == 5 && is(3, LUA_TBOOLEAN) && is(4, LUA_TNUMBER)) return HostAt(L, Count, 5, false);
      return {};
    case THostAt::AddDB:
      // (c, s, host), (c, s, unique, host)
      if (Count == 3) return HostAt(L, Count, 3, false);
      if (Count == 4 && is(3, LUA_TBOOLEAN)) return HostAt(L, Count, 4, true);
      return {};
    case THostAt::Search:
      // Goes from the back, so with strings at both 6 and 7 the one at 7 is the host. Five
      // arguments skip the loop.
      for (int i = std::min(Count, 8); i >= 6; --i) {
        if (is(i, LUA_TSTRING)) return HostAt(L, Count, i, true);
      }
      return {};
  }
  return {};
}

}  // namespace castra::script
