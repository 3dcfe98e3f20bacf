// The client programs on a machine that makes no more threads, each a
// process of its own on a desktop (Xvfb with openbox) against the real
// server. A preloaded library refuses the programs' threads, or every
// thread, Qt's too, while the test's budget says so
// (support/ThreadBudget.c). Where a wait could not start, the program
// shows the kit's failure box, or the failure of its own work, and runs
// on; Farrow never opens its bar without a session, and its end says what
// the tools and the session were left at; a window paints on.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QStringList>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Clients/Farrow/FarrowFlows.h"
#include "Clients/common/IniFile.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/common/ToolDownload.h"
#include "Clients/common/ToolStartup.h"
#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Farrow/FarrowFixture.h"
#include "support/TestSupport.h"
#include "support/XDisplay.h"

namespace {

const QString kNotStarted = QString::fromUtf8(castra::ui::NotStartedText);

// The programs of one test on a desktop of their own, with the data
// folder, a runtime folder for their single-instance sockets, the server,
// the boxes they show written to a file, and the thread budget.
class Desk {
 public:
  Desk(const std::string& Data, castra_test::CastraServer& Server, const std::string& ToolsKey) : X(true) {
    FEnv = X.Env();
    FEnv.insert("XDG_RUNTIME_DIR", Path(""));
    FEnv.insert("XDG_DATA_HOME", QString::fromStdString(Data));
    FEnv.insert("CASTRA_LOG_PORT", QString::number(Server.Log().Port()));
    FEnv.insert("CASTRA_PORT", QString::number(Server.Port()));
    FEnv.insert("CASTRA_TOOLS_KEY", QString::fromStdString(ToolsKey));
    FEnv.insert("CASTRA_DIALOG_LOG", Path("boxes"));
    FEnv.insert("LD_PRELOAD", THREAD_BUDGET_LIB);
    FEnv.insert("CASTRA_TEST_THREAD_BUDGET", Path("budget"));
  }
  ~Desk() {
    FProcess.kill();
    FProcess.waitForFinished(3000);
  }

  // The threads of its own the program may still make (Qt's too with
  // AllThreads); none: no limit.
  void Budget(std::optional<int> Left, bool AllThreads = false) {
    QFile::remove(Path("budget"));
    if (!Left) return;
    QFile f(Path("budget"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::number(*Left) + (AllThreads ? " all\n" : "\n"));
  }

  // What is left of the budget (-1: no limit).
  int BudgetLeft() const {
    QFile f(Path("budget"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return f.readAll().simplified().split(' ').value(0).toInt();
  }

  bool Start(const QString& Program, const QStringList& Args = {}, const QStringList& More = {}) {
    QProcessEnvironment env = FEnv;
    for (const QString& kv : More) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    FProcess.setProcessEnvironment(env);
    FProcess.start(Program, Args);
    return FProcess.waitForStarted(5000);
  }
  QProcess& Process() { return FProcess; }
  bool Runs() const { return FProcess.state() == QProcess::Running; }
  // Ended by itself, in order, with Code.
  bool EndedWith(int Code) {
    return castra_test::WaitUntil([&] { return FProcess.state() == QProcess::NotRunning; }, 30000) &&
           FProcess.exitStatus() == QProcess::NormalExit && FProcess.exitCode() == Code;
  }

  // The boxes shown so far, a line each ("Error\t<text>", line breaks as "\n").
  QStringList Boxes() const {
    QFile f(Path("boxes"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // Box number N (from 1) once it shows, answered with Keys; "" when none came.
  QString Answer(int N, const QString& Caption, const QString& Keys = QStringLiteral("Return")) {
    if (!castra_test::WaitUntil([&] { return Boxes().size() >= N; }, 30000)) return {};
    QStringList shown;
    castra_test::WaitUntil([&] { return !(shown = X.Windows(Caption)).isEmpty(); }, 20000);
    if (!shown.isEmpty()) X.Key(shown.last(), Keys);
    return Boxes().value(N - 1);
  }
  // The visible windows with a caption matching Pattern, once there are.
  QStringList Shown(const QString& Pattern, int TimeoutMs = 20000) {
    QStringList found;
    castra_test::WaitUntil([&] { return !(found = X.Windows(Pattern)).isEmpty(); }, TimeoutMs);
    return found;
  }
  void Type(const QString& Text) { X.Tool({"type", "--delay", "20", Text}); }
  // The window manager's close of Window, as its close button sends it.
  void Close(const QString& Window) { castra_test::RunTool("wmctrl", {"-i", "-c", Window}, X.Env()); }
  void Key(const QString& Keys) { X.Tool({"key", "--clearmodifiers", Keys}); }

  // Window made Size large by the window manager, as the user drags it,
  // and its picture once the program has painted it at that size (two
  // shots alike; null when that did not come). A window that is still
  // placing itself may undo a resize: it is asked again. The X server
  // takes the new size at once, the program paints it when its turn comes:
  // until then a shot shows the picture from before, cut or filled out,
  // and on a loaded machine two such shots are alike.
  QImage ResizedShot(const QString& Window, QSize Size) {
    const QImage before = Shot(Window);
    const QStringList resize{"windowsize", Window, QString::number(Size.width()), QString::number(Size.height())};
    X.Tool(resize);
    QImage last;
    QImage now;
    const bool settled = castra_test::WaitUntil([&] {
      std::map<QString, int> g = X.Geometry(Window);
      if (g["WIDTH"] != Size.width() || g["HEIGHT"] != Size.height()) {
        X.Tool(resize);
        now = QImage();
        return false;
      }
      last = now;
      now = Shot(Window);
      return now.size() == Size && now == last && !PaintedBefore(before, now);
    }, 20000);
    return settled ? now : QImage();
  }

  castra_test::XDisplay X;

 private:
  QString Path(const QString& Name) const { return QString::fromStdString(FRuntime.Path()) + "/" + Name; }

  QImage Shot(const QString& Window) {
    castra_test::RunTool("import", {"-window", Window, Path("shot.png")}, X.Env());
    return QImage(Path("shot.png")).convertToFormat(QImage::Format_RGB32);
  }

  // Whether Now, of another size than Before, still shows Before where
  // the two overlap: the program has not painted the new size yet (a
  // window painted afresh has moved what stands at its foot, the status
  // bar at least).
  static bool PaintedBefore(const QImage& Before, const QImage& Now) {
    if (Before.isNull() || Now.isNull() || Before.size() == Now.size()) return false;
    const QRect common(QPoint(0, 0), Before.size().boundedTo(Now.size()));
    return Before.copy(common) == Now.copy(common);
  }

  castra_test::TempDir FRuntime;
  QProcessEnvironment FEnv;
  QProcess FProcess;
};

// The kit's failure box of a wait that could not start, as the box log
// writes it, below the window's own Sentence, with what follows the
// reason (More: its last line); an Error box, or Kind ("Stop" at a start).
bool SaysNotStarted(const QString& Line, const QString& Sentence, const QString& More = {},
                    const QString& Kind = QStringLiteral("Error")) {
  QStringList lines = Line.section('\t', 1).split(QStringLiteral("\\n"));
  if (lines.value(0) != Sentence) return false;
  lines.removeFirst();
  return Line.startsWith(Kind + "\t") && lines.value(0) == kNotStarted &&
         lines.value(1).startsWith(QString::fromUtf8(castra::ui::NotStartedReason)) &&
         (More.isEmpty() ? lines.size() == 2 : lines.size() == 3 && lines.value(2) == More);
}

// A box that says, on lines of its own, that its work could not start and
// why: the kit's, or a window's failure box below its own sentence.
bool TellsNotStarted(const QString& Line) {
  const QStringList lines = Line.section('\t', 1).split(QStringLiteral("\\n"));
  const qsizetype at = lines.indexOf(kNotStarted);
  return Line.startsWith(QStringLiteral("Error\t")) && at >= 0 &&
         lines.value(at + 1).startsWith(QString::fromUtf8(castra::ui::NotStartedReason));
}

// The sentence of Tool's start-up box of a session the server does not
// certify, with its code.
QString NotLoggedIn(const std::string& Tool) {
  return QString::fromStdString(castra::client::NotLoggedInBox(Tool));
}

class NoThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new farrow_test::FarrowServer({
        {"boss", {{"Permission/AdminTask", "Yes"}, {"Permission/Mulgrave", "Yes"}}},
    });
  }
  static void TearDownTestSuite() { delete server_; }
  static castra_test::CastraServer& Server() { return server_->Server(); }
  static castra::client::TServerLink Direct() { return {"127.0.0.1", Server().Port()}; }

  void SetUp() override {
    if (!castra_test::XDisplay::Available(true)) GTEST_SKIP() << "Xvfb, openbox or x11-utils missing";
    server_->UseIn(data_.Path());
    desk_ = std::make_unique<Desk>(data_.Path(), Server(), server_->PublicKey());
    ASSERT_TRUE(desk_->X.Ok());
  }
  void TearDown() override {
    desk_.reset();
    farrow_test::FarrowServer::Forget();
  }

  // The server's host as the launcher and the login dialog find it chosen.
  static void HostChosen() {
    castra::client::TIniFile::WriteString(castra::client::UserDownloadFolder() + "/Farrow.ini", "Client",
                                         "TargetHostName", "127.0.0.1");
  }

  castra_test::TempDir data_;
  std::unique_ptr<Desk> desk_;
  static farrow_test::FarrowServer* server_;
};

farrow_test::FarrowServer* NoThreads::server_ = nullptr;

const QString kLoginCaption = QStringLiteral("^Hexley ﾕｰｻﾞｰ認証$");
const QString kFarrowBox = QStringLiteral("^Farrow program$");
const QString kBarCaption = QStringLiteral("^Farrow ver");

}  // namespace

TEST_F(NoThreads, FarrowOpensItsBarOnlyWithASessionAndRunsOnToItsEnd) {
  Desk& desk = *desk_;
  HostChosen();
  desk.Budget(0);
  ASSERT_TRUE(desk.Start(FARROW));
  ASSERT_FALSE(desk.Shown(kLoginCaption).isEmpty());
  // The login name has the focus: the name, Tab, the password, Enter.
  desk.Type("boss");
  desk.Key("Tab");
  desk.Type("boss-pass");
  desk.Key("Return");
  // The login could not start: said, and the dialog comes back; no bar.
  EXPECT_TRUE(SaysNotStarted(desk.Answer(1, kFarrowBox), QStringLiteral("ﾕｰｻﾞｰﾛｸﾞｲﾝに失敗しました。")))
      << desk.Boxes().join('|').toStdString();
  ASSERT_FALSE(desk.Shown(kLoginCaption).isEmpty()) << "the login dialog did not come back";
  EXPECT_TRUE(desk.X.Windows(kBarCaption).isEmpty()) << "the bar opened without a session";
  EXPECT_TRUE(desk.Runs());

  // With threads again the same dialog logs in (the password is asked anew).
  desk.Budget(std::nullopt);
  desk.Type("boss-pass");
  desk.Key("Return");
  const QStringList bar = desk.Shown(kBarCaption, 60000);
  ASSERT_EQ(bar.size(), 1) << desk.Boxes().join('|').toStdString();
  ASSERT_EQ(desk.Boxes().size(), 1);

  // A tool's start, the peer list, the download of a tool: each says what
  // could not start, and the bar runs on.
  const QString startFailed = QStringLiteral("アプリケーション起動失敗");
  struct TAction {
    const char* Name;
    int Budget;  // threads left before it
    const char* Keys;
    QString Sentence;  // the window's own, first
  } actions[] = {
      {"a tool's start (asking a running one)", 0, "ctrl+s", startFailed},
      {"the peer list (the server's name)", 0, "ctrl+h", QStringLiteral("HostsEquiv マスタ操作中にエラーが発生しました。")},
      {"a tool's download, once the running one was asked", 1, "ctrl+s", startFailed},
  };
  int boxes = 1;
  for (const TAction& a : actions) {
    SCOPED_TRACE(a.Name);
    desk.Budget(a.Budget);
    ASSERT_TRUE(desk.X.Key(bar.first(), a.Keys));
    EXPECT_TRUE(SaysNotStarted(desk.Answer(++boxes, kFarrowBox), a.Sentence)) << desk.Boxes().join('|').toStdString();
    EXPECT_TRUE(castra_test::WaitUntil([&] { return desk.X.Windows(kFarrowBox).isEmpty(); }));
    EXPECT_TRUE(desk.Runs());
  }
  EXPECT_EQ(desk.Boxes().size(), boxes) << desk.Boxes().join('|').toStdString();

  // The end: the tools could not be asked to close, the logout could not
  // start; both are said, and the program ends in order.
  desk.Budget(0);
  ASSERT_TRUE(desk.X.Key(bar.first(), "ctrl+q"));
  EXPECT_TRUE(desk.Answer(++boxes, kFarrowBox).startsWith(QStringLiteral("Confirm\t")));
  EXPECT_TRUE(SaysNotStarted(desk.Answer(++boxes, kFarrowBox), QStringLiteral("開いているツールを閉じられませんでした。"),
                             QStringLiteral("開いているツールがあれば、それぞれのウィンドウから終了してください。")))
      << desk.Boxes().join('|').toStdString();
  const QStringList logout = desk.Answer(++boxes, kFarrowBox).section('\t', 1).split(QStringLiteral("\\n"));
  EXPECT_EQ(logout.value(0), QStringLiteral("ログアウトできませんでした。")) << logout.join('|').toStdString();
  EXPECT_EQ(logout.value(1), kNotStarted);
  EXPECT_TRUE(logout.value(2).startsWith(QString::fromUtf8(castra::ui::NotStartedReason)));
  EXPECT_EQ(logout.value(3), QString::fromUtf8(farrow::SessionMayStayOpenText));
  EXPECT_TRUE(desk.EndedWith(0)) << desk.Process().readAllStandardError().toStdString();
}

TEST_F(NoThreads, MulgraveSaysWhatCouldNotStartAndRunsOnOrEndsInOrder) {
  Desk& desk = *desk_;
  const auto in = castra::client::LoginUser(Direct(), "boss", "boss-pass", "Farrow");
  ASSERT_TRUE(in.Ok) << in.Error;
  const QStringList args{"127.0.0.1", QString::number(Server().Port()), "F1", "*"};
  const QString token = "CASTRA_SESSION_TOKEN=" + QString::fromStdString(in.Value.SessionToken);
  // No thread for the session's check: said below the sentence of its
  // start-up box, and the program ends with a failure (a tool without its
  // checked session does not stand), as it does after that box itself.
  desk.Budget(0);
  ASSERT_TRUE(desk.Start(MULGRAVE, args, {token}));
  EXPECT_TRUE(SaysNotStarted(desk.Answer(1, "^Mulgrave$"), NotLoggedIn("Mulgrave"), {}, "Stop"))
      << desk.Boxes().join('|').toStdString();
  EXPECT_TRUE(desk.EndedWith(1)) << desk.Process().readAllStandardError().toStdString();
  desk.Budget(std::nullopt);
  ASSERT_TRUE(desk.Start(MULGRAVE, args, {"CASTRA_SESSION_TOKEN=no-such-token"}));
  EXPECT_EQ(desk.Answer(2, "^Mulgrave$").toStdString(), ("Stop\t" + NotLoggedIn("Mulgrave")).toStdString());
  EXPECT_TRUE(desk.EndedWith(1)) << desk.Process().readAllStandardError().toStdString();

  // The check runs; the script list, read at the start, could not start:
  // said below the list's sentence, and the window stands.
  desk.Budget(1);
  ASSERT_TRUE(desk.Start(MULGRAVE, args, {token}));
  EXPECT_TRUE(SaysNotStarted(desk.Answer(3, "^Mulgrave$"), QStringLiteral("スクリプトリスト取得中にエラーが発生しました。")))
      << desk.Boxes().join('|').toStdString();
  EXPECT_FALSE(desk.Shown("^スクリプトテスト").isEmpty());
  EXPECT_TRUE(desk.Runs());
  castra::client::LogoutUser(Direct(), "boss", in.Value.SessionToken);
}

TEST_F(NoThreads, AViewerSaysItsListCouldNotBeReadAndReadsItOnF5) {
  Desk& desk = *desk_;
  desk.Budget(0);
  const QString listFailed = QStringLiteral("タスクリスト取得中にエラーが発生しました。");
  ASSERT_TRUE(desk.Start(JOBROSTER_PATH));
  EXPECT_TRUE(SaysNotStarted(desk.Answer(1, "^AppJobRoster$"), listFailed)) << desk.Boxes().join('|').toStdString();
  const QStringList window = desk.Shown("^タスク管理");
  ASSERT_EQ(window.size(), 1);
  // With a thread again F5 reads the list, without a word; without one
  // it says so once more, and runs on.
  desk.Budget(1);
  ASSERT_TRUE(desk.X.Key(window.first(), "F5"));
  ASSERT_TRUE(castra_test::WaitUntil([&] { return desk.BudgetLeft() == 0; }, 20000)) << "F5 read nothing";
  ASSERT_TRUE(desk.X.Key(window.first(), "F5"));
  EXPECT_TRUE(SaysNotStarted(desk.Answer(2, "^AppJobRoster$"), listFailed)) << desk.Boxes().join('|').toStdString();
  EXPECT_EQ(desk.Boxes().size(), 2) << desk.Boxes().join('|').toStdString();
  EXPECT_TRUE(desk.Runs());
}

TEST_F(NoThreads, TormodSaysItsSearchCouldNotStartAndLetsItBeTriedAgain) {
  Desk& desk = *desk_;
  HostChosen();
  desk.Budget(0);
  ASSERT_TRUE(desk.Start(TORMOD_PATH));
  const QStringList asked = desk.Answer(1, "^Tormod$", "Escape").section('\t', 1).split(QStringLiteral("\\n"));
  EXPECT_EQ(asked.value(0), QStringLiteral("Hexley の検索を開始できませんでした。")) << asked.join('|').toStdString();
  EXPECT_TRUE(asked.value(1).startsWith(QString::fromUtf8(castra::ui::NotStartedReason)));
  EXPECT_EQ(asked.value(2), QStringLiteral("ホスト名を変更しますか?"));
  EXPECT_TRUE(desk.EndedWith(0)) << desk.Process().readAllStandardError().toStdString();
}

TEST_F(NoThreads, EveryToolSaysWhatCouldNotStartRunsOnAndEndsInOrder) {
  // Each tool the bar starts. Without a thread for its session's check it
  // says so below the sentence of its start-up box and ends with a
  // failure. With a thread for that check only: its first read (at the
  // start, or on F5) and a read on F5 each say that they could not start,
  // below the window's own sentence, the window stands, and the window
  // manager's close ends the program in order.
  if (QStandardPaths::findExecutable("wmctrl").isEmpty()) GTEST_SKIP() << "wmctrl missing";
  Desk& desk = *desk_;
  const auto in = castra::client::LoginUser(Direct(), "boss", "boss-pass", "Farrow");
  ASSERT_TRUE(in.Ok) << in.Error;
  const QStringList args{"127.0.0.1", QString::number(Server().Port()), QString::fromStdString(in.Value.UID), "*"};
  const QString token = "CASTRA_SESSION_TOKEN=" + QString::fromStdString(in.Value.SessionToken);
  const QString devices = QStringLiteral("デバイスリスト取得中にエラーが発生しました。");
  const QString selfSerial = QStringLiteral("Hexley に接続している XBeeデバイスにエラーが発生しました。");
  struct TTool {
    const char* Program;
    QString Window;  // its main window's caption
    QStringList AtStart;  // what the boxes of its reads at the start say first
    QString Sentence;  // what the box of F5 says first
  } tools[] = {
      {CADWIN_PATH, QStringLiteral("\\(Cadwin ver"), {}, QStringLiteral("ユーザーリスト取得中にエラーが発生しました。")},
      {VESPER_PATH, QStringLiteral("\\(Vesper ver"), {devices}, devices},
      {PELLAM_PATH, QStringLiteral("\\(Pellam ver"), {selfSerial, devices}, devices},
      {ORTLEY_PATH, QStringLiteral("\\(Ortley ver"), {selfSerial, devices}, devices},
  };
  for (const TTool& t : tools) {
    const QString name = QFileInfo(QString::fromUtf8(t.Program)).fileName();
    SCOPED_TRACE(name.toStdString());
    const QString box = "^" + name + "$";
    int boxes = static_cast<int>(desk.Boxes().size());
    desk.Budget(0);
    ASSERT_TRUE(desk.Start(QString::fromUtf8(t.Program), args, {token}));
    EXPECT_TRUE(SaysNotStarted(desk.Answer(++boxes, box), NotLoggedIn(name.toStdString()), {}, "Stop"))
        << desk.Boxes().join('|').toStdString();
    EXPECT_TRUE(desk.EndedWith(1)) << desk.Process().readAllStandardError().toStdString();

    desk.Budget(1);
    ASSERT_TRUE(desk.Start(QString::fromUtf8(t.Program), args, {token}));
    for (const QString& sentence : t.AtStart) {
      EXPECT_TRUE(SaysNotStarted(desk.Answer(++boxes, box), sentence)) << desk.Boxes().join('|').toStdString();
    }
    // F5 goes to the window once no box of the start stands over it.
    EXPECT_TRUE(castra_test::WaitUntil([&] { return desk.X.Windows(box).isEmpty(); }));
    const QStringList window = desk.Shown(t.Window);
    ASSERT_EQ(window.size(), 1) << desk.Boxes().join('|').toStdString();
    desk.Budget(0);
    ASSERT_TRUE(desk.X.Key(window.first(), "F5"));
    EXPECT_TRUE(SaysNotStarted(desk.Answer(++boxes, box), t.Sentence)) << desk.Boxes().join('|').toStdString();
    EXPECT_TRUE(castra_test::WaitUntil([&] { return desk.X.Windows(box).isEmpty(); }));
    EXPECT_EQ(desk.Boxes().size(), boxes) << desk.Boxes().join('|').toStdString();
    EXPECT_TRUE(desk.Runs());
    desk.Close(window.first());
    EXPECT_TRUE(desk.EndedWith(0)) << desk.Process().readAllStandardError().toStdString();
  }
  castra::client::LogoutUser(Direct(), "boss", in.Value.SessionToken);
}

namespace {

// The share of pixels two pictures of a window differ in (1: not the same
// size).
double Differing(const QImage& A, const QImage& B) {
  if (A.size() != B.size() || A.isNull()) return 1;
  const QImage a = A.convertToFormat(QImage::Format_RGB32), b = B.convertToFormat(QImage::Format_RGB32);
  qint64 differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
  }
  return static_cast<double>(differing) / (static_cast<double>(a.width()) * a.height());
}

}  // namespace

TEST_F(NoThreads, AWindowPaintsOnWhenTheMachineMakesNoThreadAtAll) {
  // Qt paints a large area in parts, each on a thread of its pool, and
  // waits for them all; the pool lets a thread go once it has stood idle
  // for 30 s. Each program stands idle past that; then the machine makes
  // no thread at all, Qt's included. Made large again, the window paints
  // as it did before, a wait still says it could not start, and the window
  // manager's close ends the program in order.
  if (QStandardPaths::findExecutable("wmctrl").isEmpty() || QStandardPaths::findExecutable("import").isEmpty()) {
    GTEST_SKIP() << "wmctrl or ImageMagick's import missing";
  }
  const auto in = castra::client::LoginUser(Direct(), "boss", "boss-pass", "Farrow");
  ASSERT_TRUE(in.Ok) << in.Error;
  const QStringList toolArgs{"127.0.0.1", QString::number(Server().Port()), QString::fromStdString(in.Value.UID),
                             "*"};
  const QString token = "CASTRA_SESSION_TOKEN=" + QString::fromStdString(in.Value.SessionToken);
  struct TProgram {
    const char* Program;
    QStringList Args;
    QStringList More;
    QString Window;  // its main window's caption
    QString Box;     // its boxes' caption
  } programs[] = {
      {JOBROSTER_PATH, {}, {}, QStringLiteral("^タスク管理"), QStringLiteral("^AppJobRoster$")},
      {CADWIN_PATH, toolArgs, {token}, QStringLiteral("\\(Cadwin ver"), QStringLiteral("^Cadwin$")},
  };
  const QSize large(1200, 900);
  // All programs stand idle at once, a desktop each.
  std::vector<std::unique_ptr<Desk>> desks;
  std::vector<QString> windows;
  std::vector<QImage> painted;
  for (const TProgram& p : programs) {
    SCOPED_TRACE(p.Program);
    auto& desk = desks.emplace_back(std::make_unique<Desk>(data_.Path(), Server(), server_->PublicKey()));
    ASSERT_TRUE(desk->X.Ok());
    ASSERT_TRUE(desk->Start(QString::fromUtf8(p.Program), p.Args, p.More));
    const QStringList shown = desk->Shown(p.Window);
    ASSERT_EQ(shown.size(), 1) << desk->Boxes().join('|').toStdString();
    windows.push_back(shown.first());
    std::map<QString, int> first = desk->X.Geometry(windows.back());
    painted.push_back(desk->ResizedShot(windows.back(), large));
    ASSERT_FALSE(painted.back().isNull()) << "the window did not take its size";
    // Back to the size it came with.
    ASSERT_FALSE(desk->ResizedShot(windows.back(), QSize(first["WIDTH"], first["HEIGHT"])).isNull());
  }
  castra_test::WaitUntil([] { return false; }, 35000);

  for (std::size_t i = 0; i < desks.size(); ++i) {
    Desk& desk = *desks[i];
    SCOPED_TRACE(programs[i].Program);
    desk.Budget(0, true);
    const QImage again = desk.ResizedShot(windows[i], large);
    // A blinking text cursor may differ; a window left half painted does
    // in most of its area. Both pictures are kept when they differ.
    const double differing = Differing(painted[i], again);
    if (differing >= 0.01) {
      const QString stem = QString::fromUtf8(std::getenv("CASTRA_BUILD_DIR") != nullptr ? std::getenv("CASTRA_BUILD_DIR")
                                                                                        : ".") +
                           "/no-threads-" + QFileInfo(QString::fromUtf8(programs[i].Program)).fileName();
      painted[i].save(stem + "-before.png");
      again.save(stem + "-after.png");
      ADD_FAILURE() << (again.isNull() ? std::string("the window did not paint at that size again")
                                       : "the window did not paint as before (" + std::to_string(differing) +
                                             " of it differs)")
                    << ": " << stem.toStdString() << "-before.png and -after.png";
    }
    const int boxes = static_cast<int>(desk.Boxes().size());
    ASSERT_TRUE(desk.X.Key(windows[i], "F5"));
    EXPECT_TRUE(TellsNotStarted(desk.Answer(boxes + 1, programs[i].Box))) << desk.Boxes().join('|').toStdString();
    EXPECT_TRUE(castra_test::WaitUntil([&] { return desk.X.Windows(programs[i].Box).isEmpty(); }));
    EXPECT_TRUE(desk.Runs());
    desk.Close(windows[i]);
    EXPECT_TRUE(desk.EndedWith(0)) << desk.Process().readAllStandardError().toStdString();
  }
  castra::client::LogoutUser(Direct(), "boss", in.Value.SessionToken);
}
