/*
 * Builds session tokens from seven random bytes, each written as two hexadecimal digits, high half
 * first, so byte 0x3F gives "3F".
 */
#include "Castra/session/SessionToken.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace castra {

std::string NewSessionToken() {
  unsigned char bytes[7];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("random source failed");
  static const char kHex[] = "0123456789ABCDEF";
  std::string token = "ST";
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  return token;
}

}  // namespace castra
