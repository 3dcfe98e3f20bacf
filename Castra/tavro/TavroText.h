// The TAVRO board's lines as the server reads them.
//
// A board chunk is cut to its first segment before use: up to the first
// CR LF NUL, or, without one, the whole chunk less its trailing blanks and
// control characters. An event line (a chunk beginning "$$$") becomes the
// parameters of the DIRUVAZA_EVENT_DATA script; its fields are a comma list
// (kovel::XmtSplitCommaText).
#pragma once

#include <string>
#include <string_view>

#include "Castra/devices/DeviceEventScript.h"

namespace castra::devices {

// The event script every board event line runs.
inline constexpr const char* kDiruvazaEventScript = "DIRUVAZA_EVENT_DATA";

std::string TrimFirstSegment(std::string_view Text);

// True for a chunk whose first three characters are "$$$".
bool IsTavroEventLine(std::string_view Chunk);

// The script parameters of one event line (already cut by
// TrimFirstSegment), in order: COMPort, EVENT_DATA_WHOLE, EVENT_DATA_COUNT
// and EVENT_DATA_1 ... EVENT_DATA_n, one per field. All are plain texts:
// the script sees the board's bytes as they came.
TScriptParams TavroEventParams(const std::string& PortName, const std::string& Line);

}  // namespace castra::devices
