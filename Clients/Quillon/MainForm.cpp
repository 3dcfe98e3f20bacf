/*
 * Shows log event datagrams as lines of a read-only memo and moves the oldest to a periodic file
 * when the memo is full. ReadEventPacket collects lines in FIncoming, ShowIncoming hands them on
 * in bounded shares, and AddLines puts them in the memo and gives the overflow to FFile. A timer,
 * or closing the window, finishes the periodic file with what the memo still holds. Apart from
 * this path, a second timer polls the log service for the lamp and its buttons, and FSender
 * carries the request to switch the service's own file.
 */
#include "Clients/Quillon/MainForm.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cstdio>

#include "Clients/NVLogService/LogServiceConfig.h"
#include "Clients/Quillon/EventLine.h"
#include "Clients/Quillon/NetWorkMod.h"
#include "Clients/Quillon/PeriodicLogFile.h"
#include "Clients/common/ClientSeams.h"
#include "Clients/common/IniFile.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/LaterBox.h"
#include "Clients/common/ui/ProgramStart.h"
#include "kovel/AppEventMsg.h"
#include "platform/service/ServiceControl.h"

namespace quillon {

namespace {

using castra::ui::Dialogs;
using castra::ui::TBoxKind;

const QColor Cream(0xFF, 0xFB, 0xF0);
const QColor Silver(0xC0, 0xC0, 0xC0);
constexpr const char* LogServiceName = "NVLogService";

QString Norvane() { return QString::fromStdString(castra::client::ProgramHome()) + QStringLiteral("/Norvane"); }

// The log service's settings file, written with its defaults when missing
// (where this user may). False when it can be neither read nor made.
bool ReadConfig(castra::logservice::TLogServiceConfig& Config) {
  const std::string path = castra::logservice::LogServiceIniPath();
  Config = castra::logservice::ReadLogServiceConfig(path);
  // ReadLogServiceConfig returns defaults for a missing file without saying so, hence this second
  // look at the file itself. If it does not load, Config already holds the defaults written below.
  if (castra::client::TIniFile::Load(path)) return true;
  if (!QDir().mkpath(Norvane())) return false;
  QSaveFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(QStringLiteral("[NVLogService]\r\nReceivePort=%1\r\nRepeatPort=%2\r\nInterval=%3\r\nFolder=%4\r\n"
                         "LogKeepDays=%5\r\n")
              .arg(Config.ReceivePort)
              .arg(Config.RepeatPort)
              .arg(Config.Interval)
              .arg(QString::fromStdString(Config.Folder))
              .arg(Config.LogKeepDays)
              .toUtf8());
  // QSaveFile puts its temporary file in place only here, so no reader meets half a file. A write
  // that failed earlier makes commit return false too.
  return f.commit();
}

QString CannotWrite(const QString& Path, const QString& Error) {
  return QStringLiteral("ファイルを書き込めません。\n") + Path + "\n" + Error;
}

}  // namespace

QString DefaultLogFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Norvane");
}

TConsoleSettings ReadConsoleSettings() {
  TConsoleSettings s;
  s.LogFolder = DefaultLogFolder();
  auto ini = castra::client::TIniFile::Load(Norvane().toStdString() + "/Quillon.ini");
  if (!ini) return s;
  auto port = [&](const char* Key, int Default) {
    long v = ini->ReadInteger("LogConsole", Key, Default);
    return v >= 1 && v <= 65535 ? static_cast<int>(v) : Default;
  };
  s.PortNumber = port("PortNumber", s.PortNumber);
  s.ReceivePort = port("ReceivePort", s.ReceivePort);
  QString folder = QString::fromStdString(ini->ReadString("LogConsole", "LogFolder", ""));
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  if (!folder.isEmpty()) s.LogFolder = folder;
  long interval = ini->ReadInteger("LogConsole", "LogSwitchInterval", s.LogSwitchInterval);
  // The upper limit keeps the timer's milliseconds inside an int: 2000000 * 1000 is 2000000000,
  // below 2147483647. A value outside the range leaves the default.
  if (interval >= 1 && interval <= 2000000) s.LogSwitchInterval = static_cast<int>(interval);
  return s;
}

TMainForm::TMainForm(QWidget* Parent)
    : QMainWindow(Parent),
      FReceiver(new TNetWorkMod(this)),
      FFileBox(new castra::ui::TLaterBox(this)),
      FServiceBox(new castra::ui::TLaterBox(this)) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Quillon ver") + castra::ui::ProgramVersion());
  resize(800, 600);

  auto* bar = addToolBar(QStringLiteral("Tools"));
  bar->setObjectName(QStringLiteral("ToolBar1"));
  bar->setMovable(false);
  auto button = [&](const char* Name, const QString& Text, const QString& Hint, void (TMainForm::*Slot)()) {
    auto* b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(Name));
    b->setText(Text);
    b->setToolTip(Hint);
    connect(b, &QToolButton::clicked, this, Slot);
    bar->addWidget(b);
    return b;
  };
  bar->addSeparator();
  button("ToolButton2", QStringLiteral("終了"), QStringLiteral("プログラムを終了します"), &TMainForm::exit1Click);
  button("ToolButton11", QStringLiteral("フォルダ"), QStringLiteral("ログサービスで保存されたログフォルダを開く"),
         &TMainForm::ToolButton11Click);
  bar->addSeparator();
  button("ToolButton9", QStringLiteral("クリア"), QStringLiteral("表示されているメッセージをクリアします"),
         &TMainForm::Clear1Click);
  button("ToolButton7", QStringLiteral("保存"), QStringLiteral("表示されているメッセージをファイルに書き込みます"),
         &TMainForm::Savelogfile1Click);
  bar->addSeparator();
  ToolButton4 = button("ToolButton4", QStringLiteral("接続"), QStringLiteral("ネットワークを接続します"),
                       &TMainForm::Enable1Click);
  ToolButton4->setEnabled(false);
  ToolButton5 = button("ToolButton5", QStringLiteral("切断"), QStringLiteral("ネットワークを切断します"),
                       &TMainForm::Disable1Click);
  bar->addSeparator();
  ServiceStatusShape = new QLabel(bar);
  ServiceStatusShape->setObjectName(QStringLiteral("ServiceStatusShape"));
  ServiceStatusShape->setFixedSize(22, 22);
  bar->addWidget(ServiceStatusShape);
  // Grey until the first query, which the watch timer makes 2 seconds after its start.
  SetLamp(Qt::gray, QStringLiteral("現在のサービス状態"));
  bar->addSeparator();
  SvcStartToolButton = button("SvcStartToolButton", QStringLiteral("開始"), QStringLiteral("ログサービスを開始します"),
                              &TMainForm::SvcStartToolButtonClick);
  SvcStopToolButton = button("SvcStopToolButton", QStringLiteral("停止"), QStringLiteral("ログサービスを停止します"),
                             &TMainForm::SvcStopToolButtonClick);
  button("ToolButton14", QStringLiteral("切替"), QStringLiteral("ログサービスの出力ファイルを切り替えます"),
         &TMainForm::ToolButton14Click);

  Msgs = new QPlainTextEdit(this);
  Msgs->setObjectName(QStringLiteral("Msgs"));
  Msgs->setReadOnly(true);
  Msgs->setFont(castra::ui::FixedFont());
  Msgs->setLineWrapMode(QPlainTextEdit::NoWrap);
  Msgs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Msgs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Msgs->setUndoRedoEnabled(false);
  setCentralWidget(Msgs);
  SetMemoColour(Cream);

  const std::pair<QKeySequence, void (TMainForm::*)()> keys[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_S), &TMainForm::Savelogfile1Click},
      {QKeySequence(Qt::CTRL | Qt::Key_L), &TMainForm::Clear1Click},
      {QKeySequence(Qt::CTRL | Qt::Key_F), &TMainForm::ToolButton14Click},
      {QKeySequence(Qt::CTRL | Qt::Key_O), &TMainForm::ToolButton11Click},
  };
  for (const auto& [key, slot] : keys) connect(new QShortcut(key, this), &QShortcut::activated, this, slot);

  // Start: the settings, the status bar, the periodic file's timer.
  FSettings = ReadConsoleSettings();
  if (FSettings.LogFolder == DefaultLogFolder() && !QDir(FSettings.LogFolder).exists()) {
    // The per-user default is made, for this user alone; a folder the
    // settings name must be there already.
    QDir().mkpath(FSettings.LogFolder);
    QFile::setPermissions(FSettings.LogFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  statusBar()->showMessage(QStringLiteral("[Port] %1<-%2   [LogSaveFolder] %3   [Interval] %4")
                               .arg(FSettings.PortNumber)
                               .arg(FSettings.ReceivePort)
                               .arg(FSettings.LogFolder)
                               .arg(FSettings.LogSwitchInterval));
  FFile = std::make_unique<TPeriodicLogFile>(FSettings.LogFolder);
  LogFlushTimer = new QTimer(this);
  LogFlushTimer->setObjectName(QStringLiteral("LogFlushTimer"));
  LogFlushTimer->setInterval(FSettings.LogSwitchInterval * 1000);
  connect(LogFlushTimer, &QTimer::timeout, this, &TMainForm::ChangeNewlogfile1Click);
  LogFlushTimer->start();

  castra::logservice::TLogServiceConfig service;
  if (ReadConfig(service)) {
    try {
      // Aimed at the port the service receives on. FSender serves only the request to switch the
      // service's file; when it is null that button does nothing, and receiving does not depend on
      // it.
      FSender = std::make_unique<kovel::TAppEventMsg>(service.ReceivePort, "127.0.0.1");
      FSender->EnableSender();
    } catch (const std::exception&) {
      FSender.reset();
      Dialogs().MessageBox(this, TBoxKind::Stop, QStringLiteral("NVLogServerへの出力用ソケット作成に失敗しました"));
    }
  } else {
    Dialogs().MessageBox(this, TBoxKind::Stop, QStringLiteral("NVLogServerの設定ファイル読み込みに失敗しました"));
  }
  FShowTimer = new QTimer(this);
  FShowTimer->setSingleShot(true);
  connect(FShowTimer, &QTimer::timeout, this, &TMainForm::ShowIncoming);
  // FShowTimer and FFile must exist before datagrams are read: ReadEventPacket starts the timer,
  // and showing the lines may append to the file.
  connect(FReceiver, &TNetWorkMod::Readable, this, &TMainForm::ReadEventPacket);
  // A port that cannot be bound leaves the console not receiving, as a
  // pause does: "接続" tries again.
  ShowReceiving(OpenReceiver());

  FServices = platform::service::OpenServiceControl(castra::client::ProgramHome() + "/services");
  ServiceWatchTimer = new QTimer(this);
  ServiceWatchTimer->setObjectName(QStringLiteral("ServiceWatchTimer"));
  ServiceWatchTimer->setInterval(2000);
  connect(ServiceWatchTimer, &QTimer::timeout, this, &TMainForm::UpdateServiceStatus);
  ServiceWatchTimer->start();
}

TMainForm::~TMainForm() = default;

// Tells the user of a failure but leaves colour and buttons alone. The constructor passes the
// result to ShowReceiving; Enable1Click just returns on false, as the window already shows the
// closed state.
bool TMainForm::OpenReceiver() {
  const QString error = FReceiver->Open(FSettings.PortNumber);
  if (error.isEmpty()) return true;
  Dialogs().MessageBox(this, TBoxKind::Stop, error);
  return false;
}

bool TMainForm::Receiving() const { return FReceiver->IsOpen(); }

std::uint64_t TMainForm::ReceivedCount() const { return FReceiver->Received(); }

std::uint64_t TMainForm::MissedCount() const { return FReceiver->Missed(); }

void TMainForm::ReadEventPacket() {
  // One bounded batch per turn of the event loop: the socket notifier fires
  // again while datagrams wait, and keys and painting come in between. The
  // memo takes what was read a few times a second, so that the window
  // paints for many lines at once.
  FReceiver->ReadBatch(ReadBatchLines, FIncoming);
  // Bounds the backlog: with MaxIncomingLines waiting, reading pauses, and ShowIncoming resumes it
  // once fewer are left.
  if (FIncoming.size() >= MaxIncomingLines) FReceiver->SetPaused(true);
  ScheduleShow();
}

// Limits how often the memo is painted. A timer already running is left alone, so a steady stream
// cannot keep pushing the display back. With a ShowIntervalMs of 200, a line read 50 ms after the
// last show waits 150 ms; one read 500 ms after it, or the very first, waits 0.
void TMainForm::ScheduleShow() {
  if (FShowTimer->isActive()) return;
  const qint64 since = FLastShown.isValid() ? FLastShown.elapsed() : ShowIntervalMs;
  FShowTimer->start(static_cast<int>(std::max<qint64>(0, ShowIntervalMs - since)));
}

void TMainForm::ShowIncoming() {
  FShowTimer->stop();
  FLastShown.start();
  QStringList lines;
  if (FIncoming.size() <= MaxShowLines) {
    lines.swap(FIncoming);
  } else {
    // A bounded share per turn; the rest follows at once, after whatever
    // else waits in the event loop.
    lines = FIncoming.mid(0, MaxShowLines);
    FIncoming.remove(0, MaxShowLines);
    FShowTimer->start(0);
  }
  AddLines(std::move(lines));
  if (FIncoming.size() < MaxIncomingLines) FReceiver->SetPaused(false);
}

void TMainForm::ShowAllIncoming() {
  // Runs at least once, so that waiting notes are shown even when no line came in. The last pass
  // also stops the timer an earlier partial pass started.
  do {
    ShowIncoming();
  } while (!FIncoming.isEmpty());
}

void TMainForm::AddDatagram(const QByteArray& Datagram) {
  FIncoming << FormatEventLine(Datagram);
  ShowAllIncoming();
}

// Takes effect at the next AddLines; nothing is trimmed here. The minimum of 1 means the newest
// line stays in the memo whatever is asked for.
void TMainForm::SetMemoLineCap(int Lines) { FMemoCap = std::max(Lines, 1); }

// An empty document still has one block, so blockCount alone would give 1 for a cleared memo.
int TMainForm::MemoCount() const { return Msgs->document()->isEmpty() ? 0 : Msgs->blockCount(); }

void TMainForm::AddLines(QStringList Lines) {
  // Notes go ahead of this batch, in the order they were made, and count against the cap like
  // event lines.
  if (!FNotes.isEmpty()) {
    Lines = FNotes + Lines;
    FNotes.clear();
  }
  if (Lines.isEmpty()) return;
  // The shown lines hold no line breaks, so each is one block of the memo.
  const int shown = MemoCount();
  if (shown + Lines.size() > FMemoCap) {
    // The oldest slice, a tenth of the memo or what this batch needs, goes
    // to the periodic file and leaves the memo: in slices, because each
    // removal costs a pass over the memo's text.
    const qsizetype total = shown + Lines.size();
    // With a cap of 1000, 990 lines shown and 50 new, the total is 1040 and give is 100 (a tenth
    // of the cap, more than the 40 over): all 100 leave the memo, which ends at 940. With 1500 new
    // lines the total is 2490 and give is 1490: the 990 shown and the first 500 new ones, which
    // never reach the memo, so 1000 remain.
    const qsizetype give = std::min(total, std::max<qsizetype>(total - FMemoCap, FMemoCap / 10));
    const int fromMemo = static_cast<int>(std::min<qsizetype>(give, shown));
    const qsizetype fromNew = give - fromMemo;
    QStringList givenUp;
    givenUp.reserve(give);
    for (QTextBlock b = Msgs->document()->begin(); givenUp.size() < fromMemo; b = b.next()) givenUp << b.text();
    givenUp += Lines.mid(0, fromNew);
    // Handed over before the memo is cut, oldest first. If the file cannot take them they are
    // removed all the same, so the memo keeps to its cap.
    KeepGivenUpLines(givenUp);
    RemoveOldestLines(fromMemo);
    Lines.remove(0, fromNew);
  }
  if (!Lines.isEmpty()) Msgs->appendPlainText(Lines.join(QLatin1Char('\n')));
  // A note made just now follows at the next turn.
  if (!FNotes.isEmpty()) ScheduleShow();
}

void TMainForm::RemoveOldestLines(int Count) {
  if (Count <= 0) return;
  // When every line goes there is no block numbered Count to select up to, so the memo is cleared
  // as a whole.
  if (Count >= MemoCount()) {
    Msgs->clear();
    return;
  }
  // By position, not by moving a block at a time, which would lay out
  // every line it passes.
  QTextDocument* doc = Msgs->document();
  QTextCursor cursor(doc);
  // Block number Count is the first line that stays. The selection from position 0 to its start
  // takes the Count lines before it, line breaks included.
  cursor.setPosition(doc->findBlockByNumber(Count).position(), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  // Without undo the document frees the removed text here.
  doc->setUndoRedoEnabled(false);
}

// Append returns an empty text on success. On failure the lines are counted twice: FDropped keeps
// the running total, FDroppedRun only what this spell of failures lost. The first failure of a
// spell makes the note and posts the box; later ones just count until a write succeeds and
// EndWriteFailure closes the spell.
void TMainForm::KeepGivenUpLines(const QStringList& Lines) {
  const QString error = FFile->Append(Lines);
  if (error.isEmpty()) {
    EndWriteFailure();
    return;
  }
  FDropped += static_cast<std::uint64_t>(Lines.size());
  FDroppedRun += static_cast<std::uint64_t>(Lines.size());
  if (FWriteFailing) return;
  FWriteFailing = true;
  const QString text = CannotWrite(FSettings.LogFolder, error);
  AddNote(QStringLiteral("ログファイルを書き込めません (%1: %2)。書き込めるようになるまで、画面に収まらない古い行は破棄されます")
              .arg(FSettings.LogFolder, error));
  FFileBox->Post(TBoxKind::Stop, text);
}

// Called after each successful write, and does nothing unless a failure was pending. The count
// goes into the note before it is reset, so the next spell starts from 0.
void TMainForm::EndWriteFailure() {
  if (!FWriteFailing) return;
  FWriteFailing = false;
  AddNote(QStringLiteral("ログファイルに書き込めるようになりました。書き込めずに破棄した行: %1 行").arg(FDroppedRun));
  FDroppedRun = 0;
  ScheduleShow();
}

// Queues the note instead of writing to the memo, because AddLines may be at work when a write
// fails. The caller must see that a show follows.
void TMainForm::AddNote(const QString& Text) {
  FNotes << ConsoleNote(Text);
  std::fprintf(stderr, "Quillon: %s\n", Text.toUtf8().constData());
}

QStringList TMainForm::MemoLines() const {
  QStringList lines;
  if (Msgs->document()->isEmpty()) return lines;
  for (QTextBlock b = Msgs->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}

void TMainForm::ChangeNewlogfile1Click() {
  // The timer's tick: a failure's box opens after it (one at a time, the
  // timer's next ticks meanwhile post none).
  const QString failure = FinishPeriodicFile();
  if (!failure.isEmpty()) FFileBox->Post(TBoxKind::Stop, failure);
}

QString TMainForm::FinishPeriodicFile() {
  ShowAllIncoming();  // every line read so far
  // With the folder gone the memo keeps its lines and no error is returned, so the timer's tick
  // opens no box; the next tick looks again.
  if (!QDir(FSettings.LogFolder).exists()) return QString();
  const QString name = PeriodicLogFileName(QDateTime::currentDateTime());
  const QString error = FFile->Finish(name, MemoLines());
  if (!error.isEmpty()) return CannotWrite(FSettings.LogFolder + QLatin1Char('/') + name, error);
  // Cleared only after the file is finished: on an error the lines stay on screen for the next
  // try. EndWriteFailure comes after it, so its note opens the new memo.
  Msgs->clear();
  EndWriteFailure();
  return QString();
}

void TMainForm::exit1Click() { close(); }

void TMainForm::closeEvent(QCloseEvent* Event) {
  // Closing by any means keeps the lines in the periodic file.
  if (!FClosing) {
    // Set before any box can open, so a second close event meanwhile skips this block and writes
    // no second file. A failed write is told, but the window closes anyway.
    FClosing = true;
    const QString failure = FinishPeriodicFile();
    if (!failure.isEmpty()) Dialogs().MessageBox(this, TBoxKind::Stop, failure);
    if (FSender) {
      try {
        FSender->DisableSender();
      } catch (const std::exception&) {
      }
      FSender.reset();
    }
  }
  Event->accept();
}

void TMainForm::Clear1Click() {
  // Lines cleared here do not reach the periodic file, unlike those AddLines gives up.
  if (Dialogs().MessageBox(this, TBoxKind::WarningConfirm, QStringLiteral("画面上のメッセージをクリアします。続けますか?")) ==
      castra::ui::TAnswer::Ok)
    Msgs->clear();
}

void TMainForm::Savelogfile1Click() {
  castra::ui::TFileDialogSpec spec;
  spec.Filter = QStringLiteral("ﾛｸﾞﾌｧｲﾙ (*.log)|*.log|全てのﾌｧｲﾙ (*.*)|*.*");
  spec.DefaultExtension = QStringLiteral("log");
  const QString path = Dialogs().SaveFileName(this, spec);
  if (path.isEmpty()) return;
  // Saves what the memo holds once the dialog has returned. Lines already moved to the periodic
  // file are not in it, and the memo is left as it is.
  const QString error = WriteLines(path, MemoLines());
  if (!error.isEmpty())
    Dialogs().MessageBox(this, TBoxKind::Stop, QStringLiteral("ファイルを保存できません。\n") + path + "\n" + error);
}

void TMainForm::SetMemoColour(const QColor& Colour) {
  QPalette p = Msgs->palette();
  p.setColor(QPalette::Base, Colour);
  Msgs->setPalette(p);
}

void TMainForm::ShowReceiving(bool Receiving) {
  SetMemoColour(Receiving ? Cream : Silver);
  ToolButton4->setEnabled(!Receiving);
  ToolButton5->setEnabled(Receiving);
}

void TMainForm::Disable1Click() {
  // Closed first, so that nothing new is read while the lines already taken from the socket are
  // shown.
  FReceiver->Close();
  ShowAllIncoming();
  ShowReceiving(false);
}

void TMainForm::Enable1Click() {
  if (!FReceiver->IsOpen() && !OpenReceiver()) return;
  ShowReceiving(true);
}

void TMainForm::ToolButton11Click() {
  const std::string path = castra::logservice::LogServiceIniPath();
  // Checked separately because ReadLogServiceConfig would answer a missing file with the default
  // folder. The folder opened is the service's, not the console's own FSettings.LogFolder.
  if (!QFile::exists(QString::fromStdString(path))) {
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("ログサービス設定ファイルがありません"));
    return;
  }
  const QString folder = QString::fromStdString(castra::logservice::ReadLogServiceConfig(path).Folder);
  if (!QDir().mkpath(folder)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void TMainForm::ToolButton14Click() {
  if (!FSender) return;  // without a sender there is nobody to ask
  try {
    // The service starts a new file when a datagram's text field is exactly this. It writes the
    // request as a line of the old file before switching, and repeats it to its repeat port like
    // other datagrams. No reply is awaited.
    FSender->LogMsg("$FLUSHLOG$", "LogConsole", 0, 0);
  } catch (const std::exception& e) {
    Dialogs().MessageBox(this, TBoxKind::Stop, QString::fromUtf8(e.what()));
  }
}

void TMainForm::SetLamp(const QColor& Colour, const QString& Hint) {
  FLampColour = Colour;
  ServiceStatusShape->setToolTip(Hint);
  ServiceStatusShape->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #404040; border-radius: 5px;")
                                        .arg(Colour.name()));
}

QString TMainForm::LampHint() const { return ServiceStatusShape->toolTip(); }

void TMainForm::ServiceFailed(const QString& Text) {
  // From the watch timer's tick, which stays stopped: the box opens after
  // it, and the window closes once the box is closed.
  ServiceWatchTimer->stop();
  FServiceBox->Post(TBoxKind::Warning,
                    QStringLiteral("ログサービスの状態を取得できませんでした。\n") + Text +
                        QStringLiteral("\nサービスの操作には castra-admin グループへの所属が必要です。"
                                       "   ログコンソールプログラムを終了します。"),
                    [this](castra::ui::TAnswer) { close(); });
}

// The former object is destroyed here. The new one must not be null, since the watch timer and
// both service buttons use it unchecked.
void TMainForm::SetServiceControl(std::unique_ptr<platform::service::TServiceControl> Services) {
  FServices = std::move(Services);
}

void TMainForm::UpdateServiceStatus() {
  int state = 0;
  try {
    state = FServices->Query(LogServiceName);
  } catch (const std::exception& e) {
    ServiceFailed(QString::fromUtf8(e.what()));
    return;
  }
  using namespace platform::service;
  switch (state) {
    case ServiceStopped:
      SetLamp(Qt::yellow, QStringLiteral("ログサービス停止中"));
      SvcStartToolButton->setEnabled(true);
      SvcStopToolButton->setEnabled(false);
      break;
    case ServiceStartPending:
    case ServiceStopPending:
      // The buttons keep their last state while the service is changing. A click in that time does
      // nothing, because ControlService finds neither the stopped nor the running state.
      SetLamp(Qt::yellow, QStringLiteral("ログサービスペンディング中"));
      break;
    case ServiceRunning:
      SetLamp(Qt::blue, QStringLiteral("ログサービス実行中"));
      SvcStartToolButton->setEnabled(false);
      SvcStopToolButton->setEnabled(true);
      break;
    default:
      SetLamp(Qt::red, QStringLiteral("ログサービスがインストールされていません"));
      break;
  }
}

void TMainForm::ControlService(int FromState, bool Start) {
  try {
    // Asked afresh, because the lamp and buttons may be as old as the last 2-second tick. A
    // service that has left FromState meanwhile is not touched. Unlike a failed watch query, an
    // error here shows a box and the console goes on; the lamp follows at the next tick.
    if (FServices->Query(LogServiceName) != FromState) return;
    if (Start)
      FServices->Start(LogServiceName);
    else
      FServices->Stop(LogServiceName);
  } catch (const std::exception& e) {
    Dialogs().MessageBox(this, TBoxKind::Stop,
                         QString::fromUtf8(e.what()) +
                             QStringLiteral("\nログサービスの開始と停止には castra-admin グループへの所属が必要です。"));
  }
}

void TMainForm::SvcStartToolButtonClick() { ControlService(platform::service::ServiceStopped, true); }

void TMainForm::SvcStopToolButtonClick() { ControlService(platform::service::ServiceRunning, false); }

}  // namespace quillon
