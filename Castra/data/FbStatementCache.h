// TFbStatementCache: the prepared statements of one pooled Firebird
// session, kept from one request to the next. A statement the session has
// run before is taken from here already prepared, which saves a round
// trip to the database server (and its parse) on every later call; the
// server keeps a prepared statement across transactions of its
// connection.
//
//   auto q = cache.Take(connection, transaction, sql);
//   q->Prepare(sql);       // nothing is sent when q holds sql already
//   q->SetInt("p_step", 1);
//   q->Execute();
//   // the statement goes back to the cache when q ends
//
// At most kCapacity statements stay; the one used longest ago gives way.
// A statement in use is never handed out twice: a second use of the same
// text at once gets a statement of its own. The cache belongs to one
// session and so to one thread at a time, like its connection; it must be
// cleared before the connection closes or is opened again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/firebird/FbStatement.h"

namespace platform::fb {
class TFbConnection;
class TFbTransaction;
}  // namespace platform::fb

namespace castra {

class TFbStatementCache {
 public:
  static constexpr std::size_t kCapacity = 32;

  // One statement taken for one use.
  class TLease {
   public:
    TLease() = default;
    TLease(TLease&& Other) noexcept { *this = std::move(Other); }
    TLease& operator=(TLease&& Other) noexcept;
    ~TLease() { Return(); }
    TLease(const TLease&) = delete;
    TLease& operator=(const TLease&) = delete;

    platform::fb::TFbStatement* operator->() const { return FStatement; }
    platform::fb::TFbStatement& operator*() const { return *FStatement; }
    explicit operator bool() const { return FStatement != nullptr; }
    // Gives the statement back now (an open cursor is closed).
    void Return() noexcept;

   private:
    friend class TFbStatementCache;
    TFbStatementCache* FCache = nullptr;
    std::size_t FSlot = 0;
    platform::fb::TFbStatement* FStatement = nullptr;
    std::unique_ptr<platform::fb::TFbStatement> FOwn;  // not kept: the cache had no room
  };

  TFbStatementCache() = default;
  ~TFbStatementCache() { Clear(); }
  TFbStatementCache(const TFbStatementCache&) = delete;
  TFbStatementCache& operator=(const TFbStatementCache&) = delete;

  // A statement for Sql on the session's connection and transaction: the
  // idle one that holds Sql when there is one, else a new one.
  TLease Take(platform::fb::TFbConnection& Connection, platform::fb::TFbTransaction& Transaction,
              const std::string& Sql);
  // Drops every statement.
  void Clear() noexcept;
  // Statements kept.
  std::size_t Size() const { return FSlots.size(); }

 private:
  struct TSlot {
    std::string Sql;
    std::unique_ptr<platform::fb::TFbStatement> Statement;
    bool Busy = false;
    std::uint64_t LastUse = 0;
  };
  void Release(std::size_t Slot) noexcept;

  std::vector<TSlot> FSlots;
  std::uint64_t FUses = 0;
};

}  // namespace castra
