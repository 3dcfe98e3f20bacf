// The way from the server's copy of a program to a start: refresh the copy
// here (with the progress window), copy it once into a sealed memory file
// and check its signature there, ready to be started from that very copy
// (TCheckedProgram).
//
// A copy here that fails its check is not refused at once: it is fetched
// anew, and only a fresh copy that fails too is refused. The callers show
// the boxes (their texts for a failed download differ); a refusal comes
// with its box text.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "Clients/common/CheckedProgram.h"
#include "Clients/common/ToolDownload.h"

class QWidget;

namespace castra::ui {

struct TCheckedFetch {
  enum class TStatus {
    Ready,           // Program is copied, checked and may be started
    Cancelled,       // the user cancelled the download, or it did not start (nothing more to say)
    DownloadFailed,  // the program did not come (Code)
    Refused,         // not to be started: BoxText says why
  };
  TStatus Status = TStatus::DownloadFailed;
  int Code = 0;
  std::unique_ptr<castra::client::TCheckedProgram> Program;
  QString BoxText;     // the refusal's box text
  std::string Reason;  // the refusal's reason for the log
};

// Source.Force is ignored: the first try keeps a current copy. Sentence:
// the caller's words for what it could not do, before the kit's box of a
// download for which no thread could be made (TFetchWindow::Fetch).
TCheckedFetch FetchChecked(QWidget* Parent, const QString& Name, castra::client::TToolSource Source,
                           const QString& Sentence);

}  // namespace castra::ui
