// The connections of a transfer to other servers, made so that a stopping
// module can end them at once. A request to a name this server serves
// itself runs in-process through the host; every other one opens a client
// connection of its own that Abort() shuts down from another thread, so a
// stop does not wait out the client's answer wait.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "Castra/core/ModuleHost.h"

namespace kovel {
class TKOVELClient;
}

namespace castra {

// A parsed reply of a transfer request.
struct TTransferReply {
  bool Ok = false;
  std::string ErrorText;  // the failure's text, escaping undone
  pugi::xml_document Doc;
  std::string Node(std::string_view Name) const;    // Reply/<Name>
  pugi::xml_node Path(std::string_view Path) const;  // below the root
};

// A request being built: Command attributes, Request children, payload
// blocks at the end of Message.
class TTransferRequest {
 public:
  // Attrs: the Command's attributes as "name=value".
  TTransferRequest(std::string_view Class, std::string_view Command, const kovel::Lines& Attrs = {});
  TTransferRequest& Elem(std::string_view Name, std::string_view Value);
  // A deep copy of Subtree at the end of Message (an empty node adds nothing).
  TTransferRequest& Copy(const pugi::xml_node& Subtree);
  pugi::xml_node Block(std::string_view Name);
  const pugi::xml_document& Doc() const { return FDoc; }

 private:
  pugi::xml_document FDoc;
};

class TTransferLinks {
 public:
  TTransferLinks(TModuleHost* Host, int Port) : FHost(Host), FPort(Port) {}

  // Sends the request, enciphered, to Host; never raises.
  TTransferReply Send(const std::string& Host, const TTransferRequest& Request);
  // Downloads or uploads one file (enciphered); the client's result code,
  // -1 when no connection was made or the links were aborted.
  int GetFile(const std::string& Host, const std::string& Remote, const std::string& Local);
  int PutFile(const std::string& Host, const std::string& Remote, const std::string& Local);

  // Ends every exchange in flight and refuses new ones until Reset().
  void Abort();
  void Reset() { FAborted = false; }
  bool Aborted() const { return FAborted.load(); }

 private:
  // Runs Fn on a client connected to Host, registered for Abort.
  template <class Fn>
  int WithClient(const std::string& Host, Fn&& Op);

  TModuleHost* FHost;
  int FPort;
  std::atomic<bool> FAborted{false};
  std::mutex FMutex;
  std::set<kovel::TKOVELClient*> FLive;
};

// True for the names a request is served in-process by: "localhost" in
// any letter case, "127.0.0.1" and this host's name.
bool IsInProcessHost(const std::string& Host);

}  // namespace castra
