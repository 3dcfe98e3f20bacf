// Documents travel between functions as ordered lists of text lines, one
// element per line (UTF-8 inside the program).
#pragma once

#include <string>
#include <vector>

namespace kovel {

using Lines = std::vector<std::string>;

}  // namespace kovel
