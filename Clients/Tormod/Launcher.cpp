#include "Clients/Tormod/Launcher.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <exception>
#include <optional>
#include <stdexcept>


#include "Clients/common/BasicRequests.h"
#include "Clients/common/RemoveAllFiles.h"
#include "Clients/common/ClientSeams.h"
#include "Clients/common/IniFile.h"
#include "Clients/common/ToolDownload.h"
#include "Clients/common/ToolSignature.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/CheckedFetch.h"
#include "Clients/common/ui/RequestRunner.h"

namespace tormod {

namespace {

using castra::ui::Dialogs;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;

constexpr const char* Section = "Client";
constexpr const char* HostKey = "TargetHostName";
// What a missing key reads as: no host has been chosen yet.
constexpr const char* NoHostYet = "Localhost";
const QString HostTitle = QStringLiteral("Hexley ホスト名を入力して下さい");
const QString HostPrompt = QStringLiteral("ホスト名");
const QString StartFailed = QStringLiteral("Farrowの起動に失敗しました");

// The host typed into the input box (Default when it is cancelled); none
// when the result is empty, which ends the program. A host given is stored.
std::optional<std::string> AskHost(const std::string& IniPath, const std::string& Default) {
  QString value = QString::fromStdString(Default);
  Dialogs().InputBox(nullptr, HostTitle, HostPrompt, value);
  value = value.trimmed();
  if (value.isEmpty()) return std::nullopt;
  castra::client::TIniFile::WriteString(IniPath, Section, HostKey, value.toStdString());
  return value.toStdString();
}

// The server's program folder (Folder), asked off the GUI thread through
// the program's runner: its busy box with Cancel comes up while the server
// is silent. Cancelled when the user stopped the search, NotStarted (Why
// saying why) when no thread could be made for it; a failed search raises
// as GetServerExePath does.
castra::ui::TRequestRunner::TOutcome AskServerExePath(const std::string& Host, int Port, std::string& Folder,
                                                      std::string& Why) {
  using castra::ui::TRequestRunner;
  std::exception_ptr failed;
  const auto outcome = TRequestRunner::Of(nullptr).TryRun(
      [&] {
        try {
          Folder = GetServerExePath(Host, Port);
        } catch (...) {
          failed = std::current_exception();
        }
      },
      Why);
  // A stopped exchange fails too: the stop is what counts.
  if (outcome != TRequestRunner::TOutcome::Done) return outcome;
  if (failed) std::rethrow_exception(failed);
  return outcome;
}

}  // namespace

TLaunchKeys KeysAtStart() {
  const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
  return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier)};
}

std::string GetServerExePath(const std::string& Host, int Port) {
  const auto info = castra::client::GetServerInfo({Host, Port});
  if (!info.Ok) throw std::runtime_error("GetServerExePath:*ERROR* GetSeverExePath failed. " + info.Error);
  return info.Value.ProgramFolder;
}

bool StartDetached(const castra::client::TCheckedProgram& Program, const std::string& Folder) {
  const int err = Program.StartDetached({}, {}, Folder);
  if (err != 0) std::cerr << "Tormod: " << Program.Path() << " did not start: " << std::strerror(err) << "\n";
  return err == 0;
}

int RunLauncher(const TLaunchKeys& Keys, const TStartProgram& Start) {
  const int port = castra::client::ServerPort();
  try {
    const std::string folder = castra::client::UserDownloadFolder();
    if (Keys.Shift) {
      const TAnswer a = Dialogs().MessageBox(nullptr, TBoxKind::Choice,
                                             QStringLiteral("ダウンロード済みのファイルを全て消去しますか?"));
      if (a == TAnswer::Yes) castra::client::NVRemoveAllFiles(folder);
      else if (a != TAnswer::No) return 0;
    }
    const std::string ini = folder + "/Farrow.ini";
    const auto settings = castra::client::TIniFile::Load(ini).value_or(castra::client::TIniFile::Parse(""));
    std::optional<std::string> host;
    if (Keys.Ctrl) {
      host = AskHost(ini, "");
    } else {
      const std::string stored = settings.ReadString(Section, HostKey, NoHostYet);
      host = stored == NoHostYet ? AskHost(ini, "localhost") : std::optional<std::string>(stored);
    }
    if (!host) return 0;

    // The server's search: only the user ends it. A failed or stopped
    // search asks whether to change the host, saying which it was.
    std::string serverFolder;
    for (;;) {
      using castra::ui::TRequestRunner;
      QString question = QStringLiteral("Hexley の検索を中止しました。ホスト名を変更しますか?");
      try {
        std::string why;
        const TRequestRunner::TOutcome asked = AskServerExePath(*host, port, serverFolder, why);
        if (asked == TRequestRunner::TOutcome::Done) break;
        // No thread for the search: it never looked, so nothing is said of
        // Hexley; it may be tried again.
        if (asked == TRequestRunner::TOutcome::NotStarted) {
          std::cerr << "Tormod: " << why << "\n";
          question = QStringLiteral("Hexley の検索を開始できませんでした。\n") +
                     (why.empty() ? QString() : QString::fromStdString(why) + QLatin1Char('\n')) +
                     QStringLiteral("ホスト名を変更しますか?");
        }
      } catch (const std::exception&) {
        question = QStringLiteral("Hexley が見つかりません。ホスト名を変更しますか?");
      }
      const TAnswer a = Dialogs().MessageBox(nullptr, TBoxKind::InfoChoice, question);
      if (a == TAnswer::Yes) {
        host = AskHost(ini, *host);
        if (!host) return 0;
      } else if (a != TAnswer::No) {
        return 0;
      }
    }

    const std::string source = serverFolder + "/Farrow";
    const std::string local = folder + "/Farrow";
    const std::string key = castra::client::ToolsKeyPath();
    const bool unsignedOk =
        QString::fromStdString(settings.ReadString(Section, "AllowUnsignedPrograms", "False")).compare(
            QStringLiteral("True"), Qt::CaseInsensitive) == 0;
    if (unsignedOk)
      std::cerr << "Tormod: AllowUnsignedPrograms=True in " << ini << ": Farrow starts without a signature check\n";

    castra::ui::TCheckedFetch got =
        castra::ui::FetchChecked(nullptr, QStringLiteral("Farrow"), {source, local, *host, port, key, unsignedOk},
                                 StartFailed + QStringLiteral("。"));
    switch (got.Status) {
      case castra::ui::TCheckedFetch::TStatus::Cancelled:
        return 0;
      case castra::ui::TCheckedFetch::TStatus::DownloadFailed:
        Dialogs().MessageBox(nullptr, TBoxKind::Error,
                             QStringLiteral("ファイル取得に失敗しました。 ") + QString::fromStdString(source));
        return 1;
      case castra::ui::TCheckedFetch::TStatus::Refused:
        std::cerr << "Tormod: " << local << " refused: " << got.Reason << "\n";
        Dialogs().MessageBox(nullptr, TBoxKind::Stop, got.BoxText);
        return 1;
      case castra::ui::TCheckedFetch::TStatus::Ready:
        break;
    }
    if (!Start(*got.Program, folder)) {
      Dialogs().MessageBox(nullptr, TBoxKind::Error, StartFailed);
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    Dialogs().MessageBox(nullptr, TBoxKind::Error, StartFailed + QStringLiteral("。") + QString::fromStdString(e.what()));
    return 1;
  }
}

}  // namespace tormod
