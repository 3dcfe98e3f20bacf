// The connections of a transfer to other servers, made so that a stopping
// module can end them at once. Requests go through the host
// (TModuleHost::CallOn with Calls()); the files a transfer moves go on
// client connections of their own. Abort() shuts every one of them down
// from another thread, so a stop does not wait out the client's answer
// wait.
#pragma once

#include <string>

#include "Castra/core/CallAbort.h"

namespace castra {

class TTransferLinks {
 public:
  explicit TTransferLinks(int Port) : FPort(Port) {}

  // The port of the other servers.
  int Port() const { return FPort; }
  // What the transfer's requests run under, for TModuleHost::CallOn.
  TCallAbort& Calls() { return FCalls; }

  // Downloads or uploads one file (enciphered); the client's result code,
  // -1 when no connection was made or the links were aborted.
  int GetFile(const std::string& Host, const std::string& Remote, const std::string& Local);
  int PutFile(const std::string& Host, const std::string& Remote, const std::string& Local);

  // Ends every exchange in flight and refuses new ones until Reset().
  void Abort() { FCalls.Abort(); }
  void Reset() { FCalls.Reset(); }
  bool Aborted() const { return FCalls.Aborted(); }

 private:
  int FPort;
  TCallAbort FCalls;
};

}  // namespace castra
