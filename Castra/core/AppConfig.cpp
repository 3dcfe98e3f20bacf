// The configuration file: a table of every section and key drives the
// template, the read and the conversion into fields, so that adding a key
// is one line.
#include "Castra/core/AppConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "Castra/core/ServiceModule.h"
#include "kovel/FileUtils.h"
#include "kovel/KovelNamespace.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlFile.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"

namespace castra {

namespace {

const char* const kModule = "ConfigMod";

using C = TServerSettings;
using Keys = std::vector<TSettingKey<C>>;
using Section = TSettingsSectionOf<C>;

// The file's sections in order, by name. The core's own sections are below;
// the others are added by their modules and read at their place here.
const std::vector<std::string> kSectionOrder{
    "ServiceMain", "MessageBackup", "Basic", "Counter", "Convert", "User", "Config",
    "Masters", "Session", "Oracle", "Alarm", "CSVIF", "Transfer", "WebProxy",
    "DIRUVAZA", "Script", "Mail", "XBEE", "ZB", "Serial", "MQTT"};

// The core's own sections, every key in section order, which is the order
// of the read.
const std::vector<std::unique_ptr<TSettingsSection>>& CoreSections() {
  static const std::vector<std::unique_ptr<TSettingsSection>> sections = [] {
    std::vector<std::unique_ptr<TSettingsSection>> v;
    auto add = [&v](const char* name, Keys keys, std::optional<TSettingList<C>> list = std::nullopt,
                    bool underClass = true) {
      v.push_back(std::make_unique<Section>(name, std::move(keys), std::move(list), underClass));
    };

    add("ServiceMain", {
        {"PortNumber", &C::PortNumber, "27101"},
        {"DocumentCache", &C::DocumentCache, "True"},
        {"RepeaterPortNumber", &C::RepeaterPortNumber, "27101"},
        {"UseDefaultRepeater", &C::UseDefaultRepeater, "False"},
        {"DefaultRepeaterHost", &C::DefaultRepeaterHost, ""},
        {"DefaultRemoteHost", &C::DefaultRemoteHost, "127.0.0.1"},
        {"CryptMessageOnly", &C::CryptMessageOnly, "True"},
        {"TimeStampMargin", &C::TimeStampMargin, "0"},
        {"AllowFileUpload", &C::AllowFileUpload, "False"},
        {"UseMACProtection", &C::UseMACProtection, "False"},
        {"MaxConnections", &C::MaxConnections, "256"},
        {"MaxConnectionsPerPeer", &C::MaxConnectionsPerPeer, "32"},
        {"ReservedLocalConnections", &C::ReservedLocalConnections, "16"},
        {"ExchangeGraceTime", &C::ExchangeGraceTime, "60000"},
        {"MinTransferRate", &C::MinTransferRate, "1024"},
        {"PayloadBudget", &C::PayloadBudget, "1024"},
        {"AllowedNetworks", &C::AllowedNetworks, "any"},
        {"SerialPortFolder", &C::SerialPortFolder, "/dev/castra"},
    }, std::nullopt, false);
    add("MessageBackup", {
        {"AutoOnline", &C::MsgBck_AutoOnline, "True"},
        {"BackupFolder", &C::MsgBck_BackupFolder, "/Messages", TSettingDefault::InFolder},
        {"AutoBackup", &C::MsgBck_AutoBackup, "False"},
    });
    add("Basic", {
        {"ServerKey", &C::Basic_ServerKey, "", TSettingDefault::ServerKey},
        {"AllowFileOperation", &C::Basic_AllowFileOperation, "False"},
    });
    add("Config", {
        {"AutoOnline", &C::Config_AutoOnline, "True"},
        {"UseRepeater", &C::Config_UseRepeater, "False"},
        {"RepeaterHost", &C::Config_RepeaterHost, ""},
        {"DataFolder", &C::Config_DataFolder, "/Config", TSettingDefault::InFolder},
    });
    return v;
  }();
  return sections;
}

const char* TypeName(const std::variant<bool*, int32_t*, std::string*>& f) {
  switch (f.index()) {
    case 0: return "boolean";
    case 1: return "integer";
    default: return "string";
  }
}

// True when the first character, upper-cased, is 'T'.
bool ConfigStrToBool(const std::string& text) {
  return !text.empty() && (text[0] == 'T' || text[0] == 't');
}

// A key's path in the file ("Class/User/SessionPool").
std::string KeyPath(const TSettingsSection& Section, const char* Key) {
  return (Section.UnderClass() ? "Class/" : "") + Section.Name() + "/" + Key;
}

// A built-in default, which is always a number.
int32_t DefaultInt(const std::string& where, const std::string& text) {
  if (text.empty()) return 0;
  if (std::optional<int32_t> v = SettingNumber(text)) return *v;
  throw std::logic_error(kovel::NotIntegerText(text) + " is the default of " + where);
}

// The element Name under Parent; created, last, when missing.
pugi::xml_node ChildOrNew(pugi::xml_node parent, const char* name) {
  pugi::xml_node n = parent.child(name);
  return n ? n : parent.append_child(name);
}

// The file's bytes as a DOM, as the protocol library reads a document (a
// key of blanks on one line is a value; the blanks and line ends of the
// layout, such as an empty list written over two lines, are none), with a
// doctype kept.
void LoadConfigBytes(pugi::xml_document& doc, const std::string& bytes) { kovel::LoadBytesWithDoctype(doc, bytes); }

std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Whether path names an existing file. Any answer but "no such file"
// throws: a file we cannot look at must not be replaced by the template.
bool FileExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  throw std::runtime_error(Errno("could not access config file", path));
}

}  // namespace

TServerSettings::TServerSettings(std::string ProgramFilesDir) : FProgramFilesDir(std::move(ProgramFilesDir)) {}

TServerSettings::TAddedSections& TServerSettings::TAddedSections::operator=(const TAddedSections& Other) {
  if (this == &Other) return *this;
  std::vector<TAddedSection> items;
  items.reserve(Other.Items.size());
  for (const TAddedSection& a : Other.Items)
    items.push_back({a.Section, a.Section->NewValues(a.Values.get())});
  Items = std::move(items);
  return *this;
}

void TServerSettings::AddSection(const TSettingsSection& Section) { ValuesFor(Section); }

void TServerSettings::AddModuleSections(const std::vector<TServiceModule*>& Modules) {
  for (const TServiceModule* m : Modules) {
    if (m == nullptr) continue;
    for (const TSettingsSection* s : m->SettingsSections()) AddSection(*s);
  }
}

const void* TServerSettings::FindValues(const TSettingsSection& Section) const {
  for (const TAddedSection& a : FAdded.Items) {
    if (a.Section == &Section) return a.Values.get();
  }
  return nullptr;
}

void* TServerSettings::ValuesFor(const TSettingsSection& Section) {
  if (const void* v = FindValues(Section)) return const_cast<void*>(v);
  std::shared_ptr<void> values = Section.NewValues();
  FAdded.Items.push_back({&Section, values});
  return values.get();
}
void TServerSettings::StartupConfigModule(LogFunc Log) {
  FLog = std::move(Log);
  ClearLists();
  ConfigFolderName = GetProgramFilesDir() + "/Norvane";
  ConfigFile = ConfigFolderName + "/NVAppService.xml";
  ReadConfig();
}

void TServerSettings::ShutdownConfigModule() { ClearLists(); }

std::string TServerSettings::GetProgramFilesDir() const { return FProgramFilesDir; }

std::string TServerSettings::GetNewServerKey() { return ""; }

std::vector<TServerSettings::TPlacedSection> TServerSettings::PlacedSections() const {
  auto* self = const_cast<TServerSettings*>(this);
  std::vector<TPlacedSection> placed;
  std::vector<bool> used(FAdded.Items.size(), false);
  for (const std::string& name : kSectionOrder) {
    bool found = false;
    for (const auto& core : CoreSections()) {
      if (core->Name() != name) continue;
      placed.push_back({core.get(), self});
      found = true;
      break;
    }
    for (std::size_t i = 0; !found && i < FAdded.Items.size(); ++i) {
      if (used[i] || FAdded.Items[i].Section->Name() != name) continue;
      placed.push_back({FAdded.Items[i].Section, FAdded.Items[i].Values.get()});
      used[i] = found = true;
    }
  }
  for (std::size_t i = 0; i < FAdded.Items.size(); ++i) {
    if (!used[i]) placed.push_back({FAdded.Items[i].Section, FAdded.Items[i].Values.get()});
  }
  return placed;
}

std::string TServerSettings::DefaultOf(const TBoundSettingKey& Key) const {
  switch (Key.Kind) {
    case TSettingDefault::InFolder: return ConfigFolderName + Key.Default;
    case TSettingDefault::ServerKey: return GetNewServerKey();
    default: return Key.Default;
  }
}

kovel::Lines TServerSettings::Config_Default() const {
  kovel::Lines l{"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>",
                 std::string("<Document xmlns=\"") + kovel::KOVEL_NAMESPACE + "\">",
                 "  <Description>application server configuration file</Description>"};
  bool inClass = false;
  for (const TPlacedSection& p : PlacedSections()) {
    const TSettingsSection& sec = *p.Section;
    if (sec.UnderClass() && !inClass) {
      l.push_back("  <Class>");
      inClass = true;
    }
    const std::string indent = sec.UnderClass() ? "    " : "  ";
    l.push_back(indent + "<" + sec.Name() + ">");
    for (const TBoundSettingKey& k : sec.Keys(p.Values)) {
      const char* name = k.TemplateKey ? k.TemplateKey : k.Key;
      l.push_back(indent + "  <" + name + "></" + name + ">");
    }
    if (auto list = sec.List(p.Values)) {
      l.push_back(indent + "  <" + list->Element + ">");
      l.push_back(indent + "  </" + list->Element + ">");
    }
    l.push_back(indent + "</" + sec.Name() + ">");
  }
  if (inClass) l.push_back("  </Class>");
  l.push_back("</Document>");
  return l;
}

std::string TServerSettings::ConfigCheckAndDefault(pugi::xml_node Section, std::string_view Key,
                                              std::string_view TypeName,
                                              std::string_view Default) {
  pugi::xml_node node = ChildOrNew(Section, std::string(Key).c_str());
  std::string value = node.text().get();
  if (!value.empty()) return value;
  pugi::xml_attribute type = node.attribute("type");
  if (!type) type = node.append_attribute("type");
  type.set_value(std::string(TypeName).c_str());
  node.text().set(std::string(Default).c_str());
  return std::string(Default);
}

bool TServerSettings::ReadConfig() {
  // A file changed by someone while it is read is read again: the save
  // replaces only the file that was read.
  constexpr int kReads = 3;
  for (int read = 1;; ++read) {
    ClearValues();
    bool loaded = false;
    try {
      if (ConfigFile.empty()) throw std::runtime_error("no config file name");
      pugi::xml_document doc;
      kovel::TFileMark mark;
      const bool exists = FileExists(ConfigFile);
      if (exists) {
        LoadConfigBytes(doc, kovel::XmtReadFile(ConfigFile, &mark));
      } else {
        Log("ReadConfig: *WARNING* config file not found, use default values.");
        kovel::LoadLines(doc, Config_Default());
      }
      loaded = true;
      ReadSections(doc);
      // The file holds passwords: a new one is readable by its owner only.
      kovel::XmtWriteFileAtomically(ConfigFile, kovel::SaveFileBytes(doc), 0600, exists ? &mark : nullptr);
      return true;
    } catch (const kovel::EFileChanged&) {
      if (read < kReads) continue;
      Log("ReadConfig:*WARNING* the configuration file kept changing while it was read; it is left as it is, and "
          "this start uses what was read last");
      return false;
    } catch (const std::exception& e) {
      Log(std::string("ReadConfig:*EXCEPTION* ") + e.what());
      // What a file that does not load switches off is not known: nothing is
      // switched on.
      if (!loaded) SwitchModulesOff();
      return false;
    }
  }
}

void TServerSettings::ReadSections(pugi::xml_document& doc) {
  pugi::xml_node root = doc.document_element();
  for (const TPlacedSection& p : PlacedSections()) {
    const TSettingsSection& sec = *p.Section;
    pugi::xml_node parent = sec.UnderClass() ? ChildOrNew(root, "Class") : root;
    pugi::xml_node section = ChildOrNew(parent, sec.Name().c_str());
    for (const TBoundSettingKey& k : sec.Keys(p.Values)) {
      std::string value = ConfigCheckAndDefault(section, k.Key, TypeName(k.Field), DefaultOf(k));
      if (auto* b = std::get_if<bool*>(&k.Field)) {
        **b = ConfigStrToBool(value);
      } else if (auto* i = std::get_if<int32_t*>(&k.Field)) {
        // A text that is no number costs that key alone: it takes its
        // default, and the file keeps what the user wrote.
        const std::string where = KeyPath(sec, k.Key);
        std::optional<int32_t> number = SettingNumber(value);
        **i = number ? *number : DefaultInt(where, DefaultOf(k));
        if (!number) {
          Log("ReadConfig:*WARNING* " + where + ": " + kovel::NotIntegerText(value) + "; its default " +
              std::to_string(**i) + " is used, the file keeps its text");
        }
      } else {
        *std::get<std::string*>(k.Field) = value;
      }
    }
    auto list = sec.List(p.Values);
    if (!list) continue;
    for (pugi::xml_node item : ChildOrNew(section, list->Element).children()) {
      if (item.type() != pugi::node_element) continue;
      if (std::string(item.child(list->Required).text().get()).empty()) continue;
      for (const auto& [child, column] : list->Columns) {
        std::string value = item.child(child).text().get();
        if (list->Escaped && std::strcmp(child, list->Escaped) == 0)
          value = kovel::XmtReplaceXMLText(value, false);
        column->push_back(std::move(value));
      }
    }
  }
}

void TServerSettings::ClearLists() {
  for (const TPlacedSection& p : PlacedSections()) {
    if (auto list = p.Section->List(p.Values))
      for (const auto& column : list->Columns) column.second->clear();
  }
}

// Every field starts at its built-in default, so that a file that cannot
// be read leaves the server on its defaults rather than at zero (a port of
// 0); its modules stay off (SwitchModulesOff).
void TServerSettings::ClearValues() {
  for (const TPlacedSection& p : PlacedSections()) {
    for (const TBoundSettingKey& k : p.Section->Keys(p.Values)) {
      std::string def = DefaultOf(k);
      if (auto* b = std::get_if<bool*>(&k.Field)) {
        **b = ConfigStrToBool(def);
      } else if (auto* i = std::get_if<int32_t*>(&k.Field)) {
        **i = DefaultInt(KeyPath(*p.Section, k.Key), def);
      } else {
        *std::get<std::string*>(k.Field) = def;
      }
    }
  }
  ClearLists();
}

// A file that does not load leaves every module off, as the read that ends
// before the modules' keys leaves them; the other keys keep their defaults
// (the listener on its port), so the server still answers and says why.
void TServerSettings::SwitchModulesOff() {
  for (const TPlacedSection& p : PlacedSections()) {
    if (!p.Section->UnderClass()) continue;
    for (const TBoundSettingKey& k : p.Section->Keys(p.Values)) {
      if (std::string_view(k.Key) == "AutoOnline") *std::get<bool*>(k.Field) = false;
    }
  }
  Log("ReadConfig:*WARNING* the configuration file does not load; every module stays off until it is mended");
}

namespace {

// The key of that name among Keys, or nullptr.
const TBoundSettingKey* FindKey(const std::vector<TBoundSettingKey>& Keys, std::string_view Key) {
  for (const TBoundSettingKey& k : Keys) {
    if (Key == k.Key) return &k;
  }
  return nullptr;
}

}  // namespace

std::optional<TRepeaterSetting> TServerSettings::RepeaterFor(std::string_view Section) const {
  for (const TPlacedSection& p : PlacedSections()) {
    if (!p.Section->UnderClass() || p.Section->Name() != Section) continue;
    const std::vector<TBoundSettingKey> keys = p.Section->Keys(p.Values);
    const TBoundSettingKey* use = FindKey(keys, "UseRepeater");
    const TBoundSettingKey* host = FindKey(keys, "RepeaterHost");
    if (use == nullptr || host == nullptr) return std::nullopt;
    TRepeaterSetting r;
    r.UseRepeater = *std::get<bool*>(use->Field);
    r.RepeaterHost = *std::get<std::string*>(host->Field);
    return r;
  }
  return std::nullopt;
}

std::string TServerSettings::TextFor(std::string_view Section, std::string_view Key) const {
  for (const TPlacedSection& p : PlacedSections()) {
    if (p.Section->Name() != Section) continue;
    const std::vector<TBoundSettingKey> keys = p.Section->Keys(p.Values);
    const TBoundSettingKey* k = FindKey(keys, Key);
    if (k == nullptr) return "";
    if (auto* text = std::get_if<std::string*>(&k->Field)) return **text;
    return "";
  }
  return "";
}

bool TServerSettings::AutoOnlineFor(std::string_view Section) const {
  for (const TPlacedSection& p : PlacedSections()) {
    if (!p.Section->UnderClass() || p.Section->Name() != Section) continue;
    const std::vector<TBoundSettingKey> keys = p.Section->Keys(p.Values);
    const TBoundSettingKey* k = FindKey(keys, "AutoOnline");
    return k != nullptr && *std::get<bool*>(k->Field);
  }
  return false;
}

void TServerSettings::Log(const std::string& text) const {
  if (FLog) FLog(kModule, text, 0);
}

}  // namespace castra
