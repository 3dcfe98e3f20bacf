// BASIC's utility and file commands: tests of the protocol and the call
// path (WaitReply, EchoDocument, EchoList, FactorialValue), file commands
// (Catalog, FileCopy, FileRename, FileDelete, FileTouch, FileVersion), the
// password encoder, a log line on request, and the switches of the reply
// cache and of message backup.
//
// File commands work only inside the program folder (the configuration
// folder) and, but for FileVersion, only while Class/Basic/AllowFileOperation
// is set. FileVersion stays open without it, read-only and inside the same
// folder, because the client programs compare their versions with it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/core/ServerControl.h"
#include "Castra/core/KOVELDocCache.h"
#include "Castra/core/MsgBackupMod.h"
#include "Castra/core/NVAppService.h"
#include "kovel/FileVersion.h"
#include "kovel/IntText.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "kovel/PathGuard.h"
#include "kovel/StringLists.h"
#include "platform/text/Cp932.h"
#include "kovel/UniqueFd.h"

namespace castra {

namespace fs = std::filesystem;
using kovel::GuardPath;
using kovel::OpenGuarded;
using kovel::TGuardedOpen;
using kovel::TGuardedPath;

namespace {

// A failure of a utility command, answered with its text.
class EUtilityFail : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A whole number as the conversion reads it; anything else raises the
// conversion's own message.
int64_t ToInteger(const std::string& Raw) {
  int64_t v = 0;
  if (kovel::ReadInt(Raw, kovel::TIntGrammar::Trimmed, INT64_MIN, INT64_MAX, v) != kovel::TIntRead::Ok)
    throw EUtilityFail(kovel::NotIntegerText(Raw));
  return v;
}

// ------------------------------------------------------- file helpers

using kovel::TFd;

// The name of the entry within its folder (see TGuardedOpen::Parent).
std::string EntryName(const TGuardedPath& Path) { return Path.Entry.filename().string(); }

// Whether anything at all stands at the entry (a dangling link included).
bool EntryExists(const fs::path& Entry) {
  struct stat st {};
  return lstat(Entry.c_str(), &st) == 0;
}

// Whether the entry is a file (through a link, which the guard has kept
// inside the folder): what the file commands call "exists" for a source.
bool FileExists(const fs::path& Entry) {
  struct stat st {};
  return stat(Entry.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Copies the regular file From (read where its links inside the folder
// lead) to a new file To (which must not exist yet, and is never a link
// followed), both opened beneath the folder; a failed copy leaves no
// destination behind.
bool CopyNewFile(const TGuardedPath& From, const TGuardedPath& To) {
  TFd in(OpenGuarded(From, TGuardedOpen::Read));
  TFd dir(OpenGuarded(To, TGuardedOpen::Parent));
  if (in.Get() < 0 || dir.Get() < 0) return false;
  struct stat st {};
  if (fstat(in.Get(), &st) != 0) return false;
  const std::string name = EntryName(To);
  TFd out(openat(dir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 st.st_mode & 0777));
  if (out.Get() < 0) return false;
  bool ok = true;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = read(in.Get(), buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out.Get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  if (!out.Close()) ok = false;
  if (!ok) unlinkat(dir.Get(), name.c_str(), 0);
  return ok;
}

// The file commands' view of the configuration: the folder they work in
// and whether they may change it.
struct TFileRules {
  const TServerSettings& Cfg;

  void RequireFileOperation() const {
    if (!Cfg.Basic_AllowFileOperation) throw EUtilityFail("file operation is prohibited");
  }
  TGuardedPath Guard(const std::string& Path, bool AllowFolderItself = false) const {
    return GuardPath(Cfg.ConfigFolderName, Path, AllowFolderItself);
  }
  // The common checks of FileRename and FileCopy.
  void SourceAndDestination(const TRequestView& Request, std::string& Destination,
                            TGuardedPath& Src, TGuardedPath& Dst) const {
    RequireFileOperation();
    std::string source = Request.Raw("Source");
    Destination = Request.Raw("Destination");
    if (source.empty()) throw EUtilityFail("source filename is null");
    if (Destination.empty()) throw EUtilityFail("destination filename is null");
    Src = Guard(source);
    Dst = Guard(Destination);
    if (!FileExists(Src.Entry)) throw EUtilityFail("source not found");
    if (EntryExists(Dst.Entry)) throw EUtilityFail("destination file exists");
  }
};

TFileRules Files(TModuleHost* Host) {
  if (Host == nullptr) throw EUtilityFail("service is not running");
  return TFileRules{Host->Config()};
}

}  // namespace

// ---------------------------------------------------------------- tests

void TBasicSvcMod::WaitReply(const TRequestView& Request, TReplyWriter& Reply) {
  const int32_t seconds = kovel::ReadInt32Or<EUtilityFail>(Request.Raw("WaitTime"), kovel::TIntGrammar::Trimmed);
  if (seconds < 0 || seconds > MaxWaitReplySeconds) {
    throw EUtilityFail("WaitTime out of range (0 to " + std::to_string(MaxWaitReplySeconds) + ")");
  }
  if (!PauseWhileServing(std::chrono::seconds(seconds))) {
    throw EUtilityFail("WaitReply interrupted: the server is stopping");
  }
  Reply.Success();
}

// EchoDocument and EchoList: the request's element of that name under
// Message comes back as the payload (an empty one when it is missing).
namespace {
void Echo(const char* Element, const TRequestView& Request, TReplyWriter& Reply) {
  Reply.Success();
  if (pugi::xml_node node = Request.Node(Element)) {
    Reply.CopyBlock(node);
  } else {
    Reply.Block(Element);
  }
}
}  // namespace

void TBasicSvcMod::EchoDocument(const TRequestView& Request, TReplyWriter& Reply) {
  Echo("Document", Request, Reply);
}

void TBasicSvcMod::EchoList(const TRequestView& Request, TReplyWriter& Reply) {
  Echo("List", Request, Reply);
}

void TBasicSvcMod::FactorialValue(const TRequestView& Request, TReplyWriter& Reply) {
  // Its failures carry no error code.
  int64_t n;
  try {
    n = ToInteger(Request.Raw("Value"));
  } catch (const EUtilityFail& e) {
    throw EJobAbort(e.what(), "");
  }
  if (n < 0 || n > MaxFactorialValue) {
    throw EJobAbort("Value out of range (0 to " + std::to_string(MaxFactorialValue) + ")", "");
  }
  if (n == 0) {
    Reply.Success();
    Reply.Node("Value", "1");
    return;
  }
  if (Host() == nullptr) throw EJobAbort("service is not running", "");
  kovel::TSubReply sub = Host()->Call(kovel::TSubRequest("Basic", "FactorialValue")
                                   .Elem("Value", std::to_string(n - 1))
                                   .Elem("MessageBackup", Request.Raw("MessageBackup")));
  int64_t below = 0;
  std::string errorText = sub.ErrorText;
  bool ok = sub.Ok;
  if (ok) {
    try {
      below = ToInteger(sub.Node("Value"));
    } catch (const std::exception& e) {
      ok = false;
      errorText = kovel::XmtReplaceXMLText(e.what(), false);
    }
  }
  if (!ok) {
    Log("FactorialValue:*EXCEPTION* " + errorText);
    throw EJobAbort("FactorialValue command failed", "");
  }
  // 64-bit signed product that wraps around, as the command promises.
  uint64_t product = static_cast<uint64_t>(n) * static_cast<uint64_t>(below);
  Reply.Success();
  Reply.Node("Value", static_cast<int64_t>(product));
}

// ---------------------------------------------------------- small ones

void TBasicSvcMod::EncodeString(const TRequestView& Request, TReplyWriter& Reply) {
  // Peers encode the CP932 form of a text; so does the server, with a
  // look-alike as Windows writes it ("¥" as 0x5C, the yen key's byte), as
  // a login compares it. A character CP932 lacks would be encoded as "?":
  // refused instead, without naming it (the text is a password).
  std::string cp932;
  if (!platform::Utf8ToCp932Exact(Request.Raw("PlainText"), cp932, platform::TLookAlikes::AsWindows)) {
    throw EUtilityFail("PlainText holds a character CP932 cannot hold");
  }
  std::string encoded;
  if (!kovel::NVEncodeString(cp932, encoded)) {
    throw EUtilityFail("encode failed");
  }
  Reply.Success();
  Reply.Node("EncodeText", encoded);
}

void TBasicSvcMod::LogMessage(const TRequestView& Request, TReplyWriter& Reply) {
  Log(Request.Raw("MessageText"));
  Reply.Success();
}

std::shared_ptr<TKOVELDocCache> TBasicSvcMod::ActiveCache() const {
  std::shared_ptr<TKOVELDocCache> cache = DocCache();
  if (cache == nullptr || !cache->Enabled()) throw EUtilityFail("KOVELDocCache not active");
  return cache;
}

void TBasicSvcMod::DocCacheDump(const TRequestView&, TReplyWriter& Reply) {
  ActiveCache()->DC_Dump();
  Reply.Success();
}

void TBasicSvcMod::DocCacheReset(const TRequestView&, TReplyWriter& Reply) {
  ActiveCache()->DC_Reset();
  Reply.Success();
}

void TBasicSvcMod::AutoBackupMode(const TRequestView& Request, TReplyWriter& Reply) {
  TMsgBackupMod* backup = Control().MessageBackup();
  if (backup == nullptr) throw EUtilityFail("message backup is not available");
  std::string flag = Request.Raw("Flag");
  if (!flag.empty()) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(flag[0])));
    backup->SetAutoBackup(c == 'Y' || c == 'T');
  }
  Reply.Success();
  Reply.Node("Flag", backup->AutoBackup() ? "True" : "False");
}

// ------------------------------------------------------- file commands

void TBasicSvcMod::SelectFiles(const TRequestView& Request, TReplyWriter& Reply) {
  TFileRules files = Files(Host());
  files.RequireFileOperation();
  std::string folder = Request.Raw("Folder");
  TGuardedPath where = files.Guard(folder, true);
  Reply.Success();
  Reply.Node("Folder", folder);
  TXmlElement records = Reply.Block("List").Add("Records");
  struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
  };
  // A folder that does not exist (or is no folder) lists nothing.
  int fd = OpenGuarded(where, TGuardedOpen::Folder);
  if (fd < 0) return;
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return;
  }
  while (dirent* e = readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    TXmlElement item = records.AddEscaped("FileName", e->d_name);
    if (S_ISDIR(st.st_mode)) {
      item.Attr("folder", "yes");
    } else {
      item.Attr("folder", "no").Attr("size", std::to_string(st.st_size));
    }
  }
}

void TBasicSvcMod::OS_FileDelete(const TRequestView& Request, TReplyWriter& Reply) {
  TFileRules files = Files(Host());
  files.RequireFileOperation();
  std::string source = Request.Raw("Source");
  if (source.empty()) throw EUtilityFail("source filename is null");
  TGuardedPath src = files.Guard(source);
  if (!FileExists(src.Entry)) throw EUtilityFail("source not found");
  // unlink removes a link itself, never what it points at.
  TFd dir(OpenGuarded(src, TGuardedOpen::Parent));
  if (dir.Get() < 0 || unlinkat(dir.Get(), EntryName(src).c_str(), 0) != 0) {
    throw EUtilityFail("file delete error. file = " + source);
  }
  Reply.Success();
}

void TBasicSvcMod::OS_FileRename(const TRequestView& Request, TReplyWriter& Reply) {
  std::string destination;
  TGuardedPath src, dst;
  Files(Host()).SourceAndDestination(Request, destination, src, dst);
  // Never replaces an entry that appeared since the check.
  TFd from(OpenGuarded(src, TGuardedOpen::Parent));
  TFd to(OpenGuarded(dst, TGuardedOpen::Parent));
  int rc = -1;
  if (from.Get() >= 0 && to.Get() >= 0) {
    const std::string fromName = EntryName(src), toName = EntryName(dst);
    rc = renameat2(from.Get(), fromName.c_str(), to.Get(), toName.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS) && !EntryExists(dst.Entry)) {
      // A file system without the flag.
      rc = renameat(from.Get(), fromName.c_str(), to.Get(), toName.c_str());
    }
  }
  if (rc != 0) throw EUtilityFail("file rename error. file = " + destination);
  Reply.Success();
}

void TBasicSvcMod::OS_FileCopy(const TRequestView& Request, TReplyWriter& Reply) {
  std::string destination;
  TGuardedPath src, dst;
  Files(Host()).SourceAndDestination(Request, destination, src, dst);
  if (!CopyNewFile(src, dst)) {
    throw EUtilityFail("copy file failed. file = " + destination);
  }
  Reply.Success();
}

void TBasicSvcMod::OS_FileTouch(const TRequestView& Request, TReplyWriter& Reply) {
  TFileRules files = Files(Host());
  files.RequireFileOperation();
  std::string name = Request.Raw("NewFile");
  if (name.empty()) throw EUtilityFail("NewFile parameter null");
  TGuardedPath file = files.Guard(name);
  if (EntryExists(file.Entry)) throw EUtilityFail("NewFile already exists");
  TFd fd(OpenGuarded(file, TGuardedOpen::Create, 0644));
  if (fd.Get() < 0) throw EUtilityFail("FileCreate() failed");
  Reply.Success();
}

void TBasicSvcMod::OS_FileVersion(const TRequestView& Request, TReplyWriter& Reply) {
  std::string target = Request.Raw("TargetFile");
  if (target.empty()) throw EUtilityFail("TargetFile parameter null");
  TGuardedPath file = Files(Host()).Guard(target);
  if (!FileExists(file.Entry)) throw EUtilityFail("TargetFile not found");
  // What cannot be read (a named pipe, a device) has no version, as a file
  // without a mark.
  TFd fd(OpenGuarded(file, TGuardedOpen::Read));
  std::string version = fd.Get() >= 0 ? kovel::XmtGetVersionOfFd(fd.Get()) : "";
  Reply.Success();
  Reply.Node("FileVersion", version);
}

}  // namespace castra
