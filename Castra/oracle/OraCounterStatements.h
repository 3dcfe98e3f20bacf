// The statements of ORACLE's counters on a reserved pool session, written
// once for the module's workers and for the benchmark that runs them
// straight through the pool. Counter 1 is counter.cnt1 with its marker
// text str1, counter 2 is counter2.cnt2; a counter table holds one row.
#pragma once

#include <cstdint>
#include <string>

#include "Castra/oracle/OraWorker.h"

namespace castra {

// The text written to str1 with every new value of counter 1.
std::string OraMarkerText(std::int32_t Value);

// The value of the last row of a one-column query, 0 when there is none;
// Rows counts them.
std::int32_t OraLastRowValue(TStoreQuery& Q, int* Rows = nullptr);

// Locks the row of counter Which for the rest of the transaction ("for
// update nowait": a row another transaction holds fails at once) and
// returns its value; Rows counts the rows read.
std::int32_t LockOraCounter(TOraWorkerContext& Worker, int Which, int* Rows = nullptr);

// Writes Value into counter Which (and its marker text). A table without
// its row changes nothing, which raises EJobAbort "table <name> has no row;
// " followed by What.
void WriteOraCounter(TOraWorkerContext& Worker, int Which, std::int32_t Value, const char* What);

// Adds Step to counter Which: the locking read, then the write of the value
// read plus Step. A table without its row, or a sum outside the 32-bit
// range, raises EJobAbort and changes nothing.
void AddToOraCounter(TOraWorkerContext& Worker, int Which, std::int64_t Step);

}  // namespace castra
