// TModuleHost: what a service module may ask of the server that hosts it.
// Modules get it in StartupFromConfig and keep it until Shutdown; they
// never reach for the service object itself. The server's service object
// is the host in the program; tests hand modules a host of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Castra/core/CallAbort.h"
#include "kovel/SubRequest.h"
#include "kovel/Lines.h"

namespace castra {

class TServerSettings;
class TGlobalParams;
class TMasterLookup;
class TMainLoop;
class TServerControl;

// Called after a module's handler with the request and its reply.
using TPostCommandHook = std::function<void(const pugi::xml_document& Request, pugi::xml_document& Reply)>;

// What the host's transport returns for one request.
struct TCallResult {
  bool Ok = false;          // the reply's Result was "Success"
  kovel::Lines Reply;       // the whole reply (empty when none came)
  std::string UsedDB;       // Reply/UsedDB on success
  std::string ErrorText;    // Reply/ErrorText (as it stands) or the transport's reason
};

class TModuleHost {
 public:
  virtual ~TModuleHost() = default;

  // The server's configuration, read at start and fixed while it runs.
  virtual const TServerSettings& Config() const = 0;
  // The loop that runs every timer of the server, one tick at a time.
  virtual TMainLoop& MainLoop() = 0;
  // One event log line under Module.
  virtual void Log(const std::string& Module, const std::string& Text, int Level = 0) = 0;
  // The owner name every module's named objects begin with.
  virtual std::string OwnerName() const = 0;
  // The module monitor's tick: the product's 5000 ms, shorter on a server
  // started with --monitor-interval. Timers that count in monitor ticks
  // take their interval from it.
  virtual int MonitorIntervalMs() const { return 5000; }
  // The address this server's listener is bound to ("" for every address).
  virtual std::string BindAddress() const { return ""; }
  // The database client library the modules' database pools load.
  virtual std::string IBLibraryPath() const = 0;

  // The in-process transport under Call, on lines: sends Request to the
  // service on Host, this server, running it on the calling thread through
  // the dispatcher. Never raises. Hosts that dispatch documents override
  // SendHere; tests and tools may hand a request to Send themselves.
  virtual TCallResult Send(const std::string& Host, kovel::Lines& Request) = 0;
  // The in-process transport under Call: runs Request (as SettleDocument
  // leaves it) through this server's dispatcher on the calling thread and
  // returns the reply. The default hands it to Send("localhost") as lines.
  // Never raises.
  virtual kovel::TSubReply SendHere(const pugi::xml_document& Request);
  // The transport under CallRemote: one enciphered exchange with
  // Host:Port over TCP (the UTF-8 message command when Utf8, else the
  // single-byte one), its connection registered with Abort, with the
  // aborts current on the calling thread and with this host's own
  // (AbortRemoteCalls). Never raises.
  virtual kovel::TSubReply SendOver(const std::string& Host, int Port, const pugi::xml_document& Request,
                             TCallAbort& Abort, bool Utf8);

  // --- what one module may use of another, handed out by the host ---
  // The server's global parameters (SESSION keeps them); nullptr while no
  // such store serves in this host.
  virtual std::shared_ptr<TGlobalParams> GlobalParams() { return nullptr; }
  // Control of the server's modules and its halt (for BASIC); nullptr in
  // a host that has none.
  virtual TServerControl* ServerControl() { return nullptr; }
  // SESSION offers its store when it joins the host; Store may be nullptr.
  virtual void OfferGlobalParams(std::shared_ptr<TGlobalParams> Store) { (void)Store; }
  // The server's masters (MASTERS lends them); nullptr while none serves
  // in this host. MASTERS offers them when it joins.
  virtual std::shared_ptr<TMasterLookup> Masters() { return nullptr; }
  virtual void OfferMasters(std::shared_ptr<TMasterLookup> Lookup) { (void)Lookup; }
  // The hook the dispatcher calls after every handled request while
  // replication is switched on; TRANSFER sets it when it starts and
  // clears it (an empty hook) when it stops.
  virtual void SetPostCommandHook(TPostCommandHook Hook) { (void)Hook; }
  // Drops the reply cache's entry of Key under Class (ReplyCacheRules.h):
  // a module's own write made a cached reply stale without a request
  // whose rule drops it. Never raises.
  virtual void DropCachedReply(const std::string& Class, const std::string& Key) {
    (void)Class;
    (void)Key;
  }

  // The three ways a module sends a request; each decides where the
  // request goes once, and none raises.
  //
  // A request to this server, run in-process on the calling thread: the
  // request and reply documents are handed over as they are, never
  // written out as text.
  kovel::TSubReply Call(const kovel::TSubRequest& Request);
  // A request to the server on Host: a name of this host (IsThisHost) runs
  // in-process like Call, any other goes over TCP like CallRemote.
  kovel::TSubReply CallOn(const std::string& Host, const kovel::TSubRequest& Request, int Port = 0,
                   TCallAbort* Abort = nullptr, bool Utf8 = false);
  // A request to the server on Host over TCP, whatever the name: enciphered,
  // to Port (0: this server's port number), the UTF-8 message command when
  // Utf8. The one path of every call to another server: Abort (when given)
  // ends it from another thread, as do the aborts current on the calling
  // thread (a script run's kill) and the server's stop; an ended call
  // fails with "call aborted".
  kovel::TSubReply CallRemote(const std::string& Host, const kovel::TSubRequest& Request, int Port = 0,
                       TCallAbort* Abort = nullptr, bool Utf8 = false);

  // True for the names this server answers in-process: "localhost" in any
  // letter case, "127.0.0.1" and exactly this host's name.
  static bool IsThisHost(const std::string& Name);

  // Ends every call to another server in flight through this host and
  // refuses new ones, until AllowRemoteCalls: for the server's stop.
  void AbortRemoteCalls() { FRemoteCalls.Abort(); }
  void AllowRemoteCalls() { FRemoteCalls.Reset(); }

 private:
  TCallAbort FRemoteCalls;
};

// What a line transport returned (Send), as a kovel::TSubReply: the reply parsed
// once. For hosts and test doubles that answer on lines.
kovel::TSubReply ParsedReply(TCallResult&& Result);

// Host->Call(Request), or the failure "service is not running" without a
// host (a module used on its own, as tests do). Never raises.
kovel::TSubReply CallHost(TModuleHost* Host, const kovel::TSubRequest& Request);

// The request of Class and Command with Elements under Request and Attrs
// on Command, as kovel::TSubRequest builds it, in lines: for tests and tools that
// hand a request to Send themselves.
kovel::Lines BuildRequest(const std::string& Class, const std::string& Command,
                          const std::vector<kovel::TNameValue>& Elements = {},
                          const std::vector<kovel::TNameValue>& Attrs = {});

}  // namespace castra
