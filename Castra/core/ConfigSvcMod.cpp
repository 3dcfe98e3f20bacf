/*
 * Serves XML store files kept in one folder, where each element directly under Config belongs to
 * the application of the same name. Startup must open the named mutex and make sure of the folder
 * and the default store before the module goes online and the registered handlers are called.
 * Handlers that touch store files share that mutex; those that work on one named store turn its
 * ConfigIndex into a guarded path through StoreFile. Reads and writes load the whole document
 * through LoadStore, and a write puts the whole document back. Failures in the helpers surface as
 * EConfigModError with the store's shown path in the text.
 */
#include "Castra/core/ConfigSvcMod.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "Castra/core/FindFile.h"
#include "Castra/core/AppConfig.h"
#include "kovel/FileUtils.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/XmlFile.h"
#include "kovel/XmlLines.h"
#include "kovel/StringLists.h"

namespace castra {

namespace fs = std::filesystem;
using kovel::GuardPath;
using kovel::TGuardedPath;

namespace {

using Lock = kovel::NamedLockGuard;

// Follows links, so a link to a file counts as present and a dangling one as missing. Whatever
// makes stat fail also reads as missing, and a folder of that name does not count.
bool Exists(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Loads a store file, opened beneath the store folder (a regular file
// only); a file that cannot be read or does not parse raises with the
// reason and is left as it is. Mark, when given, gets the file's mark.
void LoadStore(const TGuardedPath& File, const std::string& Shown, pugi::xml_document& Doc,
               kovel::TFileMark* Mark = nullptr) {
  int fd = kovel::OpenGuarded(File, kovel::TGuardedOpen::Read);
  if (fd < 0) throw EConfigModError("ConfigFile could not be opened. file = " + Shown);
  std::string bytes;
  try {
    // The mark and the bytes come from one descriptor, so both belong to the same file even if the
    // name is given to another file in between.
    if (Mark != nullptr) *Mark = kovel::XmtFileMarkOfFd(fd, Shown);
    bytes = kovel::XmtReadFd(fd, Shown);
  } catch (const std::runtime_error&) {
    close(fd);
    throw EConfigModError("ConfigFile could not be opened. file = " + Shown);
  }
  close(fd);
  try {
    // Parsing has its own try block, so that a file that was read but does not parse is reported
    // as damaged, with the parser's reason, and not as one that could not be opened.
    kovel::LoadBytes(Doc, bytes);
  } catch (const std::exception& e) {
    throw EConfigModError("ConfigFile is damaged. file = " + Shown + " (" + e.what() + ")");
  }
}

// The bytes of a store: they load again, or nothing is written (a name
// Shift_JIS cannot hold, say).
std::string StoreBytes(const pugi::xml_document& Doc, const std::string& Shown) {
  try {
    return kovel::SaveFileBytes(Doc);
  } catch (const kovel::EXMLSaveError& e) {
    throw EConfigModError("could not save ConfigFile. file = " + Shown + " (" + e.what() + ")");
  }
}

// Writes Bytes to File through a temporary file beside it and a rename,
// so the old store stays whole until the new one is complete.
void SaveAtomically(const fs::path& File, const std::string& Shown, const std::string& Bytes) {
  try {
    kovel::XmtWriteFileAtomically(File.string(), Bytes);
  } catch (const std::runtime_error&) {
    throw EConfigModError("could not save ConfigFile. file = " + Shown);
  }
}

// The same for a store file a request names, in the store folder opened
// beneath it; Expected as kovel::WriteGuardedAtomically has it
// (kovel::EFileChanged passes as it is).
void SaveAtomically(const TGuardedPath& File, const std::string& Shown, const std::string& Bytes,
                    mode_t NewMode = 0644, const kovel::TFileMark* Expected = nullptr) {
  try {
    kovel::WriteGuardedAtomically(File, Shown, Bytes, NewMode, Expected);
  } catch (const kovel::EFileChanged&) {
    // Passed on unchanged because WriteConfig catches this type to read the store again; as an
    // EConfigModError it would end the request at the first conflict.
    throw;
  } catch (const std::runtime_error&) {
    throw EConfigModError("could not save ConfigFile. file = " + Shown);
  }
}

// The child of Config named Application, or an empty node.
pugi::xml_node FindApplication(const pugi::xml_document& Doc, const std::string& Application) {
  // The element name is the key, compared with its case, and the first match wins. In a fresh
  // default store "System" is found, while "default", the text of its ApplicationName, is not.
  // Without a Config element pugixml hands back empty nodes, so the loop does not run and the
  // result is empty too.
  pugi::xml_node config = Doc.document_element().child("Config");
  for (pugi::xml_node n = config.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && Application == n.name()) return n;
  }
  return {};
}

void DocumentPayload(const pugi::xml_node& Element, TReplyWriter& Reply) {
  Reply.Block("Document").Copy(Element);
}

}  // namespace

TConfigSvcMod::TConfigSvcMod() : TServiceModule("CONFIG") {
  // The keys are handler names, not always commands: the dispatcher first turns the command into a
  // handler name. That is how CheckConfig and ListAllApplication arrive at ReadConfig, which tells
  // them apart by Request.Command().
  RegisterHandlers<TConfigSvcMod>({
      {"ReadConfig", &TConfigSvcMod::ReadConfig, {"ReadConfig", 7}},
      {"ReadDefaultConfig", &TConfigSvcMod::ReadDefaultConfig, {"ReadDefaultConfig", 7}},
      {"WriteConfig", &TConfigSvcMod::WriteConfig, {"WriteConfig", 7}},
      {"DeleteConfig", &TConfigSvcMod::DeleteConfig, {"DeleteConfig", 7}},
      // Quiet: a listing that fails is answered without a log line.
      {"SelectAllConfig", &TConfigSvcMod::SelectAllConfig, {nullptr, 0, true}},
      {"GetConfigStorePath", &TConfigSvcMod::GetConfigStorePath},
  });
}

const kovel::Lines& TConfigSvcMod::DefaultConfig() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const kovel::Lines lines = {
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>",
      std::string("<Document xmlns=\"") + kovel::KOVEL_NAMESPACE + "\">",
      "  <Description>user configuration default file</Description>",
      "  <Config>",
      "    <System>",
      "      <ApplicationName>default</ApplicationName>",
      "    </System>",
      "  </Config>",
      "</Document>",
  };
  return lines;
}

void TConfigSvcMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  Startup(Host.Config().Config_DataFolder, Host.OwnerName());
}

void TConfigSvcMod::Startup(const std::string& ConfigSaveFolder, const std::string& OwnerName) {
  FConfigSaveFolder = ConfigSaveFolder;
  FOwnerName = OwnerName;
  OpenModuleMutex(FConfigMutexHandle, "NVCfgMutex");

  std::error_code ec;
  if (!fs::is_directory(FConfigSaveFolder, ec)) {
    // The result of the creation is not what decides: the folder is looked for again, so one that
    // another process made at the same moment is accepted.
    fs::create_directories(FConfigSaveFolder, ec);
    if (!fs::is_directory(FConfigSaveFolder, ec)) {
      Log("Startup:*ERROR* could not create folder. folder = " + FConfigSaveFolder);
      FConfigMutexHandle.Close();
      throw EConfigModError("config folder error");
    }
  }
  fs::path def = fs::path(FConfigSaveFolder) / DEFCFG_FILE;
  // An existing default store is kept without being loaded, so a damaged one does not stop the
  // startup; it shows when ReadDefaultConfig or a WriteConfig for a new store loads it.
  if (!Exists(def)) {
    Log("CreateDefaultConfigFile: *WARNING* config file not found, creating default file..");
    try {
      pugi::xml_document doc;
      kovel::LoadLines(doc, DefaultConfig());
      SaveAtomically(def, def.string(), StoreBytes(doc, def.string()));
    } catch (...) {
      // The mutex was opened above, so each failing way out closes it before raising; the module
      // has not been set online by then.
      FConfigMutexHandle.Close();
      throw;
    }
  }
  // Comes last, since the dispatcher calls handlers as soon as the module is online, and they need
  // the mutex and the folder.
  SetOnline(true);
  Log("CONFIG startup...");
}

void TConfigSvcMod::Shutdown() {
  // Going offline comes before closing the mutex, because the handlers lock it.
  GoOffline();
  FConfigMutexHandle.Close();
  Log("CONFIG shutdown.");
}

TConfigSvcMod::TStoreFile TConfigSvcMod::StoreFile(const std::string& ConfigIndex) const {
  // Bytes are compared as unsigned: where char is signed, a byte such as 0x83 would be -125, fall
  // below 0x20 and refuse every name with non-ASCII letters.
  for (unsigned char c : ConfigIndex) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) {
      throw EConfigModError("invalid ConfigIndex, a store name holds no folder or control character. index = " +
                            ConfigIndex);
    }
  }
  // The suffix is added before the length test, so the limit covers the whole file name. Index
  // "_default_" gives "_default_.xml", the default store itself. An empty index would pass the
  // loop and give ".xml", which is why WriteConfig and DeleteConfig refuse it beforehand.
  std::string name = ConfigIndex + ".xml";
  if (name.size() > kovel::MaxGuardedNameLength) throw EConfigModError("ConfigIndex too long");
  TStoreFile f;
  f.Shown = FConfigSaveFolder + "/" + name;
  f.Path = GuardPath(FConfigSaveFolder, name, false);
  return f;
}

void TConfigSvcMod::ReadConfig(const TRequestView& Request, TReplyWriter& Reply) {
  std::string command = Request.Command();
  std::string application = Request.Text("Application");
  std::string index = Request.Text("ConfigIndex");
  bool listing = command == "ListAllApplication";
  // ListAllApplication names no single application, so it is exempt from this test.
  if (!listing && (application.empty() || index.empty())) {
    Reply.Fail("Invalid parameters.");
    return;
  }
  Lock lock(FConfigMutexHandle, CONFIG_OP_TIMEOUT);
  TStoreFile store = StoreFile(index);
  // Tested ahead of LoadStore so that a missing store gets its own message instead of "could not
  // be opened".
  if (!Exists(store.Path.Canonical)) {
    throw EConfigModError("ConfigFile not found. file = " + store.Shown);
  }
  pugi::xml_document doc;
  LoadStore(store.Path, store.Shown, doc);
  if (listing) {
    // The reply is begun only after the store has loaded, so a failure raised above leaves no
    // half-built list in it.
    Reply.Success();
    TXmlElement records = Reply.Block("List").Add("Records");
    pugi::xml_node config = doc.document_element().child("Config");
    for (pugi::xml_node n = config.first_child(); n; n = n.next_sibling()) {
      if (n.type() == pugi::node_element) records.Add("Application", n.name());
    }
    return;
  }
  pugi::xml_node app = FindApplication(doc, application);
  if (!app) throw EConfigModError("Configuration not found. application = " + application);
  Reply.Success();
  // CheckConfig takes the same path up to here and raises for an unknown application; its answer
  // is the bare success.
  if (command != "CheckConfig") DocumentPayload(app, Reply);
}

void TConfigSvcMod::ReadDefaultConfig(const TRequestView& Request, TReplyWriter& Reply) {
  std::string application = Request.Text("Application");
  if (application.empty()) {
    Reply.Fail("Invalid parameters.");
    return;
  }
  Lock lock(FConfigMutexHandle, CONFIG_OP_TIMEOUT);
  fs::path file = fs::path(FConfigSaveFolder) / DEFCFG_FILE;
  std::string shown = file.string();
  if (!Exists(file)) throw EConfigModError("ConfigFile not found. file = " + shown);
  TGuardedPath path = GuardPath(FConfigSaveFolder, DEFCFG_FILE, false);
  pugi::xml_document doc;
  LoadStore(path, shown, doc);
  pugi::xml_node app = FindApplication(doc, application);
  if (!app) throw EConfigModError("Configuration not found. application = " + application);
  Reply.Success();
  DocumentPayload(app, Reply);
}

// The application is named by the tag of the element inside Document, not by an Application field
// as in ReadConfig. The element replaces the stored one whole: settings absent from the request
// are gone afterwards.
void TConfigSvcMod::WriteConfig(const TRequestView& Request, TReplyWriter& Reply) {
  std::string index = Request.Text("ConfigIndex");
  if (index.empty()) {
    Reply.Fail("Invalid parameters.");
    return;
  }
  Lock lock(FConfigMutexHandle, CONFIG_OP_TIMEOUT);
  TStoreFile store = StoreFile(index);
  const fs::path& file = store.Path.Entry;
  if (!Exists(file)) {
    // A new store starts as a copy of the default store, with its mode;
    // a default store that does not load makes none, since the copy
    // would not load either.
    TGuardedPath def = GuardPath(FConfigSaveFolder, DEFCFG_FILE, false);
    int fd = kovel::OpenGuarded(def, kovel::TGuardedOpen::Read);
    struct stat st {};
    // A failed open, fstat or read all end in read being false, so the descriptor is closed in one
    // place before anything is raised.
    bool read = fd >= 0 && fstat(fd, &st) == 0;
    std::string bytes;
    try {
      if (read) bytes = kovel::XmtReadFd(fd, def.Canonical.string());
    } catch (const std::runtime_error&) {
      read = false;
    }
    if (fd >= 0) close(fd);
    const std::string failed = "could not create ConfigFile. file = " + store.Shown;
    if (!read) throw EConfigModError(failed);
    try {
      pugi::xml_document loaded;
      // Loaded only as a test; what is written below is the bytes as read, so the new store is an
      // exact copy.
      kovel::LoadBytes(loaded, bytes);
    } catch (const std::exception& e) {
      throw EConfigModError("ConfigFile is damaged. file = " + FConfigSaveFolder + "/" + DEFCFG_FILE + " (" +
                            e.what() + ")");
    }
    try {
      // The mask keeps the permission bits and drops the file type: a regular file's 0100644
      // becomes 0644.
      kovel::WriteGuardedAtomically(store.Path, store.Shown, bytes, st.st_mode & 07777);
    } catch (const std::runtime_error&) {
      throw EConfigModError(failed);
    }
    if (!Exists(file)) throw EConfigModError(failed);
  }
  pugi::xml_node element;
  // Skips text and comments around the element. The first element is taken and later ones are
  // ignored.
  for (pugi::xml_node n = Request.Node("Document").first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) {
      element = n;
      break;
    }
  }
  if (!element) throw EConfigModError("no application element in Message/Document");

  // The application is put into the store as it stands on disk; when
  // someone changes the file between the read and the save, it is read
  // again, so that nothing of theirs is written over.
  constexpr int kReads = 3;
  // Document and mark are made anew in each pass, so a retry holds nothing of the outdated read.
  // Conflicts in passes 1 and 2 lead to another read; one in pass 3 raises, so there are at most
  // three saves tried.
  for (int read = 1;; ++read) {
    pugi::xml_document doc;
    kovel::TFileMark mark;
    LoadStore(store.Path, store.Shown, doc, &mark);
    pugi::xml_node root = doc.document_element();
    pugi::xml_node config = root.child("Config");
    // A store whose root has no Config gets one here, as the element needs a parent.
    if (!config) config = root.append_child("Config");
    pugi::xml_node old;
    for (pugi::xml_node n = config.first_child(); n; n = n.next_sibling()) {
      // One side is made a std::string because comparing two char pointers would compare
      // addresses, not names.
      if (n.type() == pugi::node_element && std::string(n.name()) == element.name()) {
        old = n;
        break;
      }
    }
    if (old) {
      // The old element serves as the anchor, so the copy goes in before it is removed; this keeps
      // the application's place among the others.
      config.insert_copy_before(element, old);
      config.remove_child(old);
    } else {
      config.append_copy(element);
    }
    try {
      // StoreBytes runs before SaveAtomically is entered, so a document that cannot be encoded
      // raises with the file untouched. The mark lets the save notice a change made since
      // LoadStore.
      SaveAtomically(store.Path, store.Shown, StoreBytes(doc, store.Shown), 0644, &mark);
      break;
    } catch (const kovel::EFileChanged&) {
      if (read == kReads) {
        throw EConfigModError("ConfigFile kept changing on disk while it was written, it is left as it is. file = " +
                              store.Shown);
      }
    }
  }
  Reply.Success();
}

void TConfigSvcMod::DeleteConfig(const TRequestView& Request, TReplyWriter& Reply) {
  Lock lock(FConfigMutexHandle, CONFIG_OP_TIMEOUT);
  std::string index = Request.Text("ConfigIndex");
  if (index.empty()) throw EConfigModError("parameter error");
  TStoreFile store = StoreFile(index);
  if (!Exists(store.Path.Entry)) throw EConfigModError("config not found, index = " + index);
  // unlink removes a link itself, never the file it points at.
  int dir = kovel::OpenGuarded(store.Path, kovel::TGuardedOpen::Parent);
  // The name is removed relative to the opened parent folder, so the folder's path is not looked
  // up a second time. A parent that did not open gives -1 and shares the error below.
  int rc = dir >= 0 ? unlinkat(dir, store.Path.Entry.filename().c_str(), 0) : -1;
  if (dir >= 0) close(dir);
  if (rc != 0) {
    throw EConfigModError("config file delete error. file = " + store.Shown);
  }
  Reply.Success();
}

void TConfigSvcMod::SelectAllConfig(const TRequestView&, TReplyWriter& Reply) {
  Lock lock(FConfigMutexHandle, CONFIG_OP_TIMEOUT);
  // Success is set before the walk because the callback adds records straight into the reply as
  // files are found.
  Reply.Success();
  Reply.Node("ConfigStorePath", FConfigSaveFolder);
  TXmlElement records = Reply.Block("List").Add("Records");
  TFindFile finder;
  finder.SearchDirectory = FConfigSaveFolder;
  finder.OnFindFile = [&records](TFindFile&, const std::string&, const TSearchRec& rec) {
    std::string name = rec.Name;
    size_t dot = name.rfind('.');
    // Cuts at the last dot only, so "shop.a.xml" is listed as "shop.a", and StoreFile turns that
    // back into the same file name. The default store appears as "_default_".
    if (dot != std::string::npos) name.erase(dot);
    records.Add("ConfigIndex", name);
  };
  finder.Execute();  // a walk that ends early answers what it found
}

// Takes no lock, since it reads no store file, only the folder name set by Startup.
void TConfigSvcMod::GetConfigStorePath(const TRequestView&, TReplyWriter& Reply) {
  Reply.Success();
  Reply.Node("ConfigStorePath", FConfigSaveFolder);
}

}  // namespace castra
