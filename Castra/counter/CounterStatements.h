// The statements of COUNTER's counters on a reserved pool session, written
// once for the module's workers and for the benchmark that runs them
// straight through the pool.
#pragma once

#include <cstdint>

#include "Castra/data/IBPWorker.h"

namespace castra {

// Adds Step to counter Which (1: counter.cnt1, 2: counter2.cnt2) in one
// atomic step: an update that adds to the value the row holds when it is
// written. Returns the number of rows changed (0: the table has no row).
// A row another transaction holds fails at once (no-wait); a sum out of
// the 32-bit range is refused by the database, never wrapped around.
long long AddToCounter(TIBPWorkerContext& Worker, int Which, std::int64_t Step);

}  // namespace castra
