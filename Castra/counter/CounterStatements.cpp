#include "Castra/counter/CounterStatements.h"

namespace castra {

namespace {

// The step is a 64-bit value, so that the sum, not the step, meets the
// column's range (a DecCounter of -2147483648 negates to 2147483648).
const char* const kAdd[] = {"", "update counter set cnt1 = cnt1 + cast(:p_step as bigint) ",
                            "update counter2 set cnt2 = cnt2 + cast(:p_step as bigint) "};

}  // namespace

long long AddToCounter(TIBPWorkerContext& Worker, int Which, std::int64_t Step) {
  auto u = Worker.Prepared(kAdd[Which]);
  u->SetInt("p_step", Step);
  u->Execute();
  return u->RowsAffected();
}

}  // namespace castra
