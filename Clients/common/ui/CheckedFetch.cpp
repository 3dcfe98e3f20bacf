#include "Clients/common/ui/CheckedFetch.h"

#include <optional>

#include "Clients/common/ui/FetchWindow.h"

namespace castra::ui {

namespace {

using castra::client::TCheckedProgram;
using castra::client::TFetchOutcome;
using castra::client::TFetchResult;
using castra::client::TRefusal;

TCheckedFetch Refused(TRefusal Why, const castra::client::TToolSource& Source, const std::string& Reason) {
  TCheckedFetch out;
  out.Status = TCheckedFetch::TStatus::Refused;
  out.Reason = Reason;
  out.BoxText = QString::fromStdString(
      castra::client::SignatureRefusalText(Why, Source.LocalFile, Source.PublicKeyPath, Reason));
  return out;
}

// What a fetch that did not put a good copy in place comes to; nothing
// when it did.
std::optional<TCheckedFetch> Failed(const TFetchOutcome& Got, const castra::client::TToolSource& Source,
                                    TRefusal Mismatch) {
  TCheckedFetch out;
  switch (Got.Result) {
    case TFetchResult::Current:
    case TFetchResult::Downloaded:
      return std::nullopt;
    case TFetchResult::Cancelled:
      out.Status = TCheckedFetch::TStatus::Cancelled;
      return out;
    case TFetchResult::DownloadFailed:
      out.Status = TCheckedFetch::TStatus::DownloadFailed;
      out.Code = Got.Code;
      return out;
    case TFetchResult::NoSignature:
      return Refused(TRefusal::NoSignature, Source, "the server has no " + Source.ServerFile + ".sig");
    case TFetchResult::SignatureRefused:
      return Refused(castra::client::RefusalOf(Got.Check, Mismatch), Source, Got.Check.Reason);
  }
  return out;
}

}  // namespace

TCheckedFetch FetchChecked(QWidget* Parent, const QString& Name, castra::client::TToolSource Source,
                           const QString& Sentence) {
  for (const bool fresh : {false, true}) {
    Source.Force = fresh;
    castra::client::TToolFetcher fetcher(Source);
    TFetchWindow window(Name, Parent);
    const TFetchOutcome got = window.Fetch(fetcher, Sentence);
    // A download refused now is refused; after a failed check of the
    // copy here, it is the fresh copy that fails too.
    if (auto failed = Failed(got, Source, fresh ? TRefusal::StillFails : TRefusal::Mismatch)) return std::move(*failed);
    auto program = std::make_unique<TCheckedProgram>(
        TCheckedProgram::Open(Source.LocalFile, Source.PublicKeyPath, Source.AllowUnsigned));
    if (program->Ok()) {
      TCheckedFetch out;
      out.Status = TCheckedFetch::TStatus::Ready;
      out.Program = std::move(program);
      return out;
    }
    const castra::client::TSignatureCheck& check = program->Check();
    // No key here: fetching again cannot help.
    if (check.Status == castra::client::TSignatureStatus::NoPublicKey)
      return Refused(TRefusal::NoPublicKey, Source, check.Reason);
    // A file that cannot be opened or copied had no signature checked.
    if (fresh) {
      const bool unread = check.Status == castra::client::TSignatureStatus::NoFile;
      return Refused(unread ? TRefusal::Unreadable : TRefusal::StillFails, Source, check.Reason);
    }
  }
  return {};
}

}  // namespace castra::ui
