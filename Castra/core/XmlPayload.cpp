#include "Castra/core/XmlPayload.h"

#include <sstream>

#include "kovel/KovelTools.h"

namespace castra {

std::string XmlEscape(std::string_view Text) { return kovel::XmlEscape(Text); }

void ElementPayloadLines(const pugi::xml_node& Element, int Depth, kovel::Lines& Out) {
  // pugixml's writer escapes texts and attribute values and walks the tree
  // without recursion; it only has to be split into lines.
  std::ostringstream os;
  Element.print(os, "  ", pugi::format_indent | pugi::format_no_empty_element_tags,
                pugi::encoding_utf8, static_cast<unsigned>(Depth < 0 ? 0 : Depth));
  const std::string text = os.str();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    Out.emplace_back(text, start, end - start);
    start = end + 1;
  }
}

}  // namespace castra
