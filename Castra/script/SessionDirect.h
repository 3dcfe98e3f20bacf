// The global parameters as the script engine reaches them without a
// request (result records, shared data read and written on the direct
// path): the store the host hands out, while it serves.
#pragma once

#include <memory>

namespace castra {

class TGlobalParams;
class TModuleHost;

// Host's global parameters while their store is online, else nullptr.
std::shared_ptr<TGlobalParams> OnlineGlobalParams(TModuleHost* Host);

}  // namespace castra
