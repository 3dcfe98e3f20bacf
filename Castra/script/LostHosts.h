// The lost-connection list: the hosts that remote script calls of this
// server could not connect to. It is SESSION's channel "$REMOTE_LOST_HOSTS"
// of this server, so scripts and clients read and edit it with the channel
// commands; SESSION compares its entries without regard to letter case, and
// it is empty after every start of SESSION. Every call reads it directly
// from SESSION's store, without a request; the rare changes go as
// requests in-process.
//
// Every remote call of the script functions (the net data functions and
// the remote runs) goes through CallListedHost:
// - A listed host fails at once with "lost connection <host>"; nothing is
//   sent.
// - Only this server's own failed connect ("could not open socket(client)"
//   from our client, no reply at all) lists the host. A peer's "Fail"
//   reply never does, whatever its text says (a peer whose repeater is down
//   says "could not open socket" too). A call that the run's kill ended
//   lists nothing. Adds carry limit=1000, so the channel stays bounded.
// - A host listed by these calls is tried again once
//   Class/Script/LostHostRetrySeconds have passed (0: never): the next
//   call to it goes out as a probe, one at a time, while the others still
//   fail at once. An answer of any kind removes the entry; a failed
//   connect keeps it for another period. Entries that someone else added
//   (a script, a client) are never probed.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "Castra/script/ScriptFunction.h"

namespace castra::script {

// The channel of the list.
inline constexpr const char* kLostHostsChannel = "$REMOTE_LOST_HOSTS";

// The hosts one pool's runs listed, and when; guarded inside.
class TLostHostMarks {
 public:
  using TClock = std::chrono::steady_clock;
  // True when Host was listed by these calls at least Retry ago (Retry
  // above 0) and no probe of it runs: the caller's call is now its probe.
  bool BeginProbe(const std::string& Host, std::chrono::seconds Retry, TClock::time_point Now = TClock::now());
  // Host was listed (again) by these calls now; ends a probe of it.
  void Listed(const std::string& Host, TClock::time_point Now = TClock::now());
  // Host is no longer listed; ends a probe of it.
  void Unlisted(const std::string& Host);
  // A probe of Host ended without telling anything (a killed call).
  void EndProbe(const std::string& Host);

 private:
  struct TMark {
    TClock::time_point Since;
    bool Probing = false;
  };
  std::mutex FMutex;
  std::map<std::string, TMark> FMarks;  // by the host in lower case
};

// Sends Request to Host (the default host already filled in) as the list's
// rules say, over F.CallOn (Utf8 as there). A listed host raises
// ELUASessionCtrlError "lost connection <host>"; the list's own requests
// raise "FindGlobalStringListEx failed" and "AddGlobalStringListEx failed"
// (the latter in place of the call's own failure). Otherwise the reply.
TSubReply CallListedHost(TScriptCallFrame& F, const std::string& Host, const TSubRequest& Request,
                         bool Utf8 = true);

}  // namespace castra::script
