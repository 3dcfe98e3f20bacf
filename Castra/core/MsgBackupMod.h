// Message backup: copies of requests and of their replies, one pair of
// files per request, in one folder per sending host. The dispatcher calls
// it for every request that asks for it (Request/MessageBackup beginning
// with "Y" or "T") and for every request while automatic backup is on.
// Nothing here ever fails a request: errors are logged and give false.
#pragma once

#include <atomic>
#include <string>

#include <pugixml.hpp>

#include "Castra/core/ServiceModule.h"
#include "kovel/Lines.h"

namespace castra {

class TMsgBackupMod : public TServiceModule {
 public:
  TMsgBackupMod();

  void Startup(const std::string& BackupFolder, const std::string& OwnerName, bool AutoBackup);
  void StartupFromConfig(TModuleHost& Host) override;
  void Shutdown() override;

  bool AutoBackup() const { return FAutoBackup.load(); }
  void SetAutoBackup(bool on) { FAutoBackup.store(on); }

  // Saves the request as "M<stamp>_<MsgID>_REQ.xml" in the sender's folder.
  bool ReqMsgBackup(const pugi::xml_document& Document, const std::string& MsgTimeStampStr);
  // Saves the reply as "M<stamp>_<MsgID>_RPL.xml" beside it, in the
  // encoding its declaration names.
  bool RplMsgBackup(const pugi::xml_document& Document, const pugi::xml_document& Reply,
                    const std::string& MsgTimeStampStr);
  // The same for a reply kept as lines.
  bool RplMsgBackup(const pugi::xml_document& Document, const kovel::Lines& ResultXML,
                    const std::string& MsgTimeStampStr);

  // The sender's host name and the message id come from outside: this
  // reduces one to a name that stays a single file name inside the backup
  // folder (no separators, no "." or "..", no control characters, at most
  // 100 bytes).
  static std::string SafeFileNamePart(const std::string& Text);

 private:
  bool Save(const char* Op, const pugi::xml_document& Document, const std::string& Stamp,
            const char* Suffix, const std::string& Bytes);

  std::string FBackupFolder;
  std::atomic<bool> FAutoBackup{false};
};

}  // namespace castra
