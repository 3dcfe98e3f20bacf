// Named AT parameters of a radio module: a table maps an AT command to the
// request element that carries the value to write and the reply element
// that gets the value read, with their conversions. The XBEE and ZB
// services each have their table; the look-up, the conversions, the answer
// data of an answer frame and the bounded retries are shared.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "Castra/core/RequestView.h"

namespace castra::devices {

enum class TATWrite {
  None,     // the command carries no value
  Hex,      // the element text is the parameter's hex digits
  Decimal,  // a decimal number 0 to 255, sent as one byte
  Encode,   // the element's encode attribute decides: "ascii" text, else hex
};

enum class TATRead {
  None,     // nothing is replied
  Hex,      // the answer data as hex digits
  Decimal,  // the answer data read as one number, in decimal
  Text,     // the answer bytes as text, zero bytes left out, escaped
  Special,  // the service builds the reply itself
  Fails,    // the command has no reply rule: it fails after sending
};

// How a command is sent, beside its value and reply (bits of TATParam::Kinds).
enum TATKind : unsigned {
  kATRemoteOnly = 1,     // refused with "remote only" without a RemoteAddress
  kATWriteOnly = 2,      // refused with "write only" without a value
  kATNoResult = 4,       // the frame is written without waiting for an answer
  kATIgnoreTimeout = 8,  // a time-out of the local command ends its node list
};

struct TATParam {
  const char* Command;
  const char* Element;       // value element (also the reply element unless Reply is set)
  TATWrite Write;
  TATRead Read;
  const char* Reply = nullptr;
  unsigned Kinds = 0;
  const char* ReplyElement() const { return Reply != nullptr ? Reply : Element; }
  bool Is(TATKind K) const { return (Kinds & K) != 0; }
};

// The entry of Command (exact, case-sensitive) in Table, or nullptr.
const TATParam* FindATParam(const TATParam* Table, std::size_t Count, std::string_view Command);

// The value of a write: the parameter text and the encode attribute it goes
// with ("hex", or the element's own for Encode). Empty Text: a read. A
// decimal value that is no number or above 255 raises.
struct TATValue {
  std::string Text;
  std::string Encode;
};
TATValue ATWriteValue(const TATParam& P, const TRequestView& Request);

// The answer data of an answer frame given as hex: the frame less its
// header (8 bytes for an AT response, 18 for a remote one) and checksum.
std::string ATAnswerData(std::string_view FrameHex, bool Remote);

// The reply value of a read by its conversion.
std::string ATReadValue(TATRead Read, std::string_view DataHex);

// The answer bytes as text: zero bytes left out, the protocol's escaping
// applied (node identifiers come from radios).
std::string ATText(std::string_view DataHex);

// Runs Attempt until it succeeds, at most 1 + MaxRetry times (MaxRetry is
// kept within 0 to 100). Before each repeat: a pause of PauseMs, then
// OnRetry(count); when Stop is given and holds, no further attempt is
// made. True when an attempt succeeded.
bool RetryBounded(int MaxRetry, int PauseMs, const std::function<bool()>& Attempt,
                  const std::function<void(int Count)>& OnRetry, const std::function<bool()>& Stop = {});

}  // namespace castra::devices
