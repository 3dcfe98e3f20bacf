// The frame every service module of the server fits.
//
// A module is created once, when the program starts, and lives as long as
// the process. The module monitor starts it (StartupFromConfig) when its
// online switch is on and stops it (Shutdown) when the switch is off; the
// dispatcher calls its handlers only while its online flag is set. All of a
// module's resources are made in Startup and released in Shutdown.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <pugixml.hpp>

#include "kovel/Lines.h"

namespace castra {

class TNVAppService;

// A request handler: the dispatcher's parsed copy of the request and the
// reply lines to fill with one complete reply document.
using TRequestHandler = std::function<bool(pugi::xml_document& Request, kovel::Lines& Reply)>;

class TServiceModule {
 public:
  // ClassName: the request class ("COUNTER"); "" for modules without
  // requests (message backup, LAST).
  explicit TServiceModule(std::string ClassName);
  virtual ~TServiceModule();

  TServiceModule(const TServiceModule&) = delete;
  TServiceModule& operator=(const TServiceModule&) = delete;

  const std::string& ClassName() const { return FClassName; }

  // The online flag: set at the end of a successful start, cleared by
  // Shutdown. The dispatcher routes requests only while it is set.
  bool Online() const { return FOnline.load(); }
  // The online switch: the state the module should be in.
  bool OnlineSwitch() const { return FOnlineSwitch.load(); }
  void SetOnlineSwitch(bool on) { FOnlineSwitch.store(on); }

  // Starts the module with the arguments the server's configuration gives
  // it. Raises std::exception with a message on failure, leaving the module
  // offline.
  virtual void StartupFromConfig(TNVAppService& Service) = 0;
  // Releases what the start made and clears the online flag.
  virtual void Shutdown() = 0;

  // True when the module has a handler of that name.
  bool HasHandler(const std::string& HandlerName) const;
  // Runs the named handler (whose own Boolean result nobody reads). The
  // module stays usable for the whole call: a Shutdown that comes meanwhile
  // waits until the handler has returned. Returns false, without touching
  // Reply, when the module is offline, so the caller answers for an offline
  // module instead.
  bool CallHandler(const std::string& HandlerName, pugi::xml_document& Request,
                   kovel::Lines& Reply);

 protected:
  void RegisterHandler(const std::string& HandlerName, TRequestHandler Handler);

  // For Startup and Shutdown of subclasses.
  void SetOnline(bool on) {
    std::lock_guard<std::mutex> lk(FRunMutex);
    FOnline.store(on);
  }
  // Waits until no handler of this module runs any more (at most
  // MaxWaitMs); call it from Shutdown after clearing the online flag and
  // before releasing what handlers use. Handlers that run nested on the
  // calling thread are not waited for.
  void WaitForHandlers(int MaxWaitMs = 30000);

  std::string FOwnerName;

 private:
  std::string FClassName;
  std::atomic<bool> FOnline{false};
  std::atomic<bool> FOnlineSwitch{false};
  std::map<std::string, TRequestHandler> FHandlers;

  std::mutex FRunMutex;
  std::condition_variable FRunDone;
  int FRunning = 0;
};

// A module whose service is not part of this build: it exists, keeps its
// switch and flag, and refuses to start, so its requests get the offline
// answer.
class TUnavailableModule : public TServiceModule {
 public:
  using TServiceModule::TServiceModule;
  void StartupFromConfig(TNVAppService& Service) override;
  void Shutdown() override;
};

}  // namespace castra
