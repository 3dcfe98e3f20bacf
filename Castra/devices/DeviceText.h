// Device data as text: the hex form that raw device bytes take in
// requests, replies and event script parameters (core/HexBytes.h), the text
// of a device line, and port names compared without letter case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Castra/core/HexBytes.h"

namespace castra::devices {

// The hex form of device bytes (core/HexBytes.h), by the names the device
// code has always used.
using castra::HexForm;
using castra::HexToBytes;
using castra::SerialHexToBuff;

// The text of a device line: its bytes up to the first NUL, as UTF-8;
// bytes that are not valid UTF-8 become U+FFFD, one for each bad sequence.
std::string LineText(std::string_view Bytes);
// The text of a serial device's line (and of a Firmata string): as
// LineText when the bytes are UTF-8; a line that is not is read in the
// system code page (CP932), so that the answers of a device speaking
// Shift_JIS reach scripts as they were meant. Bytes that are not CP932
// either become U+FFFD.
std::string SerialLineText(std::string_view Bytes);

// Names (ports, titles) are equal without regard to ASCII letter case.
bool SameName(std::string_view A, std::string_view B);

}  // namespace castra::devices
