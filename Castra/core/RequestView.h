// TRequestView: how a handler reads its request. One reader for element
// texts (trimmed, or as sent), the Command's option attributes, whole
// numbers with a range and one error text, lists and embedded documents,
// so that no module parses a request its own way.
//
// Paths are '/'-separated child names below the root Message element
// ("Request/Key1", "List/Records"); a missing element reads as "".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "kovel/Lines.h"

namespace castra {

// A request value that does not read as what the handler needs. The frame
// answers it as any other handler failure ("Fail", the module's code).
class ERequestValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRequestView {
 public:
  explicit TRequestView(const pugi::xml_document& Doc) : FDoc(Doc) {}

  // The parsed request itself, for relays that pass it on.
  const pugi::xml_document& Doc() const { return FDoc; }

  std::string MsgID() const { return Path("Header/MsgID"); }
  // Request/Class and Request/Command as sent.
  std::string Class() const { return Path("Request/Class"); }
  std::string Command() const { return Path("Request/Command"); }

  // Request/<Name> with blanks, tabs and line ends around it removed.
  std::string Text(std::string_view Name) const;
  // Request/<Name> exactly as sent (values that are stored or echoed).
  std::string Raw(std::string_view Name) const;
  // True when Request/<Name> is present (even empty).
  bool Has(std::string_view Name) const;
  // The text at any path below the root, as sent.
  std::string Path(std::string_view Path) const;
  pugi::xml_node Node(std::string_view Path) const;

  // An attribute of Request/Command, "" when absent.
  std::string Attr(const char* Name) const;
  // True when Request/Command carries Name="yes" exactly.
  bool Option(const char* Name) const { return Attr(Name) == "yes"; }
  // An attribute of Request/<Element>, "" when absent.
  std::string ElementAttr(std::string_view Element, const char* Name) const;

  // Request/<Name> as a whole number within [Min, Max]; Default when the
  // element is missing or empty. Raises ERequestValue with
  // "'<text>' is not a valid integer value" or
  // "<Name> out of range (<Min> to <Max>)".
  std::int64_t Int(std::string_view Name, std::int64_t Min, std::int64_t Max,
                   std::int64_t Default) const;
  // The same rule for any text (an attribute, a list item).
  static std::int64_t ParseInt(std::string_view Text, std::int64_t Min, std::int64_t Max,
                               std::string_view What = "value");

  // The texts of the element children of the element at Path, in order.
  kovel::Lines List(std::string_view Path) const;

  // Whether the request asks for the host permission check
  // (inquire_permission="yes"); TServiceModule makes the check.
  bool InquirePermission() const { return Option("inquire_permission"); }

 private:
  const pugi::xml_document& FDoc;
};

}  // namespace castra
