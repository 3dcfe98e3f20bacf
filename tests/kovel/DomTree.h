// Every node of a document as text, so that two documents compare node for
// node in a test.
#pragma once

#include <string>

#include <pugixml.hpp>

namespace kovel_test {

// The nodes below Node, in order, one a line: kind, name, value and
// attributes, indented by depth.
inline std::string Tree(const pugi::xml_node& Node, int Depth = 0) {
  std::string out;
  for (pugi::xml_node c = Node.first_child(); c; c = c.next_sibling()) {
    out += std::string(Depth * 2, ' ') + std::to_string(c.type()) + " [" + c.name() + "] [" + c.value() + "]";
    for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
      out += std::string(" ") + a.name() + "=[" + a.value() + "]";
    }
    out += "\n" + Tree(c, Depth + 1);
  }
  return out;
}

}  // namespace kovel_test
