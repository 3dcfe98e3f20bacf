// Refreshing a signed program from the server, as the launcher does for the
// tool bar client and the tool bar for its tools.
//
// The local copy stays when its version mark equals the server file's
// (BASIC FileVersion) and no fresh copy is asked for (Force); otherwise the program and its signature come down
// ("GTE:") into temporary files beside the local copy, and the program is
// put in place only when its signature holds (InstallDownloadedTool). A
// failed, cancelled or refused download leaves the old copy as it was and
// no unchecked file executable.
//
// Run() works on the calling thread; Received() and Abort() may be called
// from another (the progress window's). Abort() ends every exchange of the
// run, the version check included.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Clients/common/ToolSignature.h"
#include "kovel/KOVELCancel.h"

namespace castra::client {

// This user's folder of downloaded programs and their settings,
// $XDG_DATA_HOME/Norvane (default ~/.local/share/Norvane), made when
// missing and kept at mode 0700. Raises std::runtime_error when it cannot
// be made or is not this user's folder.
std::string UserDownloadFolder();

struct TToolSource {
  std::string ServerFile;  // the program's path on the server
  std::string LocalFile;   // where it lives here
  std::string Host;
  int Port = 0;
  std::string PublicKeyPath;
  bool AllowUnsigned = false;  // the user's opt-out: no signature asked
  bool Force = false;          // fetch even a copy that has the server's version
};

enum class TFetchResult {
  Current,           // the local copy has the server's version: nothing came
  Downloaded,        // a new copy is in place
  DownloadFailed,    // the program or its signature did not come (Code)
  NoSignature,       // the program came, but the server refused its signature
  SignatureRefused,  // it came but its signature does not hold (Check)
  // The user stopped it, or (ui/FetchWindow.h) another wait of the program
  // ran so nothing was asked: as a Cancelled flow of the kit
  // (FlowOutcome.h), it says nothing and nothing is fetched again.
  Cancelled,
};

// What a refresh came to. A download is a read: it changes nothing on the
// server, so none of its ends "may have run" and a transfer without a
// reply is a plain DownloadFailed. It keeps an outcome of its own beside
// the kit's flow outcome for what a flow has no words for: the copy here
// current or replaced, the transfer's result code, the signature's check.
struct TFetchOutcome {
  TFetchResult Result = TFetchResult::DownloadFailed;
  int Code = 0;          // the transfer's result code of a failed download
  TSignatureCheck Check;
  bool Ok() const { return Result == TFetchResult::Current || Result == TFetchResult::Downloaded; }
};

class TToolFetcher {
 public:
  explicit TToolFetcher(TToolSource Source);
  TToolFetcher(const TToolFetcher&) = delete;
  TToolFetcher& operator=(const TToolFetcher&) = delete;

  TFetchOutcome Run();
  // Bytes of the program received so far (0 before its download starts).
  std::uint64_t Received() const;
  // Ends the exchange in flight; Run() then gives Cancelled.
  void Abort();

 private:
  TFetchOutcome RunSteps();
  // One chunked download into Temp.
  int Fetch(const std::string& ServerFile, const std::string& Temp);

  const TToolSource FSource;
  const std::string FTemp, FTempSig;
  std::atomic<bool> FAborted{false};
  std::atomic<bool> FDownloading{false};
  // Every protocol client of Run() is made under it, so Abort() reaches
  // the one in flight and any later one.
  kovel::TKOVELCancel FCancel;
};

}  // namespace castra::client
