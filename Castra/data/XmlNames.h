// Element names of the documents the data services keep.
#pragma once

#include <string_view>

namespace castra {

// True when Name (UTF-8) is an XML name without a namespace prefix: what a
// master's name and the tags of its items may be, so that the master file
// reads again anywhere (a prefix would stand undeclared).
bool IsXmlLocalName(std::string_view Name);

}  // namespace castra
