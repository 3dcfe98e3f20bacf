// MASTERS: named master lists kept in one XML file, the master file, and
// served through nine commands. A master is a child element of
// Document/Master named after the master, holding a Description and a List
// of items; an item is an element with free children, the first of which
// is its key.
//
// Reads go through the instances of the master document pool; changes go
// through its primary document, are checked against the file's LastUpdate
// stamp (optimistic update: a stale stamp is refused with "ERR01002") and
// are saved to the file before they are committed, so the file always
// holds the last committed state.
//
// A master file on disk that does not load (a hand edit XML does not
// allow, a file cut short) is left as it is: every writer is refused with
// the loader's reason, logged at most once a minute under the pool's name,
// until the file is mended and ReloadMasters loads it. So is a file that
// loads but was changed on disk since the service loaded or saved it (a
// master added by hand): every writer is refused, naming ReloadMasters,
// until ReloadMasters takes it in, so that no change is saved over it
// from memory. Nothing the service saves is written as a file that would
// not load again.
//
// Every change gets a stamp later than the one it replaces: when the clock
// still shows the stored stamp's second (or an earlier one), the new stamp
// is the stored one plus a second. Two changes within one second therefore
// never share a stamp, and a client that read the first can never
// overwrite the second. The stamp keeps its "yyyy/mm/dd hh:nn:ss" form.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Castra/core/ServiceModule.h"
#include "Castra/masters/MastersSettings.h"
#include "Castra/masters/MasterDocPool.h"

namespace castra {

// Raised by Startup.
class EMastersError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMastersMod : public TServiceModule {
 public:
  TMastersMod();
  ~TMastersMod() override;

  // Writes the default master file when Settings.MasterFile is missing,
  // builds the pool of Settings.XMLSessionPool instances named OwnerName +
  // "NVMstrs" and loads it. Raises EMastersError("Initialaization failed.")
  // when that fails.
  void Startup(const TMastersSettings& Settings, const std::string& OwnerName);
  void StartupFromConfig(TModuleHost& Host) override;
  // Joins the host and lends it the masters (TMasterLookup).
  void AttachHost(TModuleHost& Host) override;
  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TMastersSettings::Section()}; }
  void Shutdown() override;

  // TMasterLookup::HasItem on the masters this module serves.
  bool HasItem(const std::string& Master, const std::string& Child, const std::string& Text) const;

  // Writes the default master file (one master, "Sample") to Path.
  static void CreateDefaultMasterFile(const std::string& Path);

  // The stamp a change made at T gets when the file's stamp is Stored.
  static std::string NextLastUpdate(std::chrono::system_clock::time_point T,
                                    const std::string& Stored);

 private:
  // The handlers, one per command. Every failure is answered with "Fail":
  // a reader's (MasterExist, GetMaster, ListAllMasters) as any handler's,
  // logged by the frame, also when no instance came free in its wait
  // ("WaitForSingleObject() timeout"); a writer's (CreateMaster,
  // DeleteMaster, AddMasterItem, DeleteMasterItem, ReloadMasters) too,
  // some logged in words of their own (LogFailure).
  void MasterExist(const TRequestView& Request, TReplyWriter& Reply);
  void GetMaster(const TRequestView& Request, TReplyWriter& Reply);
  void ListAllMasters(const TRequestView& Request, TReplyWriter& Reply);
  void GetMasterFileName(const TRequestView& Request, TReplyWriter& Reply);
  void CreateMaster(const TRequestView& Request, TReplyWriter& Reply);
  void DeleteMaster(const TRequestView& Request, TReplyWriter& Reply);
  void AddMasterItem(const TRequestView& Request, TReplyWriter& Reply);
  void DeleteMasterItem(const TRequestView& Request, TReplyWriter& Reply);
  void ReloadMasters(const TRequestView& Request, TReplyWriter& Reply);

  // Runs Read on an instance of the pool, held for the call; the pool's
  // failures (no instance in its wait) are raised to the handler.
  void ReadMasters(const std::function<void(const pugi::xml_document& Doc)>& Read) const;
  // Runs the work of a writer whose failures are logged in words of its
  // own: a failure is logged as LogPrefix + its text and raised to the frame
  // answered, not logged again; an EJobAbort (a refused request, a stale
  // stamp) passes as it is.
  void LogFailure(const char* LogPrefix, const std::function<void()>& Work) const;

  std::shared_ptr<TXMLMstSessionPool> Session() const;
  // The pool's log function: the host's log, under the pool's own name.
  TXMLMstSessionPool::TLogFn PoolLog() const;

  std::string FMasterFileName;
  mutable std::mutex FSessionMutex;  // guards MastersSession
  // Shared so that a handler still running when the module stops keeps
  // the pool alive until it returns.
  std::shared_ptr<TXMLMstSessionPool> MastersSession;
  // What the module lends its host; it outlives the module in the host's
  // hands and answers nothing once the module is gone.
  class TLookup;
  std::shared_ptr<TLookup> FLookup;
};

}  // namespace castra
