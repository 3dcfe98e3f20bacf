#include "Castra/core/BasicUtility.h"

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
#include "Castra/core/HandlerFrame.h"
#include "Castra/core/KOVELDocCache.h"
#include "Castra/core/MsgBackupMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/core/PathGuard.h"
#include "Castra/core/XmlPayload.h"
#include "kovel/FileVersion.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "kovel/StringLists.h"
#include "platform/text/Cp932.h"

namespace castra {

namespace fs = std::filesystem;

namespace {

// A failure answered with its text; Code "" for FactorialValue.
class EUtilityFail : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Text(const pugi::xml_document& Request, const char* Element) {
  return kovel::GetPathText(Request, std::string("Request/") + Element);
}

// A whole number in [Min, Max] as the conversion reads it; anything else
// raises the conversion's own message.
int64_t ToInteger(const std::string& Raw, int64_t Min, int64_t Max) {
  std::string t = kovel::XmtTrim(Raw);
  bool ok = !t.empty();
  size_t i = 0;
  bool negative = false;
  if (ok && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    i = 1;
    ok = t.size() > 1;
  }
  // Accumulated as a negative number, which reaches the lowest value too.
  int64_t value = 0;
  for (; ok && i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') {
      ok = false;
      break;
    }
    int digit = t[i] - '0';
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
      ok = false;
      break;
    }
    value = value * 10 - digit;
  }
  if (ok && !negative) {
    if (value == std::numeric_limits<int64_t>::min()) ok = false;
    value = -value;
  }
  if (!ok || value < Min || value > Max) {
    throw EUtilityFail("'" + Raw + "' is not a valid integer value");
  }
  return value;
}

void Succeed(kovel::Lines& Reply) { kovel::SetReplyResult(Reply, "Success", "", ""); }

// Runs Body and turns any failure into a "Fail" reply with Code.
template <typename F>
bool Answer(pugi::xml_document& Request, kovel::Lines& Reply, const char* Code, F Body) {
  return RunHandler(Request, Reply, Code, Body);
}

const TConfigMod& Config() {
  if (NVAppService == nullptr || NVAppService->ConfigValue == nullptr) {
    throw EUtilityFail("service is not running");
  }
  return *NVAppService->ConfigValue;
}

// ---------------------------------------------------------------- tests

bool WaitReply(TBasicSvcMod& Basic, pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    std::string raw = Text(Request, "WaitTime");
    int64_t seconds = ToInteger(raw, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
    if (seconds < 0 || seconds > MaxWaitReplySeconds) {
      throw EUtilityFail("WaitTime out of range (0 to " + std::to_string(MaxWaitReplySeconds) + ")");
    }
    // Sleeps in short steps, so that a stopping server is not held up.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (!Basic.Online() || NVAppService == nullptr || !NVAppService->ServerOnlineFlag) {
        throw EUtilityFail("WaitReply interrupted: the server is stopping");
      }
      auto left = until - std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          left, std::chrono::milliseconds(100)));
    }
    Succeed(Reply);
  });
}

// EchoDocument and EchoList: the request's element of that name under
// Message comes back as the payload (an empty one when it is missing).
bool Echo(const char* Element, pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    Succeed(Reply);
    kovel::Lines block;
    pugi::xml_node node = kovel::FindPath(Request, Element);
    if (node) {
      ElementPayloadLines(node, 1, block);
    } else {
      block.push_back(std::string("  <") + Element + "></" + Element + ">");
    }
    kovel::AppendXMLList(block, Reply);
  });
}

bool FactorialValue(pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "", [&] {
    int64_t n = ToInteger(Text(Request, "Value"), std::numeric_limits<int64_t>::min(),
                          std::numeric_limits<int64_t>::max());
    if (n < 0 || n > MaxFactorialValue) {
      throw EUtilityFail("Value out of range (0 to " + std::to_string(MaxFactorialValue) + ")");
    }
    if (n == 0) {
      Succeed(Reply);
      kovel::AddReplyNode("Value", "1", Reply);
      return;
    }
    kovel::Lines req, sub;
    kovel::BuildCmdSkel("Basic", "FactorialValue", req, false);
    kovel::AddRequestNode("Value", std::to_string(n - 1), req);
    kovel::AddRequestNode("MessageBackup", Text(Request, "MessageBackup"), req);
    std::string usedDB, errorText;
    bool ok = kovel::PerformKOVELCmdEx(nullptr, "localhost", Config().PortNumber, req, sub, usedDB,
                                       errorText, true, NVAppService->Svr);
    int64_t below = 0;
    if (ok) {
      try {
        below = ToInteger(kovel::GetReplyNode("Value", sub), std::numeric_limits<int64_t>::min(),
                          std::numeric_limits<int64_t>::max());
      } catch (const std::exception& e) {
        ok = false;
        errorText = e.what();
      }
    }
    if (!ok) {
      SvcLogMsg("BASIC", "FactorialValue:*EXCEPTION* " + kovel::XmtReplaceXMLText(errorText, false));
      throw EUtilityFail("FactorialValue command failed");
    }
    // 64-bit signed product that wraps around, as the command promises.
    uint64_t product = static_cast<uint64_t>(n) * static_cast<uint64_t>(below);
    Succeed(Reply);
    kovel::AddReplyNode("Value", std::to_string(static_cast<int64_t>(product)), Reply);
  });
}

// ---------------------------------------------------------- small ones

bool EncodeString(pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    // Peers encode the CP932 form of a text; so does the server.
    std::string encoded;
    if (!kovel::NVEncodeString(platform::Utf8ToCp932(Text(Request, "PlainText")), encoded)) {
      throw EUtilityFail("encode failed");
    }
    Succeed(Reply);
    kovel::AddReplyNode("EncodeText", encoded, Reply);
  });
}

bool LogMessage(pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    SvcLogMsg("BASIC", Text(Request, "MessageText"), 0);
    Succeed(Reply);
  });
}

std::shared_ptr<TKOVELDocCache> ActiveCache(TBasicSvcMod& Basic) {
  std::shared_ptr<TKOVELDocCache> cache = Basic.DocCache();
  if (cache == nullptr || !cache->Enabled()) throw EUtilityFail("KOVELDocCache not active");
  return cache;
}

bool DocCacheDump(TBasicSvcMod& Basic, pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    ActiveCache(Basic)->DC_Dump();
    Succeed(Reply);
  });
}

bool DocCacheReset(TBasicSvcMod& Basic, pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    ActiveCache(Basic)->DC_Reset();
    Succeed(Reply);
  });
}

bool AutoBackupMode(pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    TMsgBackupMod* backup = NVAppService != nullptr ? NVAppService->MsgBackupMod : nullptr;
    if (backup == nullptr) throw EUtilityFail("message backup is not available");
    std::string flag = Text(Request, "Flag");
    if (!flag.empty()) {
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(flag[0])));
      backup->SetAutoBackup(c == 'Y' || c == 'T');
    }
    Succeed(Reply);
    kovel::AddReplyNode("Flag", backup->AutoBackup() ? "True" : "False", Reply);
  });
}

// ------------------------------------------------------- file commands

void RequireFileOperation() {
  if (!Config().Basic_AllowFileOperation) throw EUtilityFail("file operation is prohibited");
}

TGuardedPath Guard(const std::string& Path, bool AllowFolderItself = false) {
  return GuardPath(Config().ConfigFolderName, Path, AllowFolderItself);
}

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

bool SelectFiles(pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    RequireFileOperation();
    std::string folder = Text(Request, "Folder");
    TGuardedPath where = Guard(folder, true);
    kovel::Lines block = {"  <List>", "    <Records>"};
    struct DirCloser {
      void operator()(DIR* d) const { closedir(d); }
    };
    // A folder that does not exist (or is no folder) lists nothing.
    std::unique_ptr<DIR, DirCloser> dir(opendir(where.Canonical.c_str()));
    if (dir) {
      while (dirent* e = readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string name = XmlEscape(kovel::XmtReplaceXMLText(e->d_name, true));
        if (S_ISDIR(st.st_mode)) {
          block.push_back("      <FileName folder=\"yes\">" + name + "</FileName>");
        } else {
          block.push_back("      <FileName folder=\"no\" size=\"" + std::to_string(st.st_size) +
                          "\">" + name + "</FileName>");
        }
      }
    }
    block.push_back("    </Records>");
    block.push_back("  </List>");
    Succeed(Reply);
    kovel::AddReplyNode("Folder", folder, Reply);
    kovel::AppendXMLList(block, Reply);
  });
}

bool OS_FileDelete(pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    RequireFileOperation();
    std::string source = Text(Request, "Source");
    if (source.empty()) throw EUtilityFail("source filename is null");
    TGuardedPath src = Guard(source);
    if (!FileExists(src.Entry)) throw EUtilityFail("source not found");
    // unlink removes a link itself, never what it points at.
    if (unlink(src.Entry.c_str()) != 0) throw EUtilityFail("file delete error. file = " + source);
    Succeed(Reply);
  });
}

// The common checks of FileRename and FileCopy.
void CheckSourceAndDestination(pugi::xml_document& Request, std::string& Source,
                               std::string& Destination, TGuardedPath& Src, TGuardedPath& Dst) {
  RequireFileOperation();
  Source = Text(Request, "Source");
  Destination = Text(Request, "Destination");
  if (Source.empty()) throw EUtilityFail("source filename is null");
  if (Destination.empty()) throw EUtilityFail("destination filename is null");
  Src = Guard(Source);
  Dst = Guard(Destination);
  if (!FileExists(Src.Entry)) throw EUtilityFail("source not found");
  if (EntryExists(Dst.Entry)) throw EUtilityFail("destination file exists");
}

bool OS_FileRename(pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    std::string source, destination;
    TGuardedPath src, dst;
    CheckSourceAndDestination(Request, source, destination, src, dst);
    // Never replaces an entry that appeared since the check.
    int rc = renameat2(AT_FDCWD, src.Entry.c_str(), AT_FDCWD, dst.Entry.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS) && !EntryExists(dst.Entry)) {
      rc = rename(src.Entry.c_str(), dst.Entry.c_str());  // a file system without the flag
    }
    if (rc != 0) throw EUtilityFail("file rename error. file = " + destination);
    Succeed(Reply);
  });
}

// Copies From to a new file To (which must not exist yet, and is never a
// link followed); a failed copy leaves no destination behind.
bool CopyNewFile(const fs::path& From, const fs::path& To) {
  int in = open(From.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  int out = open(To.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) unlink(To.c_str());
  return ok;
}

bool OS_FileCopy(pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    std::string source, destination;
    TGuardedPath src, dst;
    CheckSourceAndDestination(Request, source, destination, src, dst);
    // The source is read where its links lead (inside the folder).
    if (!CopyNewFile(src.Canonical, dst.Entry)) {
      throw EUtilityFail("copy file failed. file = " + destination);
    }
    Succeed(Reply);
  });
}

bool OS_FileTouch(pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    RequireFileOperation();
    std::string name = Text(Request, "NewFile");
    if (name.empty()) throw EUtilityFail("NewFile parameter null");
    TGuardedPath file = Guard(name);
    if (EntryExists(file.Entry)) throw EUtilityFail("NewFile already exists");
    int fd = open(file.Entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw EUtilityFail("FileCreate() failed");
    close(fd);
    Succeed(Reply);
  });
}

bool OS_FileVersion(pugi::xml_document& Request, kovel::Lines& Reply) {
  return Answer(Request, Reply, "ERR01001", [&] {
    std::string target = Text(Request, "TargetFile");
    if (target.empty()) throw EUtilityFail("TargetFile parameter null");
    TGuardedPath file = Guard(target);
    if (!FileExists(file.Entry)) throw EUtilityFail("TargetFile not found");
    std::string version = kovel::XmtGetVersion(file.Canonical.string());
    Succeed(Reply);
    kovel::AddReplyNode("FileVersion", version, Reply);
  });
}

}  // namespace

void RegisterBasicUtility(TBasicSvcMod& Basic) {
  TBasicSvcMod* b = &Basic;
  Basic.RegisterHandler("WaitReply", [b](auto& q, auto& r) { return WaitReply(*b, q, r); });
  Basic.RegisterHandler("EchoDocument", [](auto& q, auto& r) { return Echo("Document", q, r); });
  Basic.RegisterHandler("EchoList", [](auto& q, auto& r) { return Echo("List", q, r); });
  Basic.RegisterHandler("FactorialValue", [](auto& q, auto& r) { return FactorialValue(q, r); });
  Basic.RegisterHandler("EncodeString", [](auto& q, auto& r) { return EncodeString(q, r); });
  Basic.RegisterHandler("LogMessage", [](auto& q, auto& r) { return LogMessage(q, r); });
  Basic.RegisterHandler("DocCacheDump", [b](auto& q, auto& r) { return DocCacheDump(*b, q, r); });
  Basic.RegisterHandler("DocCacheReset", [b](auto& q, auto& r) { return DocCacheReset(*b, q, r); });
  Basic.RegisterHandler("AutoBackupMode", [](auto& q, auto& r) { return AutoBackupMode(q, r); });
  Basic.RegisterHandler("SelectFiles", [](auto& q, auto& r) { return SelectFiles(q, r); });
  Basic.RegisterHandler("OS_FileCopy", [](auto& q, auto& r) { return OS_FileCopy(q, r); });
  Basic.RegisterHandler("OS_FileRename", [](auto& q, auto& r) { return OS_FileRename(q, r); });
  Basic.RegisterHandler("OS_FileDelete", [](auto& q, auto& r) { return OS_FileDelete(q, r); });
  Basic.RegisterHandler("OS_FileTouch", [](auto& q, auto& r) { return OS_FileTouch(q, r); });
  Basic.RegisterHandler("OS_FileVersion", [](auto& q, auto& r) { return OS_FileVersion(q, r); });
}

}  // namespace castra
