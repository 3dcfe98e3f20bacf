/*
 * Turns bytes into Base64 text through libcrypto and back through a table built at compile time;
 * both directions fill a local string and move it into d last, so s may view d's own storage.
 */
#include "kovel/Base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <openssl/evp.h>

namespace kovel {

bool TBase64::Encode(std::string_view s, std::string& d, bool flg) {
  if (s.size() % 3 != 0 && !flg) return false;
  std::string out;
  out.resize((s.size() + 2) / 3 * 4 + 1);  // + the zero EVP_EncodeBlock ends with
  // EVP_EncodeBlock writes the same text (no line breaks); its length is an
  // int, so long inputs go through in whole groups of three.
  constexpr std::size_t kChunk = 3 * 16384;
  std::size_t in = 0, pos = 0;
  while (in < s.size()) {
    const std::size_t n = std::min(kChunk, s.size() - in);
    const int w = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + pos),
                                  reinterpret_cast<const unsigned char*>(s.data() + in),
                                  static_cast<int>(n));
    // w leaves out the closing zero, so the next chunk overwrites it and the final resize drops
    // the last one.
    pos += static_cast<std::size_t>(w);
    in += n;
  }
  out.resize(pos);
  d = std::move(out);
  return true;
}

namespace {

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> t{};  // outside the alphabet: 0
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; i++) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

bool TBase64::Decode(std::string_view s, std::string& d) {
  std::string out;
  out.reserve(s.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i + 1 < s.size(); i += 4) {
    char g[4] = {'=', '=', '=', '='};
    for (std::size_t k = 0; k < 4 && i + k < s.size(); k++) g[k] = s[i + k];
    // For "TQ==" v becomes 19 << 18 | 16 << 12 = 0x4D0000, giving the bytes 4D 00 00; the two pads
    // then drop both zero bytes and leave "M".
    std::uint32_t v = 0;
    for (char c : g) v = (v << 6) | kDecode[static_cast<unsigned char>(c)];
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
    // A "=" in the third place alone drops nothing, and decoding goes on after a padded group.
    if (g[3] == '=') {
      out.pop_back();
      if (g[2] == '=') out.pop_back();
    }
  }
  d = std::move(out);
  return true;
}

}  // namespace kovel
