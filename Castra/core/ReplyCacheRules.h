// Which requests the reply document cache serves, stores or drops, in one
// table beside the cache:
//   USER GetUser             served from the cache under the request's UID;
//                            on a miss the reply is stored when the handler
//                            marked it cacheable (it read the user document)
//   USER ReplaceUser,
//        DeleteUser          the UID's entry dropped before the handler runs
//                            and again after it ran
//   USER DelayCommit,
//        DelayRollback       the UID's entry dropped after the handler ran
//   ALARM GetCachedAlarmList served under the key "CACHEDALARMLIST"; stored
//                            on a miss when the handler marked it cacheable
//                            (it made the list: a failure is never kept)
//   ALARM FindDeviceByName, FindDeviceNameByHost, GetAlarmDeviceFileName,
//         GetAlarmDeviceList, AllAlarmOFF
//                            left alone
//   ALARM any other command  "CACHEDALARMLIST" dropped after the handler ran
// Every other request passes the cache by.
#pragma once

#include <string>
#include <string_view>

namespace castra {

enum class TCacheAction {
  None,        // the cache is not involved
  Serve,       // answer from the cache; on a miss call and store
  DropAround,  // drop the entry, call, drop it again
  DropAfter,   // call, then drop the entry
};

struct TCacheRule {
  TCacheAction Action = TCacheAction::None;
  // The entry's key: the request's UID when UseUID is set, else FixedKey.
  bool UseUID = false;
  const char* FixedKey = "";
  // Serve only: store the reply only when the handler marked it cacheable.
  bool StoreWhenMarked = false;
};

// The rule for an upper-cased class and a command.
TCacheRule FindCacheRule(std::string_view UpperClass, std::string_view Command);

}  // namespace castra
