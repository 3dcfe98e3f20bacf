/*
 * Draws the next number from one fixed server counter and returns it as text, just as the reply's
 * Counter node holds it, without converting it.
 */
#include "Clients/common/CounterRequests.h"

namespace castra::client {

TRequestResult<std::string> NewUserID(const TServerLink& Link) {
  return Ask<std::string>(Link,
                          kovel::TSubRequest("COUNTER", "GetCounterValue")
                              .Flag("no_increment", false)
                              .Elems({{"Key1", "NVUtils"}, {"Key2", "NVNewUserID"}, {"Key3", ""}}),
                          [](const kovel::TSubReply& R) { return R.Node("Counter"); });
}

}  // namespace castra::client
