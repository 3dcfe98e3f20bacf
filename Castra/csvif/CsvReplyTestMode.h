// The reply test mode of the CSV gateway: while it is above 0, the TCP
// server alters every successful reply, so that a peer's developers can
// see how their side copes with odd replies.
//
//   1  "TestResult", "Test_01", "Dummy00" (data "Fail", "", a Japanese
//      dummy text) put first
//   2  "TestMessage" put first, its data 300 digits ("0123456789..."),
//   3  the same with 33000 digits, 4 with 66000
//   5  "RESULTSTATUS", "resultstatus", "_ResultStatus_" (data "Fail")
//      put first
//   6  a warning text, with the protocol's escapes in it, put in front of
//      the data of every "RequestMemo" item
//   7  101 random exchanges of two items (titles and data together)
// Any other mode changes nothing.
#pragma once

#include "Castra/csvif/CsvText.h"

namespace castra::csvif {

void ApplyReplyTestMode(int Mode, TCsvItems& Reply);

}  // namespace castra::csvif
