/*
 * Cuts a board chunk to its first segment and turns an event line into script parameters, so
 * TrimFirstSegment has to run before TavroEventParams.
 */
#include "Castra/tavro/TavroText.h"

#include "kovel/StringLists.h"

namespace castra::devices {

std::string TrimFirstSegment(std::string_view Text) {
  // The explicit length 3 keeps the NUL in the terminator; built from the bare literal, the view
  // would stop at CR LF and match too early.
  static constexpr std::string_view kEnd("\r\n\0", 3);
  const std::size_t end = Text.find(kEnd);
  if (end != std::string_view::npos) return std::string(Text.substr(0, end));
  std::size_t n = Text.size();
  while (n > 0 && static_cast<unsigned char>(Text[n - 1]) <= ' ') n--;
  return std::string(Text.substr(0, n));
}

bool IsTavroEventLine(std::string_view Chunk) { return Chunk.starts_with("$$$"); }

TScriptParams TavroEventParams(const std::string& PortName, const std::string& Line) {
  const kovel::Lines fields = kovel::XmtSplitCommaText(Line);
  TScriptParams params;
  params.reserve(fields.size() + 3);
  params.emplace_back("COMPort", PortName);
  params.emplace_back("EVENT_DATA_WHOLE", Line);
  params.emplace_back("EVENT_DATA_COUNT", std::to_string(fields.size()));
  for (std::size_t i = 0; i < fields.size(); i++) {
    params.emplace_back("EVENT_DATA_" + std::to_string(i + 1), fields[i]);
  }
  return params;
}

}  // namespace castra::devices
