/*
 * Turns a table entry's rules into the value text of an AT command, and the answer back into reply
 * text. FindATParam gives the entry whose write rule ATWriteValue applies; ATAnswerData cuts the
 * data digits out of an answer frame, and ATReadValue converts them by the read rule. RetryBounded
 * repeats an attempt independently of the tables. Nothing here keeps state between calls.
 */
#include "Castra/radio/ATParams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "Castra/devices/DeviceText.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"

namespace castra::devices {

const TATParam* FindATParam(const TATParam* Table, std::size_t Count, std::string_view Command) {
  for (std::size_t i = 0; i < Count; i++) {
    if (Command == Table[i].Command) return &Table[i];
  }
  return nullptr;
}

TATValue ATWriteValue(const TATParam& P, const TRequestView& Request) {
  TATValue v;
  if (P.Write == TATWrite::None || P.Element == nullptr) return v;
  const std::string text = Request.Raw(P.Element);
  switch (P.Write) {
    case TATWrite::Hex:
      v.Text = text;
      v.Encode = "hex";
      break;
    case TATWrite::Decimal: {
      v.Encode = "hex";
      // Blank text leaves Text empty, which stands for a read, and never reaches ParseInt. A text
      // of 12 becomes "0C".
      if (kovel::XmtTrim(text).empty()) break;
      // One byte: a larger value would be sent as a longer parameter the
      // module reads as something else.
      const auto n = TRequestView::ParseInt(text, 0, 255, P.Element);
      char buf[8];
      std::snprintf(buf, sizeof buf, "%02llX", static_cast<long long>(n));
      v.Text = buf;
      break;
    }
    case TATWrite::Encode:
      v.Text = text;
      v.Encode = Request.ElementAttr(P.Element, "encode");
      break;
    case TATWrite::None:
      break;
  }
  return v;
}

std::string ATAnswerData(std::string_view FrameHex, bool Remote) {
  // Offsets count hex digits, two to a byte: a local frame of 22 digits loses 16 in front and 2
  // behind, leaving two data bytes.
  const std::size_t head = Remote ? 36 : 16;
  // Also keeps the unsigned subtraction below from wrapping on a short frame.
  if (FrameHex.size() <= head + 2) return "";
  return std::string(FrameHex.substr(head, FrameHex.size() - head - 2));
}

std::string ATText(std::string_view DataHex) {
  if (DataHex.size() % 2 != 0) throw std::runtime_error("invalid parameter");
  std::string bytes = HexToBytes(DataHex);
  bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
  return kovel::XmtReplaceXMLText(LineText(bytes), true);
}

std::string ATReadValue(TATRead Read, std::string_view DataHex) {
  switch (Read) {
    case TATRead::Hex:
      return std::string(DataHex);
    case TATRead::Decimal: {
      std::uint64_t v = 0;
      if (!kovel::ReadHexDigits(DataHex, 16, v))
        throw kovel::EConvertError(kovel::NotIntegerText("$" + std::string(DataHex)));
      return std::to_string(v);
    }
    case TATRead::Text:
      return ATText(DataHex);
    default:
      return "";
  }
}

bool RetryBounded(int MaxRetry, int PauseMs, const std::function<bool()>& Attempt,
                  const std::function<void(int Count)>& OnRetry, const std::function<bool()>& Stop) {
  MaxRetry = std::clamp(MaxRetry, 0, 100);
  for (int count = 0;; count++) {
    // With MaxRetry 2 the attempts run at counts 0, 1 and 2. Stop is asked before the pause, so a
    // stop already raised costs no wait.
    if (count > 0) {
      if (Stop && Stop()) return false;
      if (PauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
      if (OnRetry) OnRetry(count);
    }
    if (Attempt()) return true;
    if (count >= MaxRetry) return false;
  }
}

}  // namespace castra::devices
