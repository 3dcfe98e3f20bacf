// Test support for the CONVERT conversion tests: a request document of
// class CONVERT with the given elements, read through TRequestView.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace convert_test {

using Elements = std::vector<std::pair<std::string, std::string>>;

inline pugi::xml_document ConvertRequest(const std::string& Command, const Elements& Values) {
  kovel::Lines lines;
  kovel::BuildCmdSkel2("CONVERT", Command, lines, {});
  for (const auto& [name, value] : Values) kovel::AddRequestNode(name, value, lines);
  pugi::xml_document doc;
  kovel::LoadLines(doc, lines);
  return doc;
}

}  // namespace convert_test
