// Raw payload lines. A payload block is pasted into a reply as it stands,
// so whatever a writer puts there must already be well-formed XML: these
// helpers write elements and texts with every markup character escaped.
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "kovel/Lines.h"

namespace castra {

// Text with the five markup characters (& < > " ') replaced by their XML
// entities, fit for element text and double-quoted attribute values.
std::string XmlEscape(std::string_view Text);

// Appends Element and its subtree as lines, one element per line, Depth
// levels of two spaces deep. Texts and attribute values are XML-escaped, so
// the lines parse back to the same tree. Works without recursion, so a
// deeply nested element costs no stack.
void ElementPayloadLines(const pugi::xml_node& Element, int Depth, kovel::Lines& Out);

}  // namespace castra
