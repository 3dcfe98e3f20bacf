// CONFIG, the store of client applications' configuration documents: XML
// store files in one folder, each holding one element per application. A
// client reads its application's element by store name (ConfigIndex) and
// application name, writes it back whole, and lists stores and
// applications. The default store "_default_.xml" holds what
// ReadDefaultConfig serves and what a new store starts from.
//
// A ConfigIndex is a store name, never a path: one that holds a folder
// separator or a control character, that is too long, or whose file would
// lead out of the store folder through a link, is refused. Store files are
// opened beneath the store folder without following a link, and only when
// they are regular files. Every store file operation runs under the
// module's named lock; stores are replaced atomically, so a failed write
// never damages a store.
#pragma once

#include <stdexcept>
#include <string>

#include "Castra/core/ServiceModule.h"
#include "kovel/Lines.h"
#include "kovel/PathGuard.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class EConfigModError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TConfigSvcMod : public TServiceModule {
 public:
  static constexpr int CONFIG_OP_TIMEOUT = 1000;  // ms
  static constexpr const char* DEFCFG_FILE = "_default_.xml";

  TConfigSvcMod();

  // Makes the store folder and the default store when they are missing.
  // Raises "config folder error" when the folder cannot be made.
  void Startup(const std::string& ConfigSaveFolder, const std::string& OwnerName);
  void StartupFromConfig(TModuleHost& Host) override;
  void Shutdown() override;

  // The 9 lines of a new default store.
  static const kovel::Lines& DefaultConfig();

 private:
  // ReadConfig answers CheckConfig and ListAllApplication too.
  void ReadConfig(const TRequestView& Request, TReplyWriter& Reply);
  void ReadDefaultConfig(const TRequestView& Request, TReplyWriter& Reply);
  void WriteConfig(const TRequestView& Request, TReplyWriter& Reply);
  void DeleteConfig(const TRequestView& Request, TReplyWriter& Reply);
  void SelectAllConfig(const TRequestView& Request, TReplyWriter& Reply);
  void GetConfigStorePath(const TRequestView& Request, TReplyWriter& Reply);

  // The store file of ConfigIndex: Shown is the path named in messages,
  // Path where it is read and written. Raises for an index that is no
  // plain store name or would lead out of the folder.
  struct TStoreFile {
    std::string Shown;
    kovel::TGuardedPath Path;
  };
  TStoreFile StoreFile(const std::string& ConfigIndex) const;

  platform::NamedMutex FConfigMutexHandle;
  std::string FConfigSaveFolder;
};

}  // namespace castra
