/*
 * Keeps a local program file in step with the server's copy. TToolFetcher compares the version
 * marks, downloads the program and then its signature into .part files, and hands both to
 * InstallDownloadedTool for the check and the move into place. Run makes the fetcher's cancel
 * current on its thread, so that Abort, called from another one, reaches the exchange in flight;
 * two atomic flags carry the abort and the download state between the threads.
 */
#include "Clients/common/ToolDownload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "Clients/common/BasicRequests.h"
#include "Clients/common/ClientDownload.h"
#include "kovel/FileVersion.h"
#include "kovel/KOVELClient.h"
#include "kovel/KovelTools.h"

namespace castra::client {

namespace {

void MakeFolders(const std::string& Path) {
  std::string part;
  // Starts at 1 to step over the leading slash and runs up to Path.size() so that the last part is
  // made as well. "/a/b" gives "/a" at i = 2 and "/a/b" at i = 4.
  for (std::size_t i = 1; i <= Path.size(); ++i) {
    if (i < Path.size() && Path[i] != '/') continue;
    part = Path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot make " + part + ": " + std::strerror(errno));
  }
}

}  // namespace

std::string UserDownloadFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  // A relative path counts as unset, since it would depend on the working directory.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') throw std::runtime_error("HOME is not set");
    base = std::string(home) + "/.local/share";
  }
  const std::string folder = base + "/Norvane";
  MakeFolders(folder);
  struct stat st{};
  // MakeFolders accepts whatever already has the name, so it is checked here. lstat does not
  // follow a link: a symbolic link is refused even when it points to a folder.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    throw std::runtime_error(folder + " is not a folder of this user");
  // A folder that existed before keeps its old mode through mkdir, so the mode is put right here.
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    throw std::runtime_error("cannot set the mode of " + folder + ": " + std::strerror(errno));
  return folder;
}


TToolFetcher::TToolFetcher(TToolSource Source)
    : FSource(std::move(Source)), FTemp(FSource.LocalFile + ".part"), FTempSig(FSource.LocalFile + ".sig.part") {}

std::uint64_t TToolFetcher::Received() const {
  // Outside the program's download the size is not read: a .part file left by an earlier run would
  // be counted. The value is also back at 0 while the signature is fetched.
  if (!FDownloading) return 0;
  std::error_code ec;
  const auto size = std::filesystem::file_size(FTemp, ec);
  return ec ? 0 : size;
}

void TToolFetcher::Abort() {
  // The flag is set before the cancel, so a Run whose exchange ends because of it finds FAborted
  // set and reports Cancelled, not DownloadFailed.
  FAborted = true;
  FCancel.Cancel();
}

int TToolFetcher::Fetch(const std::string& ServerFile, const std::string& Temp) {
  ::unlink(Temp.c_str());
  // Catches an Abort that came between two exchanges, before another connection is opened.
  if (FAborted) return -1;
  try {
    kovel::TKOVELClient client(FSource.Host, FSource.Port);
    return client.ChunkGetRemoteFile(ServerFile, Temp, false);
  } catch (...) {
    // No connection: told apart from the server's refusal ("NG", -1).
    return kovel::KC_NOTOPEN;
  }
}

TFetchOutcome TToolFetcher::Run() {
  kovel::TKOVELCancelScope scope(FCancel);
  return RunSteps();
}

TFetchOutcome TToolFetcher::RunSteps() {
  TFetchOutcome out;
  // The version check, as NVCheckAndDownLoad makes it: a local copy with
  // the server's mark stays.
  const std::string local = FSource.Force ? std::string() : kovel::XmtGetVersion(FSource.LocalFile);
  // An empty version, as Force gives, skips the question to the server and goes straight to the
  // download.
  if (!local.empty()) {
    const auto server = FileVersion({FSource.Host, FSource.Port}, FSource.ServerFile);
    // A failed version request does not end the run; it goes on to the download as if the versions
    // differed.
    if (server.Ok && server.Value == local) {
      out.Result = TFetchResult::Current;
      return out;
    }
  }
  if (FAborted) {
    out.Result = TFetchResult::Cancelled;
    return out;
  }
  FDownloading = true;
  int rc = Fetch(FSource.ServerFile, FTemp);
  FDownloading = false;
  // The signature is fetched even when the user opted out: a missing one
  // then costs nothing but a failed request.
  const int sigRc = rc == kovel::KC_OK ? Fetch(FSource.ServerFile + ".sig", FTempSig) : rc;
  const bool haveSig = rc == kovel::KC_OK && sigRc == kovel::KC_OK;
  if (FAborted || rc != kovel::KC_OK || (!haveSig && !FSource.AllowUnsigned)) {
    ::unlink(FTemp.c_str());
    ::unlink(FTempSig.c_str());
    out.Code = rc != kovel::KC_OK ? rc : sigRc;
    if (FAborted) out.Result = TFetchResult::Cancelled;
    // The program came and the server refused its signature file: it has
    // none to give, which is not a failed transfer.
    else if (rc == kovel::KC_OK && sigRc == kovel::KC_BADANSWER) out.Result = TFetchResult::NoSignature;
    else out.Result = TFetchResult::DownloadFailed;
    return out;
  }
  out.Check = InstallDownloadedTool(FTemp, FTempSig, FSource.LocalFile, FSource.PublicKeyPath, FSource.AllowUnsigned);
  // Any check that is not Ok ends as SignatureRefused, also when the file could not be moved into
  // place; Check.Status and its reason tell the cases apart.
  out.Result = out.Check.Ok() ? TFetchResult::Downloaded : TFetchResult::SignatureRefused;
  return out;
}

}  // namespace castra::client
