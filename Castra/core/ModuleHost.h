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

#include "Castra/core/SubRequest.h"
#include "kovel/Lines.h"

namespace castra {

class TCallAbort;
class TServerSettings;
class TGlobalParams;
class TMainLoop;
class TServerControl;

// Called after a module's handler with the request and its reply.
using TPostCommandHook = std::function<void(pugi::xml_document& Request, pugi::xml_document& Reply)>;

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

  // The transport under every request a module makes: sends Request to
  // the service on Host (this server's port number; a request to this
  // server itself runs in-process on the calling thread, through the
  // dispatcher). Never raises. Modules use Call and CallOn.
  virtual TCallResult Send(const std::string& Host, kovel::Lines& Request) = 0;
  // The transport under CallOn for another server: one enciphered exchange
  // with Host:Port over TCP (the UTF-8 message command when Utf8, else the
  // single-byte one), its connection registered with Abort. Never raises.
  virtual TCallResult SendOver(const std::string& Host, int Port, kovel::Lines& Request, TCallAbort& Abort,
                               bool Utf8);
  // The in-process path on documents, under Call: runs Request through
  // this server's dispatcher on the calling thread and fills Reply. False,
  // running nothing, when the host has no such path at the moment (a test
  // host, a server that does not listen); Send then serves. Raises what
  // the dispatcher lets out.
  virtual bool Dispatch(pugi::xml_document& Request, pugi::xml_document& Reply) {
    (void)Request;
    (void)Reply;
    return false;
  }

  // --- what one module may use of another, handed out by the host ---
  // The server's global parameters (SESSION keeps them); nullptr while no
  // such store serves in this host.
  virtual std::shared_ptr<TGlobalParams> GlobalParams() { return nullptr; }
  // Control of the server's modules and its halt (for BASIC); nullptr in
  // a host that has none.
  virtual TServerControl* ServerControl() { return nullptr; }
  // SESSION offers its store when it joins the host; Store may be nullptr.
  virtual void OfferGlobalParams(std::shared_ptr<TGlobalParams> Store) { (void)Store; }
  // The hook the dispatcher calls after every handled request while
  // replication is switched on; TRANSFER sets it when it starts and
  // clears it (an empty hook) when it stops.
  virtual void SetPostCommandHook(TPostCommandHook Hook) { (void)Hook; }

  // A request to this server, run in-process on the calling thread.
  // Never raises.
  TSubReply Call(const TSubRequest& Request);
  // The same with a request the caller gives away: it is run as it is,
  // without a copy.
  TSubReply Call(TSubRequest&& Request);
  // A request to the server on Host. A name of this host (IsThisHost)
  // runs in-process like Call; any other goes over TCP, enciphered, to
  // Port (0: this server's port number). With Abort given, Abort.Abort()
  // from another thread ends the exchange at once ("call aborted"). Utf8
  // picks the UTF-8 message command over TCP. Never raises.
  TSubReply CallOn(const std::string& Host, const TSubRequest& Request, int Port = 0,
                   TCallAbort* Abort = nullptr, bool Utf8 = false);
  TSubReply CallOn(const std::string& Host, TSubRequest&& Request, int Port = 0, TCallAbort* Abort = nullptr,
                   bool Utf8 = false);

  // True for the names this server answers in-process: "localhost" in any
  // letter case, "127.0.0.1" and exactly this host's name.
  static bool IsThisHost(const std::string& Name);

 private:
  // CallOn over the lines: Send for this server, SendOver for another.
  TSubReply CallThroughLines(const std::string& Host, const TSubRequest& Request, int Port, TCallAbort* Abort,
                             bool Utf8);
};

// Host->Call(Request), or the failure "service is not running" without a
// host (a module used on its own, as tests do). Never raises.
TSubReply CallHost(TModuleHost* Host, const TSubRequest& Request);

// The request of Class and Command with Elements under Request and Attrs
// on Command, as TSubRequest builds it, in lines: for tests and tools that
// hand a request to Send themselves.
kovel::Lines BuildRequest(const std::string& Class, const std::string& Command,
                          const std::vector<TNameValue>& Elements = {},
                          const std::vector<TNameValue>& Attrs = {});

}  // namespace castra
