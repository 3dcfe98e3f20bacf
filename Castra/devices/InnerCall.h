// A request a device module sends to its own server in-process (to itself
// or to MASTERS, SCRIPT): its elements with their attributes, the Command's
// attributes and a payload block, and the reply parsed once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "Castra/core/ModuleHost.h"

namespace castra::devices {

struct TInnerReply {
  bool Ok = false;
  // The failure's text with the protocol's escaping undone ("" on success).
  std::string ErrorText;
  pugi::xml_document Doc;

  // Reply/<Name> as the reply carries it.
  std::string Node(std::string_view Name) const;
  // An element at a path below the root ("List/Records"); empty when missing.
  pugi::xml_node Path(std::string_view Path) const;
};

class TInnerCall {
 public:
  TInnerCall(std::string_view Class, std::string_view Command);

  // A Request child with its text and attributes.
  TInnerCall& Elem(std::string_view Name, std::string_view Value, const std::vector<TNameValue>& Attrs = {});
  // An attribute of Command.
  TInnerCall& Attr(std::string_view Name, std::string_view Value);
  // "yes" or "no" for Command's attribute Name.
  TInnerCall& Flag(std::string_view Name, bool On) { return Attr(Name, On ? "yes" : "no"); }
  // A payload block at the end of Message (Document/Item for MASTERS).
  pugi::xml_node Block(std::string_view Name);

  // Sends the request on the calling thread; never raises.
  TInnerReply Send(TModuleHost& Host) const;

 private:
  pugi::xml_document FDoc;
};

}  // namespace castra::devices
