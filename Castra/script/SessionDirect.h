// The SESSION module as the script engine reaches it without a request:
// its direct entry points for the global parameters (result records,
// shared data read and written on the direct path).
#pragma once

namespace castra {

class TModuleHost;
class TUserSessionMod;

// The SESSION module of Host while it is online, else nullptr.
TUserSessionMod* OnlineSession(TModuleHost* Host);

}  // namespace castra
