// Text a user typed or pasted, as it goes into a document the server
// keeps: the one rule of every program for control characters.
#pragma once

#include <string>
#include <string_view>

namespace castra::client {

// Typed (UTF-8) with its control characters dropped: those below U+0020
// (which the server refuses, and tab and line breaks, which a one-line
// field cannot hold) and DEL (U+007F), which a document carries but no
// one types on purpose and a reader would not see.
std::string DocumentText(std::string_view Typed);

}  // namespace castra::client
