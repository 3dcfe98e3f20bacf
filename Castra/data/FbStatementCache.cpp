/*
 * Lends a session's statements by exact SQL text. Take marks a slot busy and hands out a lease
 * holding the slot's index and a pointer to its statement; ending the lease calls Release, which
 * frees the slot. Statements live on the heap, so that pointer survives growth of the slot list.
 */
#include "Castra/data/FbStatementCache.h"

#include <utility>

namespace castra {

using platform::fb::TFbStatement;

TFbStatementCache::TLease& TFbStatementCache::TLease::operator=(TLease&& Other) noexcept {
  if (this == &Other) return *this;
  Return();
  // Emptying Other keeps its destructor from releasing the same slot a second time.
  FCache = std::exchange(Other.FCache, nullptr);
  FSlot = Other.FSlot;
  FStatement = std::exchange(Other.FStatement, nullptr);
  FOwn = std::move(Other.FOwn);
  return *this;
}

void TFbStatementCache::TLease::Return() noexcept {
  if (FCache != nullptr) FCache->Release(FSlot);
  FCache = nullptr;
  FStatement = nullptr;
  FOwn.reset();
}

TFbStatementCache::TLease TFbStatementCache::Take(platform::fb::TFbConnection& Connection,
                                                  platform::fb::TFbTransaction& Transaction,
                                                  const std::string& Sql) {
  TLease lease;
  std::size_t slot = FSlots.size();
  for (std::size_t i = 0; i < FSlots.size(); ++i) {
    if (!FSlots[i].Busy && FSlots[i].Sql == Sql) {
      slot = i;
      break;
    }
  }
  // No idle match: the text is new, or its slots are all busy, so one text may fill several slots.
  if (slot == FSlots.size()) {
    if (FSlots.size() < kCapacity) {
      FSlots.emplace_back();
    } else {
      // The idle statement used longest ago makes room.
      std::size_t oldest = FSlots.size();
      for (std::size_t i = 0; i < FSlots.size(); ++i) {
        if (!FSlots[i].Busy && (oldest == FSlots.size() || FSlots[i].LastUse < FSlots[oldest].LastUse)) oldest = i;
      }
      if (oldest == FSlots.size()) {
        // With all 32 slots busy the lease owns its statement; FCache stays null, so Return just
        // destroys it.
        lease.FOwn = std::make_unique<TFbStatement>(Connection, Transaction);
        lease.FStatement = lease.FOwn.get();
        return lease;
      }
      slot = oldest;
    }
    FSlots[slot].Sql = Sql;
    FSlots[slot].Statement = std::make_unique<TFbStatement>(Connection, Transaction);
  }
  TSlot& s = FSlots[slot];
  s.Busy = true;
  s.LastUse = ++FUses;
  lease.FCache = this;
  lease.FSlot = slot;
  lease.FStatement = s.Statement.get();
  return lease;
}

void TFbStatementCache::Release(std::size_t Slot) noexcept {
  // Clear may have emptied the list while a lease was out.
  if (Slot >= FSlots.size()) return;
  TSlot& s = FSlots[Slot];
  s.Statement->Close();
  s.Busy = false;
}

void TFbStatementCache::Clear() noexcept {
  FSlots.clear();
}

}  // namespace castra
