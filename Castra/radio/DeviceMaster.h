// The device masters of the radio services (XBeeDevice, ZBDevice) in the
// MASTERS service: one read of a master's items, the replacement of one
// item (delete by its first field, then add), the master made when
// missing; and the cache of the local module's serial number.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Castra/core/ModuleHost.h"

namespace castra::devices {

// One item: its child elements and their texts, in order (texts as the
// master holds them, so escaped texts stay escaped).
struct TMasterItem {
  std::vector<std::pair<std::string, std::string>> Fields;
  std::string Get(std::string_view Name) const;
};

// The items of master Name (MASTERS GetMaster); false when it cannot be read.
bool ReadDeviceMaster(TModuleHost& Host, const std::string& Name, std::vector<TMasterItem>& Items);

// The first item whose field Name holds exactly Value, or nullptr.
const TMasterItem* FindMasterItem(const std::vector<TMasterItem>& Items, std::string_view Name, std::string_view Value);

// Creates master Name with Description unless it exists; false when it
// neither exists nor could be made.
bool EnsureDeviceMaster(TModuleHost& Host, const std::string& Name, const std::string& Description);

// Deletes the item whose first field equals Item's first field (quietly when
// there is none) and adds Item at the end; raises "DeleteMasterItem failed."
// or "AddMasterItem failed.".
void ReplaceDeviceMasterItem(TModuleHost& Host, const std::string& Name, const TMasterItem& Item);

// The failure of a look-up that finds nothing: an everyday answer, raised
// as EJobAbort::Answered(kNotFound) so that no log line is written.
inline constexpr const char* kNotFound = "device not found";

// The local module's serial number, read from the module once per start.
// The first caller fills it while later callers wait for that; a fetch that
// fails or gives anything but 16 hex digits leaves it empty (and raises),
// so a wrong number is never kept. While the module keeps failing it is
// asked again at most once every RetryAfter: callers in between (the
// look-ups of every event frame) get the last failure at once instead of
// a fetch, with its retries, of their own.
class TSelfSerialCache {
 public:
  // The number; Fetch reads it from the module when none is cached. Filled
  // is set when this call stored it. Without Pause the module is asked
  // even within RetryAfter of a failure (a client asking for the number).
  std::string Get(const std::function<std::string()>& Fetch, bool* Filled = nullptr, bool Pause = true);
  std::string Peek() const;
  // Forgets the number and the last failure.
  void Clear();

  std::chrono::milliseconds RetryAfter{10000};

 private:
  mutable std::mutex FFill;  // held while fetching
  mutable std::mutex FValueMutex;  // the number and the last failure
  std::string FValue;
  std::chrono::steady_clock::time_point FFailedAt{};
  std::string FFailure;
};

// One half of a serial number (the SH or SL answer) as 8 upper-case digits:
// a module that leaves out leading zero bytes gives fewer. Raises Failure
// for an empty, longer or non-hexadecimal answer.
std::string SerialHalf(const std::string& Hex, const std::string& Failure);
// Text with the ASCII letters a-z upper-cased.
std::string UpperHex(std::string Text);

// True when Text is N hexadecimal digits.
bool IsHexDigits(std::string_view Text, std::size_t N);

}  // namespace castra::devices
