#include "Clients/Farrow/MainForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cstring>

#include "Clients/Farrow/FarrowDialogs.h"
#include "Clients/Farrow/FarrowFlows.h"
#include "Clients/Farrow/HostsEquivDialog.h"
#include "Clients/common/ClientDownload.h"
#include "Clients/common/ClientSeams.h"
#include "Clients/common/IniFile.h"
#include "Clients/common/ToolDownload.h"
#include "Clients/common/ToolSignature.h"
#include "Clients/common/ToolStartup.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/CheckedFetch.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/FlowReport.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/SingleInstance.h"
#include "Clients/common/ui/ToolForm.h"
#include "kovel/KOVELCancel.h"

namespace farrow {

namespace {

using castra::ui::Dialogs;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;

constexpr const char* Section = "Client";
// The tools closed at the end, in this order, and how long each may take.
const char* const ClosedTools[] = {"Vesper", "Cadwin", "Ortley", "Mulgrave", "Pellam"};
constexpr int CloseWaitMs = 5000;
// How long a running tool may take to come forward.
constexpr int RaiseWaitMs = 3000;
constexpr int SessionIntervalMs = 60000;
// The splash's two pauses.
constexpr int SplashPauseMs = 300;

bool AllowUnsigned() {
  auto ini = castra::client::TIniFile::Load(SettingsPath());
  const std::string v = ini ? ini->ReadString(Section, "AllowUnsignedPrograms", "False") : "False";
  return QString::fromStdString(v).compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0;
}

// The buttons of tools a permission decides: the bar shows one only once
// the user's record was read and gives it (the administrator's task where
// AdminOnly, and the flag, where there is one).
struct TFlaggedTool {
  const char* Button;
  const char* Flag;  // nullptr: the administrator's task alone
  bool AdminOnly;
};
const TFlaggedTool FlaggedTools[] = {
    {"CadwinToolBtn", "Cadwin", true},   {"VesperToolBtn", "Vesper", true},
    {"TransferToolBtn", "Transfer", true}, {"OrtleyToolBtn", "Ortley", true},
    {"PellamToolBtn", "Pellam", true},   {"HostsEquivToolButton", nullptr, true},
    {"NotesToolBtn", "Notes", false},    {"FileMgrToolBtn", "FileMgr", false},
    {"BulletinBoardToolBtn", "BulletinBoard", false}, {"ScriptToolBtn", "Mulgrave", false}};

// What the bar says when it could not read the permissions.
const QString NotReadState = QStringLiteral(
    "権限を読み込んでいないため、権限の必要なツールは表示していません。使うには Farrow を起動しなおしてください。");
const QString ReadFailedText = QStringLiteral(
    "ユーザーの権限を読み込めなかったため、権限の必要なツールは表示していません。使うには Farrow を起動しなおしてください。");

}  // namespace

const std::vector<TTool>& Tools() {
  static const std::vector<TTool> tools = {
      {"CadwinToolBtn", "Cadwin", "CadwinToolBtnClick"},   {"VesperToolBtn", "Vesper", "VesperBtnClick"},
      {"OrtleyToolBtn", "Ortley", "OrtleyToolBtnClick"},   {"PellamToolBtn", "Pellam", "PellamToolBtnClick"},
      {"ScriptToolBtn", "Mulgrave", "ScriptToolBtnClick"},
  };
  return tools;
}

std::string SettingsPath() { return castra::client::UserDownloadFolder() + "/Farrow.ini"; }

// The first sentence of a login's failure box.
constexpr const char* LoginFailedText = "ﾕｰｻﾞｰﾛｸﾞｲﾝに失敗しました。";
// What a tool start that failed says first.
constexpr const char* StartFailedText = "アプリケーション起動失敗";

bool RunLogin(TLogin& Login, const std::function<void(QWidget*)>& OnDialog) {
  TLoginDialog dialog;
  if (OnDialog) OnDialog(&dialog);
  std::string host = "localhost";
  try {
    if (auto ini = castra::client::TIniFile::Load(SettingsPath())) host = ini->ReadString(Section, "TargetHostName", host);
  } catch (const std::exception&) {
  }
  dialog.Host()->setText(QString::fromStdString(host));
  for (;;) {
    if (dialog.exec() != QDialog::Accepted) return false;
    Login.Host = dialog.Host()->text().trimmed().toStdString();
    Login.Port = castra::client::ServerPort();
    Login.LoginName = dialog.LoginName()->text().toStdString();
    const TFlowOutcome out =
        TLoginFlow().Run(castra::ui::TRequestRunner::Of(&dialog), Login, dialog.Password()->text().toStdString());
    dialog.Password()->clear();
    // Only the login itself decides: the user is in once it gave a session
    // (a read after it is shown by the bar).
    if (!Login.SessionToken.empty()) return true;
    if (out.NotStarted) {
      // No thread for the login: nothing was sent, no one is in; the
      // dialog comes back for another try.
      castra::ui::ShowNotStarted(nullptr, QString::fromUtf8(LoginFailedText), out.Text);
      dialog.Password()->setFocus();
      continue;
    }
    if (out.Failed() && !out.MayHaveRun) {
      Dialogs().MessageBox(nullptr, TBoxKind::Stop,
                           QString::fromUtf8(LoginFailedText) +
                               QStringLiteral(" ﾕｰｻﾞｰ名/ﾊﾟｽﾜｰﾄﾞ/ﾛｸﾞｲﾝ制限等を確認してください。"));
      return false;
    }
    // A login the user stopped, one that could not start, or one whose
    // reply never came is no failed login: the dialog comes back for
    // another try (or its ｷｬﾝｾﾙ). One that went out may have opened a
    // session there, which runs out unused: said as what it left (Left),
    // not as a change.
    castra::ui::Report(nullptr, out, {QString(), QString(), {}, QString()});
    dialog.Password()->setFocus();
  }
}

std::unique_ptr<TMainForm> StartMainForm(const TLogin& Login) {
  TSplashForm splash;
  // The splash stays up a moment after each step, so it can be read: a
  // pause of its runner, the program's one wait (input waits meanwhile).
  auto pause = [&splash] { castra::ui::TRequestRunner::Of(&splash).Pause(SplashPauseMs); };
  splash.show();
  splash.SetStatus(QStringLiteral("ｻｰﾊﾞｰ接続中..."));
  try {
    castra::client::TIniFile::WriteString(SettingsPath(), Section, "TargetHostName", Login.Host);
  } catch (const std::exception&) {
    // The host is only offered next time: a failed write loses nothing more.
  }
  pause();
  splash.SetStatus(QStringLiteral("ﾌｫｰﾑ初期化中..."));
  auto form = std::make_unique<TMainForm>(Login);
  form->FormCreate();
  pause();
  splash.close();
  return form;
}

TMainForm::TMainForm(TLogin Login, QWidget* Parent) : QMainWindow(Parent), FLogin(std::move(Login)) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Farrow"));
  auto* bar = addToolBar(QStringLiteral("ToolBar1"));
  bar->setObjectName(QStringLiteral("ToolBar1"));
  bar->setMovable(false);
  bar->setStyleSheet(QStringLiteral("QToolBar { background: #d4d0c8; }"));
  auto add = [&](const char* Name, const char* Caption, const char* Hint, int Key, auto Slot) {
    QToolButton* b = AddButton(Name, QString::fromUtf8(Caption), QString::fromUtf8(Hint), Key);
    connect(b, &QToolButton::clicked, this, Slot);
    return b;
  };
  add("ExitToolBtn", " 終了 ", "Farrow終了", Qt::Key_Q, &TMainForm::ExitClick);
  bar->addSeparator();
  auto tool = [&](const char* Name, const char* Caption, const char* Hint, int Key) {
    for (const TTool& t : Tools()) {
      if (std::string(t.Button) == Name) add(Name, Caption, Hint, Key, [this, &t] { Launch(t); });
    }
  };
  tool("CadwinToolBtn", "ﾕｰｻﾞｰ", "ユーザー管理", Qt::Key_U);
  tool("VesperToolBtn", " ｱﾗｰﾑ ", "アラームデバイス管理", Qt::Key_A);
  tool("OrtleyToolBtn", " XBee ", "XBee 802.15.4 (Series1) デバイス管理", Qt::Key_X);
  tool("PellamToolBtn", " XBee-ZB", "XBee-ZB (Series2) デバイス管理", Qt::Key_Z);
  // Buttons of applications this system does not have: shown by permission, without action.
  AddButton("NotesToolBtn", QStringLiteral(" ノート "), QStringLiteral("ノートアプリケーション"), 0);
  AddButton("FileMgrToolBtn", QStringLiteral(" ﾌｧｲﾙ "), QStringLiteral("ファイルマネージャー"), 0);
  AddButton("BulletinBoardToolBtn", QStringLiteral("掲示板"), QStringLiteral("掲示板アプリケーション"), 0);
  AddButton("TransferToolBtn", QStringLiteral("  転送  "), QStringLiteral("データ転送（バックアップ)"), 0);
  tool("ScriptToolBtn", " ｽｸﾘﾌﾟﾄ", "ｽｸﾘﾌﾟﾄ実行", Qt::Key_S);
  bar->addSeparator();
  add("PasswordToolBtn", "ﾊﾟｽﾜｰﾄﾞ", "パスワード変更", Qt::Key_P, &TMainForm::ChangeMyPassword);
  bar->addSeparator();
  add("HostsEquivToolButton", " 許可", "他サーバーからのアクセス許可", Qt::Key_H, &TMainForm::HostsEquivClick);
  add("ServerInfoToolBtn", " 情報 ", "サーバー情報取得", Qt::Key_I, &TMainForm::ServerInfoClick);
  bar->addSeparator();
  auto* product = new QLabel(QStringLiteral("  Tarnwell"));
  product->setObjectName(QStringLiteral("ProductLabel"));
  bar->addWidget(product);
  FButtons.at("ExitToolBtn")->setFocus();

  FSessionTimer = new QTimer(this);
  FSessionTimer->setInterval(SessionIntervalMs);
  connect(FSessionTimer, &QTimer::timeout, this, &TMainForm::UpdateSessionTimerTimer);
  FInfo = new TServerInfoDialog(this);
  FPassword = new TPasswordDialog(this);
  FHostsEquiv = new THostsEquivDialog(FLogin, this);
  // Only the tool bar shows.
  setFixedHeight(bar->sizeHint().height() + 4);
  FitToButtons();
  // A caption that grows (the login's, a session mark) widens the bar.
  connect(this, &QWidget::windowTitleChanged, this, &TMainForm::FitToButtons);
}

TMainForm::~TMainForm() { Finish(); }

QToolButton* TMainForm::AddButton(const char* Name, const QString& Caption, const QString& Hint, int Key) {
  auto* b = new QToolButton;
  b->setObjectName(QLatin1String(Name));
  b->setText(Caption);
  b->setAutoRaise(true);
  QString hint = Hint;
  if (Key != 0) {
    const QKeySequence keys(Qt::CTRL | Key);
    b->setShortcut(keys);
    hint += QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + QLatin1Char(')');
  }
  b->setToolTip(hint);
  b->setStatusTip(hint);
  // A widget on a tool bar shows as long as the action the bar made for
  // it does: hiding goes through that action (HideTool).
  FActions[QLatin1String(Name)] = findChild<QToolBar*>(QStringLiteral("ToolBar1"))->addWidget(b);
  FButtons[QLatin1String(Name)] = b;
  return b;
}

void TMainForm::HideTool(const QString& Name) {
  QToolButton* b = FButtons.at(Name);
  FActions.at(Name)->setVisible(false);
  // No key and no click reaches a hidden tool.
  b->setShortcut(QKeySequence());
  b->setEnabled(false);
}

bool TMainForm::Shown(const QString& Name) const {
  auto it = FActions.find(Name);
  return it != FActions.end() && it->second->isVisible();
}

QToolButton* TMainForm::Button(const QString& Name) const {
  auto it = FButtons.find(Name);
  return it == FButtons.end() ? nullptr : it->second;
}

void TMainForm::HideFlaggedTools() {
  for (const TFlaggedTool& t : FlaggedTools) HideTool(QLatin1String(t.Button));
  FitToButtons();
}

void TMainForm::FitToButtons() {
  auto* bar = findChild<QToolBar*>(QStringLiteral("ToolBar1"));
  if (bar == nullptr) return;
  // As wide as the buttons that show, and as the caption needs to be read
  // whole in the title bar (the server and the user in it), within the screen.
  int width = std::max(bar->sizeHint().width() + 8, castra::ui::CaptionWidth(windowTitle(), font()));
  if (QScreen* s = screen()) width = std::min(width, s->availableGeometry().width());
  resize(width, height());
}

bool TMainForm::FormCreate() {
  // A login made elsewhere did not read what the bar needs: read it now.
  if (!FLogin.Bar.Read) TLoginFlow().ReadBar(castra::ui::TRequestRunner::Of(this), FLogin);
  const bool serverRead = TakeServerInfo();
  if (serverRead) ToolButtonSetup();
  // The session is kept alive whatever the reads came to: the login holds
  // it, and a session left to run out would fail every tool started later
  // with nothing on the bar to say why.
  FSessionTimer->start();
  return serverRead;
}

bool TMainForm::TakeServerInfo() {
  if (!FLogin.Bar.Server.Ok) {
    // Without the server's word nothing is known of the permissions: no
    // tool that needs one shows.
    HideFlaggedTools();
    if (FLogin.Bar.Server.Cancelled()) {
      Log("GetCurrentServerInfo: GetServerInfo cancelled by the user");
      castra::ui::ShowCancelled(this, NotReadState);
      return false;
    }
    Log("GetCurrentServerInfo:*ERROR* GetServerInfo failed. " + FLogin.Bar.Server.Error);
    Dialogs().MessageBox(this, TBoxKind::Stop, QStringLiteral("GetCurrentServerInfo 失敗"));
    return false;
  }
  FServer = FLogin.Bar.Server.Value;
  setWindowTitle(castra::ui::VersionCaption(QStringLiteral("Farrow ver")).chopped(1) + QStringLiteral("   [Server] ") +
                 QString::fromStdString(FLogin.Host) + QStringLiteral("  [User] ") +
                 QString::fromStdString(FLogin.LoginName));
  return true;
}

void TMainForm::ToolButtonSetup() {
  const auto& user = FLogin.Bar.User;
  if (!user.Ok) {
    // A permission that could not be read is not given.
    HideFlaggedTools();
    if (user.Cancelled()) {
      Log("ToolButtonSetup: GetUser cancelled by the user");
      castra::ui::ShowCancelled(this, NotReadState);
      return;
    }
    Log("ToolButtonSetup:*ERROR* GetUser failed. " + user.Error);
    Dialogs().MessageBox(this, TBoxKind::Warning, ReadFailedText);
    return;
  }
  const bool admin = user.Value.Allows("AdminTask");
  for (const TFlaggedTool& t : FlaggedTools) {
    if ((t.AdminOnly && !admin) || (t.Flag != nullptr && !user.Value.Allows(t.Flag))) HideTool(QLatin1String(t.Button));
  }
  // The window keeps to the buttons that show.
  FitToButtons();
}

void TMainForm::UpdateSessionTimerTimer() {
  using castra::client::TSessionState;
  using castra::ui::TRequestRunner;
  // Timer work never waits inside another wait: while the program waits
  // for a request the tick is skipped (Busy), and the next one keeps the
  // session. The wait has Cancel like any other; a cancelled tick says
  // nothing of the session either.
  const TFlowResult<TSessionState> tick = TKeepAliveFlow().Run(TRequestRunner::Of(this), FLogin);
  // A tick for which no thread could be made is skipped as well, and
  // logged: timer work opens no box, and the next tick tries again.
  if (tick.NotStarted) Log("UpdateSessionTimerTimer:*ERROR* " + tick.Text);
  if (!tick.Done()) return;
  const TSessionState state = tick.Value;
  if (state == TSessionState::Certified) return;
  Log("UpdateSessionTimerTimer:*ERROR* certify session failed");
  FSessionTimer->stop();
  // Shown once, in the caption (the bar has no room for a status line).
  // Only the server's word makes the session expired: a failed exchange
  // says nothing of it, and the session may well live on.
  const bool expired = state == TSessionState::Unknown;
  if (auto* label = findChild<QLabel*>(QStringLiteral("ProductLabel"))) {
    label->setToolTip(expired ? QStringLiteral("セッションが切れました。ツールは起動できません。Farrow を起動しなおしてください")
                              : QStringLiteral("サーバーに接続できないため、セッションを更新できませんでした"));
  }
  setWindowTitle(windowTitle() + (expired ? QStringLiteral("  [セッション切れ]") : QStringLiteral("  [接続エラー]")));
}

void TMainForm::Launch(const TTool& Tool) {
  // A tool the user's permissions hide is not started, whatever asks.
  if (!Shown(QLatin1String(Tool.Button))) return;
  const QString title = QLatin1String(Tool.Program);
  // A running tool comes forward; it keeps the session it started with.
  // Its answer is waited for like any request; a tool that runs but does
  // not answer is not started a second time.
  using castra::ui::TSingleInstance;
  TSingleInstance::TReach reach = TSingleInstance::TReach::NotRunning;
  const QString startFailed = QString::fromUtf8(StartFailedText);
  if (castra::ui::TRequestRunner::Of(this).Run(
          [&] { reach = TSingleInstance::Ask(title, QStringLiteral("raise"), RaiseWaitMs); }, startFailed) !=
      castra::ui::TRequestRunner::TOutcome::Done) {
    return;
  }
  if (reach == TSingleInstance::TReach::Answered) return;
  if (reach == TSingleInstance::TReach::Silent) {
    Log(std::string(Tool.Handler) + ":*WARNING* " + Tool.Program + " runs but does not answer");
    Dialogs().MessageBox(this, TBoxKind::Warning,
                         title + QStringLiteral(" は起動していますが、応答しません。しばらく待ってから、もう一度操作してください。"));
    return;
  }
  std::string local;
  try {
    local = castra::client::UserDownloadFolder() + "/" + Tool.Program;
  } catch (const std::exception& e) {
    Dialogs().MessageBox(this, TBoxKind::Error, startFailed + "\n" + QString::fromUtf8(e.what()));
    return;
  }
  const std::string source = FServer.ProgramFolder + "/" + Tool.Program;
  const std::string key = castra::client::ToolsKeyPath();
  const bool unsignedOk = AllowUnsigned();
  if (unsignedOk) Log(std::string(Tool.Handler) + ":*WARNING* AllowUnsignedPrograms=True, no signature check of " + local);

  castra::ui::TCheckedFetch got =
      castra::ui::FetchChecked(this, title, {source, local, FLogin.Host, FLogin.Port, key, unsignedOk}, startFailed);
  switch (got.Status) {
    case castra::ui::TCheckedFetch::TStatus::Cancelled:
      return;
    case castra::ui::TCheckedFetch::TStatus::DownloadFailed:
      Log(std::string(Tool.Handler) + ":*ERROR* NVCheckAndDownLoad failed. from = " + source + " to = " + local);
      Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("NVCheckAndDownLoad 失敗"));
      return;
    case castra::ui::TCheckedFetch::TStatus::Refused:
      Log(std::string(Tool.Handler) + ":*ERROR* signature refused. file = " + local + ", " + got.Reason);
      Dialogs().MessageBox(this, TBoxKind::Stop, got.BoxText);
      return;
    case castra::ui::TCheckedFetch::TStatus::Ready:
      break;
  }
  // The token travels in the environment, "*" in its place on the command
  // line, so no process list shows it. The program starts from the sealed
  // copy its check read, whatever happens to its file meanwhile.
  const QRect frame = castra::ui::FrameOnScreen(this);
  const int err = got.Program->StartDetached(
      {FLogin.Host, std::to_string(FLogin.Port), FLogin.UID, "*", std::to_string(frame.top()),
       std::to_string(frame.left()), std::to_string(frame.width()), std::to_string(frame.height())},
      {{castra::client::SessionTokenVariable, FLogin.SessionToken}});
  if (err != 0) {
    Log(std::string(Tool.Handler) + ":*ERROR* CreateProcess failed. file = " + local + ", " + std::strerror(err));
    Dialogs().MessageBox(this, TBoxKind::Error, startFailed);
  }
}

void TMainForm::ServerInfoClick() {
  auto line = [](const char* Label, const std::string& Value) {
    return PaddedLabel(QString::fromUtf8(Label)) + QString::fromStdString(Value);
  };
  FInfo->setWindowTitle(QStringLiteral("サーバー・ログイン情報"));
  castra::ui::CentreOnScreen(FInfo);
  FInfo->SetLines({QStringLiteral("** Tarnwell Hexley情報 **"), QString(), line("接続先CPU", FLogin.Host),
                   line("ServerName", FServer.ServerName), line("ServerVersion", FServer.Version),
                   line("起動時刻", FServer.StartupTime)},
                  {QStringLiteral("** ログインユーザー情報 **"), QString(), line("ログインホスト名", FLogin.Host),
                   line("ユーザー名", FLogin.LoginName), line("前回ログイン時刻", FLogin.PrevLoginTimeStamp),
                   line("ログイン時刻", FLogin.LoginTimeStamp), line("UID", FLogin.UID),
                   line("SessionToken", FLogin.SessionToken)});
  FInfo->exec();
}

void TMainForm::ChangeMyPassword() {
  if (Dialogs().MessageBox(this, TBoxKind::WarningConfirm,
                           QStringLiteral("ユーザー (") + QString::fromStdString(FLogin.LoginName) +
                               QStringLiteral(") のパスワードを変更します、続けますか?")) != TAnswer::Ok) {
    return;
  }
  TPasswordFlow flow(FLogin);
  castra::ui::TRequestRunner& runner = castra::ui::TRequestRunner::Of(this);
  // A failed step shows its code after the sentence; a stopped read says nothing.
  const castra::ui::TFlowReport report(QStringLiteral("パスワード変更中にエラーが発生しました。 "));
  QString current, first, second;
  using TEntry = TPasswordDialog::TEntry;
  if (!FPassword->Ask(QStringLiteral("パスワード入力(確認用)"), QStringLiteral("現在のパスワードを入力してください"), current,
                      TEntry::Current))
    return;
  const TFlowResult<bool> checked = flow.Check(runner, current);
  if (!castra::ui::Report(this, checked, report)) return;
  if (!checked.Value) {
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("パスワードが一致しません。"));
    return;
  }
  if (!FPassword->Ask(QStringLiteral("パスワード入力"), QStringLiteral("新しいパスワードを入力してください"), first,
                      TEntry::New))
    return;
  if (!FPassword->Ask(QStringLiteral("パスワード入力(確認用)"), QStringLiteral("もう一度、新しいパスワードを入力してください"),
                      second, TEntry::New)) {
    return;
  }
  if (first != second) {
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("新しいパスワード入力が一致しません。"));
    return;
  }
  // An empty password would let any password in.
  if (first.isEmpty()) {
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("空のパスワードは設定できません。"));
    return;
  }
  const TFlowOutcome stored = flow.Store(runner, first);
  if (stored.MayHaveRun && StoredAfterAll(flow, stored)) return;
  // Not known to be stored: the notice says it may have been, never that it failed.
  if (castra::ui::Report(this, stored, report))
    Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("パスワードを変更しました。"));
}

bool TMainForm::StoredAfterAll(TPasswordFlow& Flow, const TFlowOutcome& Stored) {
  const TFlowResult<bool> reread = Flow.ReadStored(castra::ui::TRequestRunner::Of(this));
  if (!reread.Done() || !reread.Value) return false;
  for (const std::string& line : Stored.LogLines) Log(line);
  QString text = Stored.Cancelled() ? QStringLiteral("キャンセルしましたが、") : QStringLiteral("サーバーから応答がありませんでしたが、");
  text += QStringLiteral("新しいパスワードはサーバーに保存されています。次回から新しいパスワードでログインしてください。");
  // Without a Cancel, what kept the reply away, as the request gave it.
  if (!Stored.Cancelled()) text += QLatin1Char('\n') + QString::fromStdString(Stored.Error);
  Dialogs().MessageBox(this, TBoxKind::Info, text);
  return true;
}

void TMainForm::HostsEquivClick() {
  // Only for those whose permissions show the button, whatever asks.
  if (!Shown(QStringLiteral("HostsEquivToolButton"))) return;
  FHostsEquiv->ShowFor();
}

void TMainForm::ExitClick() {
  if (Dialogs().MessageBox(this, TBoxKind::Confirm, QStringLiteral("アプリケーションを終了します。")) == TAnswer::Ok) close();
}

void TMainForm::closeEvent(QCloseEvent* Event) {
  Finish();
  QMainWindow::closeEvent(Event);
}

void TMainForm::Finish() {
  if (FFinished) return;
  FFinished = true;
  FSessionTimer->stop();
  using castra::ui::TRequestRunner;
  using castra::ui::TSingleInstance;
  // The tools are closed one after the other, each waited for like any
  // request (its busy box and Cancel); a tool that runs and does not
  // answer is named afterwards.
  QStringList silent;
  auto closeTools = [&silent] {
    for (const char* title : ClosedTools) {
      if (kovel::CurrentKOVELCancelled()) return;
      const TSingleInstance::TReach reach = TSingleInstance::Ask(QLatin1String(title), QStringLiteral("close"), CloseWaitMs);
      // A wait the user stopped says nothing of the tool.
      if (reach == TSingleInstance::TReach::Silent && !kovel::CurrentKOVELCancelled()) silent << QLatin1String(title);
    }
  };
  // With no event loop left there is nothing to wait in: all goes out
  // directly, and what the logout came to is logged only.
  if (QCoreApplication::closingDown()) {
    closeTools();
    LogEnd(TLogoutFlow().RunHere(TRequestRunner::Of(this), FLogin));
    return;
  }
  TRequestRunner& runner = TRequestRunner::Of(this);
  const QString closeThemText = QStringLiteral("開いているツールがあれば、それぞれのウィンドウから終了してください。");
  std::string why;
  const TRequestRunner::TOutcome closed = runner.TryRun(closeTools, why);
  if (closed == TRequestRunner::TOutcome::Busy) closeTools();
  // No thread for the wait: the tools were not asked; the logout is still tried.
  if (closed == TRequestRunner::TOutcome::NotStarted) {
    castra::ui::ShowNotStarted(this, QStringLiteral("開いているツールを閉じられませんでした。"), why, closeThemText);
  }
  for (const QString& title : silent) Log("Finish:*WARNING* " + title.toStdString() + " does not answer, not closed");
  if (!silent.isEmpty()) {
    Dialogs().MessageBox(this, TBoxKind::Warning,
                         QStringLiteral("次のツールが応答しないため、閉じられませんでした: ") + silent.join(QStringLiteral(", ")) +
                             QStringLiteral("\nそれぞれのウィンドウから終了してください。"));
  }
  if (closed == TRequestRunner::TOutcome::Cancelled) castra::ui::ShowCancelled(this, closeThemText);
  // The logout waits like any request, with its busy box and Cancel, and
  // says when the session may stay open, whatever kept it from being done.
  // Ended from inside another wait, which no wait can join, it goes out
  // directly and is logged only.
  const TFlowOutcome out = TLogoutFlow().Run(runner, FLogin);
  if (out.Busy) {
    LogEnd(TLogoutFlow().RunHere(runner, FLogin));
    return;
  }
  castra::ui::Report(this, out, {QStringLiteral("ログアウトできませんでした。\n"), QString(), {}, QString()});
}

void TMainForm::LogEnd(const TFlowOutcome& Logout) {
  for (const std::string& line : Logout.LogLines) Log(line);
}

}  // namespace farrow
