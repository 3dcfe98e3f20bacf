/*
 * Drops control bytes one by one; multi-byte UTF-8 characters stay whole.
 */
#include "Clients/common/TypedText.h"

namespace castra::client {

std::string DocumentText(std::string_view Typed) {
  std::string out;
  out.reserve(Typed.size());
  for (char c : Typed) {
    // Unsigned, or bytes from 0x80 up could compare as negative and be dropped.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  }
  return out;
}

}  // namespace castra::client
