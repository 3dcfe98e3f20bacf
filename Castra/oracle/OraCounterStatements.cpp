#include "Castra/oracle/OraCounterStatements.h"

#include <cstdio>
#include <limits>

#include "Castra/core/JobAbort.h"

namespace castra {

namespace {

// The locking read of an increment and the write, per counter.
const char* const kLock[] = {"", "select cnt1 from counter for update nowait",
                             "select cnt2 from counter2 for update nowait"};
const char* const kUpdate[] = {"", "update counter set cnt1 = :p_cnt1, str1 = :p_str1 ",
                               "update counter2 set cnt2 = :p_cnt2 "};
const char* const kParam[] = {"", "p_cnt1", "p_cnt2"};
const char* const kTable[] = {"", "counter", "counter2"};

}  // namespace

std::string OraMarkerText(std::int32_t Value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%10.10d", static_cast<int>(Value));
  return std::string(">>テスト[") + digits + "]試験<<";
}

std::int32_t OraLastRowValue(TStoreQuery& Q, int* Rows) {
  Q.Execute();
  std::int64_t v = 0;
  int rows = 0;
  while (Q.Fetch()) {
    v = Q.AsInt64(0);
    ++rows;
  }
  if (Rows != nullptr) *Rows = rows;
  return static_cast<std::int32_t>(v);
}

std::int32_t LockOraCounter(TOraWorkerContext& Worker, int Which, int* Rows) {
  auto q = Worker.Query();
  q->Prepare({kLock[Which]});
  return OraLastRowValue(*q, Rows);
}

void WriteOraCounter(TOraWorkerContext& Worker, int Which, std::int32_t Value, const char* What) {
  auto u = Worker.Query();
  u->Prepare({kUpdate[Which]});
  u->SetInt(kParam[Which], Value);
  if (Which == 1) u->SetString("p_str1", OraMarkerText(Value));
  u->Execute();
  if (u->RowsAffected() == 0) {
    throw EJobAbort(std::string("table ") + kTable[Which] + " has no row; " + What);
  }
}

void AddToOraCounter(TOraWorkerContext& Worker, int Which, std::int64_t Step) {
  // The read locks the row for the rest of the transaction, so the value
  // written is the value read plus the step, whatever other writers do:
  // one that finds the row locked fails at once ("nowait").
  int rows = 0;
  const std::int64_t value = LockOraCounter(Worker, Which, &rows) + Step;
  if (rows == 0) {
    throw EJobAbort(std::string("table ") + kTable[Which] + " has no row; the counter was not changed");
  }
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    // The counter is 32 bits wide: it is never wrapped around.
    throw EJobAbort("the counter would leave the 32-bit range (" + std::to_string(value) + "); it was not changed");
  }
  WriteOraCounter(Worker, Which, static_cast<std::int32_t>(value), "the counter was not changed");
}

}  // namespace castra
