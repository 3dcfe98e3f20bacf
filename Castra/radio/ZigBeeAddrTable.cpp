/*
 * Keeps the address pairs in a fixed array whose first FTablePtr slots are in use, and converts
 * addresses between hex text, frame bytes and numbers. Each table operation takes the lock through
 * Enter and holds it until it returns, so none may call another: the mutex is not recursive.
 */
#include "Castra/radio/ZigBeeAddrTable.h"

#include <chrono>
#include <cstdio>

#include "Castra/radio/DeviceMaster.h"
#include "Castra/devices/DeviceText.h"

namespace castra::devices {

std::unique_lock<std::timed_mutex> TZigBeeAddrTable::Enter() const {
  std::unique_lock<std::timed_mutex> lk(FOpMutex, std::defer_lock);
  if (!lk.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
    throw EZigBeeAddrTableError("WaitForSingleObject() timeout");
  }
  return lk;
}

TZigBeeAddrEntry TZigBeeAddrTable::GetEntry(std::size_t Idx) const {
  auto lk = Enter();
  // Idx counts from 1, so entry 1 is FEntries[0]. Refusing 0 also keeps the unsigned Idx - 1 from
  // wrapping round.
  if (Idx < 1 || Idx > FTablePtr) throw EZigBeeAddrTableError("table index error");
  return FEntries[Idx - 1];
}

void TZigBeeAddrTable::UpdateEntry(const std::array<unsigned char, 8>& Addr64, std::uint16_t Addr16) {
  auto lk = Enter();
  for (std::size_t i = 0; i < FTablePtr; i++) {
    if (FEntries[i].Addr64 == Addr64) {
      FEntries[i].Addr16 = Addr16;
      return;
    }
  }
  // Checked only after the search, so a full table still takes a new 16-bit address for a module
  // it knows.
  if (FTablePtr >= kMaxEntries) throw EZigBeeAddrTableError("table size exceed");
  FEntries[FTablePtr] = {Addr64, Addr16};
  FTablePtr++;
}

bool TZigBeeAddrTable::FindAddr16(const std::array<unsigned char, 8>& Addr64, std::uint16_t& Addr16) const {
  auto lk = Enter();
  for (std::size_t i = 0; i < FTablePtr; i++) {
    if (FEntries[i].Addr64 == Addr64) {
      Addr16 = FEntries[i].Addr16;
      return true;
    }
  }
  return false;
}

std::size_t TZigBeeAddrTable::Count() const {
  auto lk = Enter();
  return FTablePtr;
}

void TZigBeeAddrTable::Clear() {
  auto lk = Enter();
  // Old entries stay in the array but are out of reach, since every search stops at FTablePtr;
  // later additions overwrite them.
  FTablePtr = 0;
}

std::vector<TZigBeeAddrEntry> TZigBeeAddrTable::Snapshot() const {
  auto lk = Enter();
  return std::vector<TZigBeeAddrEntry>(FEntries.begin(), FEntries.begin() + static_cast<std::ptrdiff_t>(FTablePtr));
}

std::array<unsigned char, 8> ParseAddr64(std::string_view Hex) {
  if (!IsHexDigits(Hex, 16)) throw std::runtime_error("Address64 format error");
  const std::string b = HexToBytes(Hex);
  std::array<unsigned char, 8> a{};
  for (std::size_t i = 0; i < 8; i++) a[i] = static_cast<unsigned char>(b[i]);
  return a;
}

std::uint16_t ParseAddr16(std::string_view Hex) {
  if (!IsHexDigits(Hex, 4)) throw std::runtime_error("Address16 format error");
  const std::string b = HexToBytes(Hex);
  // The casts to unsigned char keep bytes from 0x80 up from being sign-extended: "1AF0" gives
  // 0x1A00 | 0xF0 = 0x1AF0.
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1]));
}

std::string Addr64Hex(const std::array<unsigned char, 8>& Addr64) {
  // The length is passed explicitly because an address may contain zero bytes, which would end a C
  // string.
  return HexForm(std::string_view(reinterpret_cast<const char*>(Addr64.data()), Addr64.size()));
}

std::string Addr16Hex(std::uint16_t Addr16) {
  char buf[8];
  // Padded to four digits, the length ParseAddr16 and TXDataAddr64 insist on: 0x2B becomes "002B".
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(Addr16));
  return buf;
}

std::array<unsigned char, 8> Addr64At(std::string_view Frame, std::size_t At) {
  std::array<unsigned char, 8> a{};
  for (std::size_t i = 0; i < 8; i++) a[i] = static_cast<unsigned char>(Frame[At + i]);
  return a;
}

std::uint16_t Addr16At(std::string_view Frame, std::size_t At) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(Frame[At]) << 8) |
                                    static_cast<unsigned char>(Frame[At + 1]));
}

}  // namespace castra::devices
