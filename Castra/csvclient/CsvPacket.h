// The CSV packet on the wire: a 36-byte header, then the title bytes, then
// the data bytes, nothing else.
//
//   offset  size  field
//        0     2  signature ("CS")
//        2     2  version ("10")
//        4    24  packet type, ASCII, left-aligned, padded with blanks
//       28     4  title length, unsigned, big-endian
//       32     4  data length, unsigned, big-endian
//
// The header is written as the text "%2.2s%2.2s%-24.24s" of signature,
// version and packet type followed by the two lengths. Reading takes
// bytes 0 to 27 as text up to their first zero byte; the packet type is
// that text's bytes 4 to 27 without trailing blanks and control characters,
// so a type padded with zero bytes reads as one padded with blanks.
// Signature and version are read and never checked. The title and data
// lines are CP932 text (see CsvText.h for what they hold).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace castra::csvif {

inline constexpr std::size_t kHeaderSize = 36;
// The largest title or data line either side accepts: a packet announcing
// more is dropped unread (the connection closes without a reply).
inline constexpr std::uint32_t kMaxLineBytes = 16u * 1024 * 1024;

struct TCsvPacketHeader {
  std::string Signature;
  std::string Version;
  std::string PacketType;  // the bytes as sent (CP932), trimmed
  std::uint32_t TitleLength = 0;
  std::uint32_t DataLength = 0;
};

// The 36 header bytes. A field's text ends at its first zero byte, as the
// format's text would.
std::string EncodeHeader(std::string_view Signature, std::string_view Version,
                         std::string_view PacketType, std::uint32_t TitleLength,
                         std::uint32_t DataLength);

// Reads the 36 bytes at Bytes.
TCsvPacketHeader DecodeHeader(const char* Bytes);

// A whole packet: header, title bytes, data bytes, in one buffer.
std::string EncodePacket(std::string_view Signature, std::string_view Version,
                         std::string_view PacketType, std::string_view TitleLine,
                         std::string_view DataLine);

}  // namespace castra::csvif
