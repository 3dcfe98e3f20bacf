/*
 * Builds and parses the packet's fixed header and joins it with the two lines. Encoding appends
 * the fields in wire order to one string, each helper adding exactly its field's width, which
 * keeps the length fields at offsets 28 and 32, where decoding looks for them. Nothing here limits
 * the lengths; callers check them.
 */
#include "Castra/csvclient/CsvPacket.h"

#include <algorithm>

namespace castra::csvif {

namespace {

// Text up to its first zero byte.
std::string_view CText(std::string_view Text) { return Text.substr(0, Text.find('\0')); }

// "%W.Ws": right-aligned in Width characters, cut after Width.
void PutRight(std::string& Out, std::string_view Text, std::size_t Width) {
  // The cut must come before the padding, or the unsigned subtraction below would wrap. "1" in
  // width 2 becomes " 1", "123" becomes "12".
  Text = CText(Text).substr(0, Width);
  Out.append(Width - Text.size(), ' ');
  Out.append(Text);
}

// "%-W.Ws": left-aligned, padded with blanks, cut after Width.
void PutLeft(std::string& Out, std::string_view Text, std::size_t Width) {
  Text = CText(Text).substr(0, Width);
  Out.append(Text);
  Out.append(Width - Text.size(), ' ');
}

void PutLength(std::string& Out, std::uint32_t N) {
  // Highest byte first: 300 goes out as 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) Out.push_back(static_cast<char>((N >> shift) & 0xFF));
}

std::uint32_t GetLength(const char* Bytes) {
  std::uint32_t n = 0;
  // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite the higher
  // bytes already gathered.
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(Bytes[i]);
  return n;
}

}  // namespace

std::string EncodeHeader(std::string_view Signature, std::string_view Version,
                         std::string_view PacketType, std::uint32_t TitleLength,
                         std::uint32_t DataLength) {
  std::string out;
  out.reserve(kHeaderSize);
  PutRight(out, Signature, 2);
  PutRight(out, Version, 2);
  PutLeft(out, PacketType, 24);
  PutLength(out, TitleLength);
  PutLength(out, DataLength);
  return out;
}

TCsvPacketHeader DecodeHeader(const char* Bytes) {
  const std::string_view text = CText(std::string_view(Bytes, 28));
  TCsvPacketHeader h;
  h.Signature = std::string(text.substr(0, 2));
  // substr raises when its start lies past the end, so the start is clamped; a one-byte text gives
  // an empty version.
  h.Version = std::string(text.substr(std::min<std::size_t>(2, text.size()), 2));
  std::string_view type = text.size() > 4 ? text.substr(4) : std::string_view();
  while (!type.empty() && static_cast<unsigned char>(type.back()) <= ' ') type.remove_suffix(1);
  h.PacketType = std::string(type);
  // Taken from the raw bytes, not from text, since lengths normally contain zero bytes.
  h.TitleLength = GetLength(Bytes + 28);
  h.DataLength = GetLength(Bytes + 32);
  return h;
}

std::string EncodePacket(std::string_view Signature, std::string_view Version,
                         std::string_view PacketType, std::string_view TitleLine,
                         std::string_view DataLine) {
  std::string out = EncodeHeader(Signature, Version, PacketType,
                                 static_cast<std::uint32_t>(TitleLine.size()),
                                 static_cast<std::uint32_t>(DataLine.size()));
  out.reserve(out.size() + TitleLine.size() + DataLine.size());
  out.append(TitleLine);
  out.append(DataLine);
  return out;
}

}  // namespace castra::csvif
