// TServerSettings: the server's settings, read once at every service start from
// "NVAppService.xml" in the maker's folder, completed with the built-in
// defaults and written back. Every value is a plain field that the core and
// the modules read without a lock once the read is over.
//
// The file is an XML document (declared Shift_JIS, so CP932 on disk) whose
// root holds ServiceMain with the server-wide keys and Class with one
// element per section. The core's own sections are fields here; a module's
// section is a settings struct beside the module (core/SettingsSection.h),
// added before the read and read back with Section<TCounterSettings>().
// A key that is missing or empty gets its default and an attribute type
// ("integer", "boolean" or "string"); elements the reader does not know
// are kept. An integer key whose text is no number takes its default for
// this run alone, with a warning that names it, and keeps its text in the
// file; every other key is read as the file says. The file is saved only
// after a whole successful read, and saved by replacing it atomically, so
// a crash or a bad file never costs the settings a user wrote: a file that
// does not load (a declaration XML does not allow, a file cut short, a
// byte that is no Shift_JIS character) is left as it is at every start
// until it is mended, and a save that could not be loaded again is not
// made (kovel::SaveFileBytes).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "Castra/core/SettingsSection.h"
#include "kovel/Lines.h"

namespace castra {

class TServiceModule;

// The repeater keys of one section: while the module is offline, its
// requests go to RepeaterHost when UseRepeater is set.
struct TRepeaterSetting {
  bool UseRepeater = false;
  std::string RepeaterHost;
};

class TServerSettings {
 public:
  // Where log lines go: module name, text, level. Kept as a callback so the
  // configuration does not depend on the event log sender.
  using LogFunc =
      std::function<void(const std::string& module, const std::string& text, int level)>;

  // ProgramFilesDir is the program files folder (the server's --home).
  explicit TServerSettings(std::string ProgramFilesDir = "/opt");

  // Adds a module's section to the file. The reader places it by its name
  // in the file's section order; a section that order does not know follows
  // the known ones, in the order they were added. Adding one twice changes
  // nothing; each section's name is its own.
  void AddSection(const TSettingsSection& Section);
  // Adds the sections every module reads (nullptr entries are skipped).
  void AddModuleSections(const std::vector<TServiceModule*>& Modules);

  // The values of a module's section (S::Section() names it). Until the
  // section is added and read, a value-initialised struct.
  template <class S>
  const S& Section() const {
    if (const void* v = FindValues(S::Section())) return *static_cast<const S*>(v);
    static const S kUnread{};
    return kUnread;
  }
  // The same values to change, the section added when missing.
  template <class S>
  S& EditSection() {
    return *static_cast<S*>(ValuesFor(S::Section()));
  }

  // Clears the lists, sets ConfigFolderName and ConfigFile, then ReadConfig.
  void StartupConfigModule(LogFunc Log = {});
  // Loads the file (or the template when there is none), completes it,
  // stores every value and saves the file. A file that cannot be loaded
  // (or saved) is logged, leaves every value at its built-in default (or
  // as read) and the file untouched. True when the file was read and
  // saved.
  bool ReadConfig();
  // Frees the list values.
  void ShutdownConfigModule();

  // The text of Section/Key (created last in Section when missing). An empty
  // text is replaced by Default, and the element gets type=TypeName.
  std::string ConfigCheckAndDefault(pugi::xml_node Section, std::string_view Key,
                                    std::string_view TypeName, std::string_view Default);

  // The repeater keys of a section under Class ("Counter"), the core's or
  // an added one; nullopt for a section without them (Basic, WebProxy,
  // MessageBackup).
  std::optional<TRepeaterSetting> RepeaterFor(std::string_view Section) const;
  // The text of a section's key, for a module that reads a key of a module
  // above it; "" when there is no such section or key.
  std::string TextFor(std::string_view Section, std::string_view Key) const;
  // The AutoOnline key of a section under Class; false when it has none.
  bool AutoOnlineFor(std::string_view Section) const;

  // The program files folder given at construction.
  std::string GetProgramFilesDir() const;
  // A fresh server key: always the empty text.
  static std::string GetNewServerKey();

  // The lines written to a new configuration file: every section in file
  // order, the added ones among them.
  kovel::Lines Config_Default() const;

  // The configuration folder and the file itself.
  std::string ConfigFolderName;
  std::string ConfigFile;

  // ServiceMain
  int32_t PortNumber = 0;
  bool DocumentCache = false;
  int32_t RepeaterPortNumber = 0;
  bool UseDefaultRepeater = false;
  std::string DefaultRepeaterHost;
  std::string DefaultRemoteHost;
  bool CryptMessageOnly = false;
  int32_t TimeStampMargin = 0;
  bool AllowFileUpload = false;
  bool UseMACProtection = false;
  // The listener's limits (see kovel/KOVELServer.h and the README):
  // connections at once, from one peer, and kept for this host; the
  // grace (ms) and minimum rate (bytes/s) of an exchange; the memory all
  // payloads in flight may hold (MiB); the peers served.
  int32_t MaxConnections = 0;
  int32_t MaxConnectionsPerPeer = 0;
  int32_t ReservedLocalConnections = 0;
  int32_t ExchangeGraceTime = 0;
  int32_t MinTransferRate = 0;
  int32_t PayloadBudget = 0;
  std::string AllowedNetworks;
  // Where serial port names that are not paths are found (links a udev
  // rule makes).
  std::string SerialPortFolder;

  // Class/MessageBackup
  bool MsgBck_AutoOnline = false;
  std::string MsgBck_BackupFolder;
  bool MsgBck_AutoBackup = false;

  // Class/Basic
  std::string Basic_ServerKey;
  bool Basic_AllowFileOperation = false;

  // Class/Config
  bool Config_AutoOnline = false;
  bool Config_UseRepeater = false;
  std::string Config_RepeaterHost;
  std::string Config_DataFolder;

 private:
  // The added sections and their values; a copy of the settings copies
  // the values.
  struct TAddedSection {
    const TSettingsSection* Section;
    std::shared_ptr<void> Values;
  };
  class TAddedSections {
   public:
    TAddedSections() = default;
    TAddedSections(const TAddedSections& Other) { *this = Other; }
    TAddedSections& operator=(const TAddedSections& Other);
    TAddedSections(TAddedSections&&) noexcept = default;
    TAddedSections& operator=(TAddedSections&&) noexcept = default;
    std::vector<TAddedSection> Items;
  };
  // A section in file order with the values it reads into.
  struct TPlacedSection {
    const TSettingsSection* Section;
    void* Values;
  };

  const void* FindValues(const TSettingsSection& Section) const;
  void* ValuesFor(const TSettingsSection& Section);
  std::vector<TPlacedSection> PlacedSections() const;
  std::string DefaultOf(const TBoundSettingKey& Key) const;
  void Log(const std::string& text) const;
  void ClearValues();
  void ClearLists();
  void SwitchModulesOff();
  void ReadSections(pugi::xml_document& doc);

  std::string FProgramFilesDir;
  LogFunc FLog;
  TAddedSections FAdded;
};

}  // namespace castra
