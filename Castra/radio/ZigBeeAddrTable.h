// The 64-to-16-bit address table of a ZigBee network. Every module has a
// fixed 64-bit address and a 16-bit network address that the network gives
// it and may change; transmit requests and remote AT commands carry both,
// so the ZB service remembers the last 16-bit address it saw for each
// 64-bit one. At most 100 entries, numbered from 1 in the order their
// 64-bit addresses were first seen; entries are never removed one by one,
// only Clear empties the table. Memory only: empty at every start.
//
// Written by the receive thread (address learning) and by request threads
// (a delivered transmit, ClearAddrConvTable), read by request threads; one
// lock guards every operation, waited for at most 500 ms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace castra::devices {

class EZigBeeAddrTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Both addresses most significant byte first, as they stand in frames.
struct TZigBeeAddrEntry {
  std::array<unsigned char, 8> Addr64{};
  std::uint16_t Addr16 = 0;
};

class TZigBeeAddrTable {
 public:
  static constexpr std::size_t kMaxEntries = 100;
  static constexpr int kLockWaitMs = 500;

  // Entry Idx (1 to Count); "table index error" outside.
  TZigBeeAddrEntry GetEntry(std::size_t Idx) const;
  // Replaces the 16-bit address of a known 64-bit address in place, else
  // adds an entry; a new address in a full table raises "table size exceed"
  // and changes nothing.
  void UpdateEntry(const std::array<unsigned char, 8>& Addr64, std::uint16_t Addr16);
  // The 16-bit address learnt for Addr64; false when there is none.
  bool FindAddr16(const std::array<unsigned char, 8>& Addr64, std::uint16_t& Addr16) const;
  std::size_t Count() const;
  void Clear();
  // Every entry in use, in table order, read in one step (listings never
  // see a Clear halfway).
  std::vector<TZigBeeAddrEntry> Snapshot() const;

 private:
  // Takes the lock within kLockWaitMs; raises "WaitForSingleObject() timeout".
  std::unique_lock<std::timed_mutex> Enter() const;

  mutable std::timed_mutex FOpMutex;
  std::array<TZigBeeAddrEntry, kMaxEntries> FEntries{};
  std::size_t FTablePtr = 0;
};

// A 64-bit address given as 16 hex digits; raises "Address64 format error"
// for anything else (never writes more than 8 bytes).
std::array<unsigned char, 8> ParseAddr64(std::string_view Hex);
// A 16-bit address given as 4 hex digits; raises "Address16 format error".
std::uint16_t ParseAddr16(std::string_view Hex);
// The upper-case hex forms (16 and 4 digits).
std::string Addr64Hex(const std::array<unsigned char, 8>& Addr64);
std::string Addr16Hex(std::uint16_t Addr16);
// The 8 address bytes at Frame[At] and the big-endian word at Frame[At];
// the caller has checked the frame is long enough.
std::array<unsigned char, 8> Addr64At(std::string_view Frame, std::size_t At);
std::uint16_t Addr16At(std::string_view Frame, std::size_t At);

}  // namespace castra::devices
