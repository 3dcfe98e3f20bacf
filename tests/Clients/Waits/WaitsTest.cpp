// The client programs against a server that takes connections and never
// answers (the real server stopped with SIGSTOP), on a desktop (a virtual X
// server with openbox): every program keeps painting, shows its busy box
// with Cancel after the runner's delay, and Esc typed into the box ends the
// wait at once. Farrow's keep-alive is skipped while the program waits and
// never opens a box of its own; Tormod's search and its retries, and the
// download's version check, wait the same way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "Clients/Cadwin/MainForm.h"
#include "Clients/Farrow/MainForm.h"
#include "Clients/ListViewer/ListViewerForm.h"
#include "Clients/Mulgrave/MainForm.h"
#include "Clients/RadioTools/MainForm.h"
#include "Clients/RadioTools/RadioKind.h"
#include "Clients/Setlow/AdminUserForm.h"
#include "Clients/Tormod/Launcher.h"
#include "Clients/Vesper/MainForm.h"
#include "Clients/common/IniFile.h"
#include "Clients/common/ToolDownload.h"
#include "Clients/common/ToolSignature.h"
#include "Clients/common/ui/FetchWindow.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/RunRequest.h"
#include "Waits/WaitProbe.h"
#include "support/CastraServer.h"
#include "support/ScriptedDialogs.h"
#include "support/SessionCalls.h"
#include "support/TestSupport.h"
#include "support/XDisplay.h"

using castra::ui::TAnswer;
using castra::ui::TRequestRunner;
using waits_test::ExpectEscEnded;
using waits_test::TWaitProbe;

namespace {

bool OnDesktop() { return QGuiApplication::platformName() == "xcb"; }

// The server stopped for the object's life: it accepts and never answers.
class Frozen {
 public:
  explicit Frozen(castra_test::CastraServer& Server) : FServer(Server) { FServer.Freeze(); }
  ~Frozen() { FServer.Thaw(); }

 private:
  castra_test::CastraServer& FServer;
};

// A program's window and the action of it that sends a request.
using TMadeWindow = std::pair<std::unique_ptr<QWidget>, std::function<void()>>;
struct TToolWindow {
  const char* Name;
  std::function<TMadeWindow()> Make;
};

// Window with Send (given the window) as its action.
template <class T, class F>
TMadeWindow Made(std::unique_ptr<T> Window, F Send) {
  T* w = Window.get();
  return {std::move(Window), [w, Send] { Send(*w); }};
}

void Expose(QWidget& W) {
  W.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&W));
}

}  // namespace

class Waits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!OnDesktop()) return;
    server_ = new castra_test::CastraServer();
    server_->Start();
    if (!server_->WaitModule("SESSION", "ONLINE")) ADD_FAILURE() << server_->StderrText();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!OnDesktop()) GTEST_SKIP() << "no virtual X server with openbox here";
    ::setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
    ::setenv("CASTRA_PORT", std::to_string(server_->Port()).c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"XDG_DATA_HOME", "CASTRA_PORT", "CASTRA_TOOLS_KEY"}) ::unsetenv(v);
  }
  static castra_test::CastraServer& Server() { return *server_; }
  static std::string Token() { return session_test::NewSession(*server_, {{"LoginName", "waiter"}}); }

  // Each program's window and the action of it that sends a request to
  // the server, made while the server still answers.
  std::vector<TToolWindow> ToolWindows() {
    const std::string host = "127.0.0.1";
    const int port = Server().Port();
    return {
        {"Cadwin",
         [=] {
           auto form = std::make_unique<cadwin::TMainForm>();
           EXPECT_TRUE(form->FormCreate({"Cadwin", host, std::to_string(port), "USER-OPERATOR", Token()}));
           return Made(std::move(form), [](cadwin::TMainForm& F) { F.UpdateUserList(); });
         }},
        {"Vesper",
         [=] {
           auto form = std::make_unique<vesper::TMainForm>();
           form->UseServer(host, port, Token());
           form->ShowModal = [](QDialog&) { return false; };
           return Made(std::move(form), [](vesper::TMainForm& F) { F.UpdateAlarmList(); });
         }},
        {"Pellam",
         [=] {
           auto form = std::make_unique<radiotools::TMainForm>(radiotools::PellamKind());
           form->SetConnection(host, port, Token());
           form->ShowModal = [](QDialog&) { return int(QDialog::Rejected); };
           return Made(std::move(form), [](radiotools::TMainForm& F) { F.UpdateDeviceList(); });
         }},
        {"Mulgrave",
         [=] {
           auto form = std::make_unique<mulgrave::TMainForm>();
           EXPECT_TRUE(form->FormCreate({"Mulgrave", host, std::to_string(port), "U-1", Token()}));
           return Made(std::move(form), [](mulgrave::TMainForm& F) { F.ExecScript(); });
         }},
        // The viewers ask the server of this machine (CASTRA_PORT).
        {"JobRoster",
         [] {
           return Made(std::make_unique<listviewer::TListViewerForm>(listviewer::JobRosterKind()),
                       [](listviewer::TListViewerForm& F) { F.LoadList(); });
         }},
        {"Hadley",
         [] {
           return Made(std::make_unique<listviewer::TListViewerForm>(listviewer::HadleyKind()),
                       [](listviewer::TListViewerForm& F) { F.LoadList(); });
         }},
        {"Setlow",
         [] {
           return Made(std::make_unique<setlow::TAdminUserForm>(), [](setlow::TAdminUserForm& P) { P.CountUsers(); });
         }},
    };
  }

  // C's window, shown, with what it asked for on showing done before the
  // test stops the server: what it queued on showing (Pellam's read of its
  // list) has run once a call queued after it has, and has ended once no
  // request runs.
  TMadeWindow Shown(const TToolWindow& C) {
    TMadeWindow made = C.Make();
    Expose(*made.first);
    auto queued = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(made.first.get(), [queued] { *queued = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return *queued && !TRequestRunner::AnyRunning(); }, 15000));
    EXPECT_FALSE(TRequestRunner::AnyRunning());
    dialogs.Boxes.clear();
    return made;
  }

  castra_test::ScriptedDialogs dialogs;
  castra_test::TempDir data_;
  static castra_test::CastraServer* server_;
};

castra_test::CastraServer* Waits::server_ = nullptr;

TEST_F(Waits, EveryToolPaintsShowsItsBoxAndEndsItsWaitOnEsc) {
  for (const TToolWindow& c : ToolWindows()) {
    SCOPED_TRACE(c.Name);
    auto [window, send] = Shown(c);
    Frozen frozen(Server());
    TWaitProbe probe(window.get());
    send();
    probe.Settle();
    ASSERT_EQ(probe.Waits.size(), 1u);
    ExpectEscEnded(probe.Waits[0]);
    EXPECT_FALSE(TRequestRunner::AnyRunning());
  }
}

TEST_F(Waits, AWindowTheWindowManagerClosesDuringAWaitStopsItAndClosesAfterIt) {
  if (QStandardPaths::findExecutable("wmctrl").isEmpty()) GTEST_SKIP() << "wmctrl missing";
  std::vector<TToolWindow> windows = ToolWindows();
  windows.push_back({"Farrow", [] {
                       farrow::TLogin login;
                       login.Host = "127.0.0.1";
                       login.Port = Server().Port();
                       login.LoginName = "waiter";
                       login.SessionToken = Token();
                       return Made(std::make_unique<farrow::TMainForm>(login),
                                   [](farrow::TMainForm& F) { F.UpdateSessionTimerTimer(); });
                     }});
  for (const TToolWindow& c : windows) {
    SCOPED_TRACE(c.Name);
    auto [window, send] = Shown(c);
    {
      Frozen frozen(Server());
      TWaitProbe probe(window.get(), false);
      // Once the busy box stands, the window manager is asked to close the
      // window, as its title bar's close button does.
      bool asked = false;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (asked || probe.Waits.empty() || probe.Waits[0].BoxMs < 0 || !probe.Waits[0].Exposed) return;
        asked = true;
        QProcess::startDetached("wmctrl", {"-i", "-c", QString::number(window->winId())});
      });
      poll.start(20);
      QElapsedTimer clock;
      clock.start();
      send();
      probe.Settle();
      EXPECT_TRUE(asked);
      EXPECT_LT(clock.elapsed(), 15000) << "the wait ran on";
      ASSERT_EQ(probe.Waits.size(), 1u);
      EXPECT_GE(probe.Waits[0].EndMs, 0);
    }
    EXPECT_TRUE(castra_test::WaitUntil([&] { return !window->isVisible(); }, 15000)) << "the window stays";
  }
}

TEST_F(Waits, FarrowsKeepAliveWaitsWithCancelIsSkippedWhileBusyAndNeverOpensABox) {
  farrow::TLogin login;
  login.Host = "127.0.0.1";
  login.Port = Server().Port();
  login.LoginName = "waiter";
  login.SessionToken = Token();
  farrow::TMainForm form(login);
  Expose(form);
  const QString caption = form.windowTitle();
  int ticks = 0;
  QObject::connect(form.SessionTimer(), &QTimer::timeout, [&] { ++ticks; });
  form.SessionTimer()->setInterval(50);

  {
    // The tick itself stalls: its box has Cancel, and a cancelled tick
    // changes nothing (the session may well live on).
    Frozen frozen(Server());
    TWaitProbe probe(&form);
    form.SessionTimer()->setSingleShot(true);
    form.SessionTimer()->start();
    ASSERT_TRUE(castra_test::WaitUntil([&] { return !probe.Waits.empty() && probe.Waits[0].EndMs >= 0; }, 15000));
    form.SessionTimer()->setSingleShot(false);
    EXPECT_EQ(probe.Waits.size(), 1u);
    ExpectEscEnded(probe.Waits[0]);
    EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(form.windowTitle(), caption);
  }

  {
    // A request of the window stalls while the timer keeps firing: the
    // ticks run nothing, so one Esc ends the one wait.
    Frozen frozen(Server());
    TWaitProbe probe(&form);
    ticks = 0;
    form.SessionTimer()->start();
    // The runner's wait is entered from the next tick's place in the loop:
    // a user's click, as far as the timer can tell.
    bool ok = true;
    QTimer::singleShot(0, &form, [&] {
      ok = castra::ui::RunRequest(&form, [&] { return castra::client::GetServerInfo(login.Link()); }, {}).Ok;
      form.SessionTimer()->stop();
    });
    ASSERT_TRUE(castra_test::WaitUntil([&] { return !probe.Waits.empty() && probe.Waits[0].EndMs >= 0; }, 15000));
    EXPECT_FALSE(form.SessionTimer()->isActive());
    EXPECT_EQ(probe.Waits.size(), 1u);
    EXPECT_FALSE(ok);
    ExpectEscEnded(probe.Waits[0]);
    EXPECT_GT(ticks, 5) << "the timer fired during the wait";
    EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(form.windowTitle(), caption);
  }

  // The server answers again: the next tick keeps the session, quietly.
  form.UpdateSessionTimerTimer();
  EXPECT_EQ(form.windowTitle(), caption);
  EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(Waits, TormodsSearchAndEachRetryShowTheBoxAndEscEndsThem) {
  std::filesystem::create_directories(data_.Path() + "/Norvane");
  castra::client::TIniFile::WriteString(data_.Path() + "/Norvane/Farrow.ini", "Client", "TargetHostName",
                                        "127.0.0.1");
  Frozen frozen(Server());
  TWaitProbe probe(nullptr);
  // Esc ends the search: the question comes; No tries again, Abort ends.
  dialogs.Answers = {TAnswer::No, TAnswer::Abort};
  bool started = false;
  const int status = tormod::RunLauncher({}, [&](const castra::client::TCheckedProgram&, const std::string&) {
    started = true;
    return true;
  });
  probe.Settle();
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(started);
  ASSERT_EQ(probe.Waits.size(), 2u);
  for (const auto& w : probe.Waits) ExpectEscEnded(w);
  // Stopped, not failed: the question says so.
  EXPECT_EQ(dialogs.Texts(), (QStringList{"Hexley の検索を中止しました。ホスト名を変更しますか?",
                                          "Hexley の検索を中止しました。ホスト名を変更しますか?"}));
}

TEST_F(Waits, TheDownloadsVersionCheckEndsOnEsc) {
  // A copy here with a version mark: the server is asked its version first.
  const std::string local = data_.Path() + "/Farrow";
  castra_test::WriteFileBytes(local, "#!/bin/sh\n# @(#)KOVEL-FILE-VERSION:1.0.0.1;\n");
  QWidget bar;
  auto* layout = new QVBoxLayout(&bar);
  layout->addWidget(new QLabel("tool bar"));
  Expose(bar);
  Frozen frozen(Server());
  TWaitProbe probe(&bar);
  castra::client::TToolFetcher fetcher(
      {Server().ConfigFolder() + "/Farrow", local, "127.0.0.1", Server().Port(), data_.Path() + "/none.pub", false});
  castra::ui::TFetchWindow window("Farrow", &bar);
  const castra::client::TFetchOutcome outcome = window.Fetch(fetcher, {});
  probe.Settle();
  EXPECT_EQ(outcome.Result, castra::client::TFetchResult::Cancelled);
  ASSERT_EQ(probe.Waits.size(), 1u);
  ExpectEscEnded(probe.Waits[0]);
  EXPECT_TRUE(std::filesystem::exists(local)) << "the copy here stays";
  EXPECT_FALSE(std::filesystem::exists(local + ".part"));
}
