#include "Clients/common/ui/ProgramStart.h"

#include <QApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

#include <exception>

#include "Clients/common/ClientSeams.h"
#include "Clients/common/ServerLink.h"
#include "Clients/common/ui/SingleInstance.h"
#include "kovel/AppEventMsg.h"
#include "kovel/EventLog.h"
#include "kovel/FileVersion.h"
#include "kovel/SecretSettings.h"

namespace castra::ui {

namespace {

TClientProgram* g_current = nullptr;

// Qt 6 asks for the file type names of its file dialogs ("Folder",
// "Drive") under a context of their own, which the catalogue of this Qt
// release does not carry yet; it holds them under the file dialog's.
class TFileTypeNames : public QTranslator {
 public:
  explicit TFileTypeNames(const QTranslator& Catalogue) : FCatalogue(Catalogue) {}
  QString translate(const char* Context, const char* Source, const char* Disambiguation, int N) const override {
    if (qstrcmp(Context, "QAbstractFileIconProvider") != 0) return QString();
    return FCatalogue.translate("QFileDialog", Source, Disambiguation, N);
  }
  bool isEmpty() const override { return false; }

 private:
  const QTranslator& FCatalogue;
};

QFont NamedFont(const char* Family, QFont::StyleHint Hint) {
  QFont f;
  f.setFamilies({QString::fromUtf8(Family)});
  f.setStyleHint(Hint);
  f.setPointSize(UiFontPointSize);
  return f;
}

}  // namespace

QString DateTimeText(const QDateTime& When) {
  return When.toString(QStringLiteral("%1 %2").arg(DateFormat, TimeFormat));
}

QFont UiFont() { return NamedFont(UiFontFamily, QFont::SansSerif); }

QFont FixedFont() {
  QFont f = NamedFont(FixedFontFamily, QFont::Monospace);
  f.setFixedPitch(true);
  return f;
}

QString ProgramVersion() {
  return QString::fromStdString(kovel::XmtGetVersion("/proc/self/exe"));
}

QString VersionCaption(const QString& Head) { return Head + ProgramVersion() + QStringLiteral(")"); }

TClientProgram::TClientProgram(TProgramInfo Info) : FInfo(std::move(Info)) { g_current = this; }

TClientProgram::~TClientProgram() {
  // The catalogue's users go first.
  while (!FTranslators.empty()) FTranslators.pop_back();
  if (FLocaleBefore) QLocale::setDefault(*FLocaleBefore);
  castra::client::SetServerLinkModule("");
  if (FSender) {
    kovel::SetEventLogSender(nullptr);
    try {
      FSender->DisableSender();
      FSender->FinishWinSock();
    } catch (const std::exception&) {
      // Nothing is left to tell at the end.
    }
  }
  if (g_current == this) g_current = nullptr;
}

TClientProgram* TClientProgram::Current() { return g_current; }

std::string TClientProgram::LogName() const {
  return FInfo.Module.empty() ? FInfo.Title.toStdString() : FInfo.Module;
}

void TClientProgram::LoadQtTranslations() {
  // The interface speaks Japanese whatever the locale says, so the
  // catalogue is named, not chosen by the locale.
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QString::fromLatin1(QtCatalogue), folder) ||
      !QCoreApplication::installTranslator(translator.get())) {
    kovel::LogWarning(LogName(), "ProgramStart",
                      std::string("Qt translation not installed: ") + QtCatalogue + " in " + folder.toStdString() +
                          " (qt6-translations-l10n)");
    return;
  }
  auto names = std::make_unique<TFileTypeNames>(*translator);
  QCoreApplication::installTranslator(names.get());
  FTranslators.push_back(std::move(translator));
  FTranslators.push_back(std::move(names));
  // Qt's own texts that follow the locale (the file types of the file
  // dialogs, the calendar's month and day names) in Japanese too.
  FLocaleBefore = std::make_unique<QLocale>();
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
}

bool TClientProgram::Start() {
  // Lines also go to standard error, so a terminal or the journal has them.
  kovel::SetEventLogEcho(true);
  QCoreApplication::setApplicationName(FInfo.Title);
  QApplication::setFont(UiFont());

  const std::string refused = kovel::LoadSecretSettings();
  if (!refused.empty()) {
    kovel::LogError(FInfo.Title.toStdString(), "ProgramStart", refused);
    FStartExitCode = 1;
    return false;
  }

  // The event sender first, so that every line of the start reaches the
  // event log too. A request that reaches no server is logged under the
  // program's name.
  castra::client::SetServerLinkModule(FInfo.Module);
  if (!FInfo.Module.empty()) {
    FSender = std::make_unique<kovel::TAppEventMsg>(castra::client::EventLogPort(), "127.0.0.1");
    try {
      FSender->StartupWinSock();
      FSender->EnableSender();
      kovel::SetEventLogSender(FSender.get());
    } catch (const std::exception& e) {
      // Lines still reach standard error.
      kovel::LogError(FInfo.Module, "ProgramStart", e.what());
      FSender.reset();
    }
  }

  if (FTranslators.empty()) LoadQtTranslations();
  for (const char* family : {UiFontFamily, FixedFontFamily}) {
    if (!QFontDatabase::hasFamily(QString::fromUtf8(family))) {
      kovel::LogWarning(LogName(), "ProgramStart", std::string("font not installed: ") + family);
    }
  }

  if (FInfo.SingleInstance) {
    FInstance = std::make_unique<TSingleInstance>(FInfo.Title);
    const TSingleInstance::TRole role = FInstance->Acquire();
    if (role == TSingleInstance::TRole::Failed) {
      kovel::LogWarning(FInfo.Title.toStdString(), "ProgramStart",
                        "another instance holds the title but does not answer");
    }
    if (role != TSingleInstance::TRole::Primary) {
      FStartExitCode = role == TSingleInstance::TRole::Raised ? 0 : 1;
      return false;
    }
  } else if (FInfo.Reachable) {
    FInstance = std::make_unique<TSingleInstance>(FInfo.Title);
    FInstance->ListenIfFree();
  }

  const std::string cannot = KeepQtThreads();
  if (!cannot.empty()) {
    kovel::LogError(LogName(), "ProgramStart", cannot);
    FStartExitCode = 1;
    return false;
  }
  return true;
}

std::string TClientProgram::KeepQtThreads() const {
  return SettleQtThreads([this](const std::string& Line) { kovel::LogWarning(LogName(), "ProgramStart", Line); });
}

void TClientProgram::SetMainWindow(QWidget* Window) {
  if (FInstance) FInstance->SetWindow(Window);
}

void TClientProgram::Log(std::string_view Text) const {
  if (!FInfo.Module.empty()) kovel::EventLog(Text, FInfo.Module, 0, 0);
}

}  // namespace castra::ui
