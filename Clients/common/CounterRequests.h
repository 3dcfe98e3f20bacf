// The COUNTER requests of the client programs.
#pragma once

#include <string>

#include "Clients/common/RequestOutcome.h"

namespace castra::client {

// COUNTER GetCounterValue of the user counter (Key1 "NVUtils", Key2
// "NVNewUserID", Key3 "", no_increment="no"): the next automatic user ID.
// Every call consumes a number.
TRequestResult<std::string> NewUserID(const TServerLink& Link);

}  // namespace castra::client
