// Bytes as hexadecimal text and back: the form raw device bytes take in
// requests, replies and event script parameters, and the form script
// functions pack bytes in. Kept here, below the script engine and the
// device modules, because both use it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace castra {

// Every byte as two upper-case hexadecimal digits, no separators
// (F0 71 01 F7 gives "F07101F7").
std::string HexForm(std::string_view Bytes);

// Writes the bytes of a hex text into Buffer from StartPos on and returns
// the index after the last byte written. Length/2 pairs are converted (a
// trailing odd digit is ignored); a pair that is not hexadecimal raises
// kovel::EConvertError "'$<pair>' is not a valid integer value". BufferHigh
// is the buffer's last index: a text that would not fit raises
// EConvertError "hex data too long" and nothing is written.
std::size_t SerialHexToBuff(unsigned char* Buffer, std::size_t BufferHigh, std::size_t StartPos,
                            std::string_view HexStr);
// The same into a string.
std::string HexToBytes(std::string_view HexStr);

}  // namespace castra
