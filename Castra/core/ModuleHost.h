// TModuleHost: what a service module may ask of the server that hosts it.
// Modules get it in StartupFromConfig and keep it until Shutdown; they
// never reach for the service object itself. The server's service object
// is the host in the program; tests hand modules a host of their own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kovel/Lines.h"

namespace castra {

class TServerSettings;
class TMainLoop;
class TServiceModule;

// One request element or command attribute: name and text.
using TNameValue = std::pair<std::string, std::string>;

// What a module's request to a service returns.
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
  // Another module of this server by class name, or nullptr.
  virtual TServiceModule* FindModule(const std::string& ClassName) const = 0;

  // Sends Request to the service on Host (this server's port number; a
  // request to this server itself runs in-process on the calling thread,
  // through the dispatcher). Never raises.
  virtual TCallResult Send(const std::string& Host, kovel::Lines& Request) = 0;

  // Builds and sends one request to this server's own Class: Elements
  // become Request children in order, Attrs attributes of Command.
  TCallResult Call(const std::string& Class, const std::string& Command,
                   const std::vector<TNameValue>& Elements = {},
                   const std::vector<TNameValue>& Attrs = {});
  // The same request to the server on Host.
  TCallResult CallOn(const std::string& Host, const std::string& Class, const std::string& Command,
                     const std::vector<TNameValue>& Elements = {},
                     const std::vector<TNameValue>& Attrs = {});
};

// A request document of Class and Command, Elements and Attrs as above.
kovel::Lines BuildRequest(const std::string& Class, const std::string& Command,
                          const std::vector<TNameValue>& Elements = {},
                          const std::vector<TNameValue>& Attrs = {});

}  // namespace castra
