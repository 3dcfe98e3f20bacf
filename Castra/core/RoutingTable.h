// The server's whole request vocabulary: the service classes in the order
// the dispatcher tests them and, for each, the command names its module
// answers and the handler each name reaches. Fixed here; nothing is
// registered at run time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace castra {

// How a command entry matches the request's Command text.
enum class TMatch {
  Exact,      // the whole text, case-sensitive
  Prefix,     // the text begins with the name ("Get_", "TAVRO_")
  TwoChars,   // any text of exactly two characters (an AT command name)
};

struct TRouteCommand {
  std::string Name;     // command name, or the prefix of a pattern
  std::string Handler;  // the module's handler method
  TMatch Match = TMatch::Exact;
};

struct TRouteClass {
  std::string ClassName;  // upper case, as requests are compared
  std::string Section;    // configuration section under Class ("" for none)
  bool HasRepeater;       // false for BASIC and WEBPROXY
  std::vector<TRouteCommand> Commands;
};

// The classes in dispatch order.
const std::vector<TRouteClass>& RoutingTable();

// The class entry for the upper-cased class text, or nullptr.
const TRouteClass* FindRouteClass(std::string_view UpperClass);

// The handler name for Command within a class, or "" when none matches.
const std::string& FindRouteHandler(const TRouteClass& Class, std::string_view Command);

}  // namespace castra
