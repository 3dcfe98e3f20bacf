// Every program with a window, a process on a desktop (Xvfb with openbox)
// against the real server, with the N-th thread of the process refused,
// Qt's too (support/ThreadBudget.c: "N-1 1 all"), for each N of its first
// 40, with a session bus and without one, and again under an input method
// that talks D-Bus (QT_IM_MODULE=ibus). Qt makes some threads late and
// waits for them (its D-Bus thread at the first window, its pool's threads
// for a large repaint), and some inside the QApplication (the X
// connection's reader; the D-Bus thread, under the input method); one it
// could not make froze the program for good.
//
// Each run comes, within a generous bound, to one of three ends:
//   A  a window of the program answers the window manager's ping sent
//      after the refusal came;
//   S  a window answered, and the program stood a while longer without an
//      N-th thread (every larger N is then left out);
//   E  the program ended by itself, in order, saying on standard error
//      what could not start.
// Anything else is a program that froze. A program whose window the window
// manager's close ends (Rundle) is closed so after it answered, and must
// end. A program that sends event lines says every line of its start in
// the event log too, not on standard error alone. Runs go side by side on
// one desktop; the table of ends of each program is printed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <ostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Clients/common/UserRequests.h"
#include "Clients/common/ui/XAtom.h"
#include "Farrow/FarrowFixture.h"
#include "support/CastraServer.h"
#include "support/XDisplay.h"

namespace {

constexpr int kThreads = 40;       // the first threads after the start, each refused in turn
constexpr int kSideBySide = 4;     // runs at once
constexpr qint64 kHangMs = 90000;  // a run that comes to no end by then froze
constexpr qint64 kStandMs = 3000;  // how long a program that answered must stand without an N-th thread

// The windows of the programs on a desktop, and their answers to the
// window manager's ping (_NET_WM_PING: the program's event loop answers
// it, a frozen one never does).
class TPinger {
 public:
  explicit TPinger(const QString& Display) {
    FConnection = xcb_connect(Display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(FConnection) != 0) return;
    FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
    FProtocols = Atom("WM_PROTOCOLS");
    FPing = Atom("_NET_WM_PING");
    FClients = Atom("_NET_CLIENT_LIST");
    FPid = Atom("_NET_WM_PID");
    FDelete = Atom("WM_DELETE_WINDOW");
    // A program answers a ping on the root window, to the window manager
    // and to whoever else watches the root (Qt: its structure; other
    // programs: its children).
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(FConnection, FRoot, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(FConnection);
  }
  ~TPinger() { xcb_disconnect(FConnection); }
  TPinger(const TPinger&) = delete;
  TPinger& operator=(const TPinger&) = delete;

  bool Ok() const { return xcb_connection_has_error(FConnection) == 0 && FPing != 0; }

  // The windows the window manager manages, by the process they belong to.
  std::multimap<qint64, xcb_window_t> Windows() {
    std::multimap<qint64, xcb_window_t> out;
    for (xcb_window_t w : Property<xcb_window_t>(FRoot, FClients, XCB_ATOM_WINDOW)) {
      const std::vector<uint32_t> pid = Property<uint32_t>(w, FPid, XCB_ATOM_CARDINAL);
      if (!pid.empty()) out.emplace(pid.front(), w);
    }
    return out;
  }

  // Pings Window; the mark its answer carries.
  uint32_t Ping(xcb_window_t Window) {
    Send(Window, FPing, ++FMark);
    return FMark;
  }

  // Closes Window, as the window manager's close button does.
  void Close(xcb_window_t Window) { Send(Window, FDelete, XCB_CURRENT_TIME); }

  // The answers come since the last call: window and mark.
  std::vector<std::pair<xcb_window_t, uint32_t>> Answers() {
    std::vector<std::pair<xcb_window_t, uint32_t>> out;
    while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (m->window == FRoot && m->type == FProtocols && m->data.data32[0] == FPing && m->data.data32[1] > kFirstMark) {
          out.emplace_back(m->data.data32[2], m->data.data32[1]);
        }
      }
      std::free(event);
    }
    return out;
  }

 private:
  // Marks of this test's pings, well clear of the server times the window
  // manager's own pings carry.
  static constexpr uint32_t kFirstMark = 0xC0000000u;

  xcb_atom_t Atom(const char* Name) { return castra::ui::XAtom(FConnection, Name); }

  // One of the window manager's messages (WM_PROTOCOLS) to Window.
  void Send(xcb_window_t Window, xcb_atom_t Protocol, uint32_t Mark) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = Window;
    e.type = FProtocols;
    e.data.data32[0] = Protocol;
    e.data.data32[1] = Mark;
    e.data.data32[2] = Window;
    xcb_send_event(FConnection, 0, Window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(FConnection);
  }

  template <typename T>
  std::vector<T> Property(xcb_window_t Window, xcb_atom_t Name, xcb_atom_t Type) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(FConnection, xcb_get_property(FConnection, 0, Window, Name, Type, 0, 4096), nullptr);
    std::vector<T> out;
    if (r != nullptr && r->format == 32) {
      const auto* v = static_cast<const T*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }

  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FRoot = 0;
  xcb_atom_t FProtocols = 0, FPing = 0, FClients = 0, FPid = 0, FDelete = 0;
  uint32_t FMark = kFirstMark;
};

// A session bus of the test's own (dbus-daemon), as a desktop has one.
class TSessionBus {
 public:
  explicit TSessionBus(const std::string& Folder) {
    FDaemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                  QString::fromStdString("--address=unix:path=" + Folder + "/bus")});
    if (!FDaemon.waitForStarted(5000)) return;
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    while (!out.contains('\n') && clock.elapsed() < 15000 && FDaemon.state() == QProcess::Running) {
      FDaemon.waitForReadyRead(200);
      out += FDaemon.readAllStandardOutput();
    }
    FAddress = QString::fromUtf8(out).trimmed();
  }
  ~TSessionBus() {
    FDaemon.terminate();
    if (!FDaemon.waitForFinished(3000)) FDaemon.kill();
    FDaemon.waitForFinished(3000);
  }
  const QString& Address() const { return FAddress; }

 private:
  QProcess FDaemon;
  QString FAddress;
};

// How a program is started.
enum class TStart {
  Plain,  // without arguments
  Tool,   // as the tool bar starts a tool, with a session
  Port,   // with a port of its own and a label (Rundle), so that it goes online
};

struct TProgram {
  const char* Name;
  const char* Path;
  TStart Start;
  bool Events;  // sends event lines
  bool Closes;  // the window manager's close ends it, with no question first
};

const TProgram kPrograms[] = {
    {"Farrow", FARROW, TStart::Plain, true, false},
    {"Tormod", TORMOD_PATH, TStart::Plain, false, false},
    {"Mulgrave", MULGRAVE, TStart::Tool, true, false},
    {"JobRoster", JOBROSTER_PATH, TStart::Plain, true, false},
    {"Hadley", HADLEY_PATH, TStart::Plain, true, false},
    {"Setlow", SETLOW_PATH, TStart::Plain, true, false},
    {"Cadwin", CADWIN_PATH, TStart::Tool, true, false},
    {"Quillon", QUILLON_PATH, TStart::Plain, false, false},
    {"Vesper", VESPER_PATH, TStart::Tool, true, false},
    {"Kelso", KELSO_PATH, TStart::Plain, false, false},
    {"Pellam", PELLAM_PATH, TStart::Tool, true, false},
    {"Ortley", ORTLEY_PATH, TStart::Tool, true, false},
    {"ProbeTool", PROBETOOL_PATH, TStart::Tool, true, false},
    {"Rundle", RUNDLE_PATH, TStart::Port, false, true},
};

// The input methods the programs start under: none, and each one that
// talks D-Bus (its Qt module must be installed).
const char* const kInputMethods[] = {"", "ibus"};

// A program under an input method ("": none).
struct TCase {
  TProgram Program;
  const char* InputMethod;
};

std::vector<TCase> Cases() {
  std::vector<TCase> out;
  for (const TProgram& program : kPrograms) {
    for (const char* method : kInputMethods) out.push_back({program, method});
  }
  return out;
}

// The case's name in the test's name and messages: "Farrow", "Farrow_ibus".
std::string CaseName(const TCase& Case) {
  return std::string(Case.Program.Name) + (*Case.InputMethod == '\0' ? "" : std::string("_") + Case.InputMethod);
}
void PrintTo(const TCase& Case, std::ostream* Out) { *Out << CaseName(Case); }

// Whether Qt has a module for the input method Name (Qt starts without one
// when it finds none, and the case would prove nothing).
bool InputMethodInstalled(const QString& Name) {
  const QDir folder(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforminputcontexts");
  return !folder.entryList({"lib" + Name + "platforminputcontextplugin.so"}, QDir::Files).isEmpty();
}

// One start of a program with its N-th thread refused.
struct TRun {
  int N = 0;
  bool Bus = false;
  std::unique_ptr<castra_test::TempDir> Folder;
  std::unique_ptr<castra_test::EventLogCatcher> Log;
  std::unique_ptr<QProcess> Process;
  qint64 Pid = 0;
  QElapsedTimer Clock;
  qint64 ClosedAt = -1;      // when the window manager's close was sent
  uint32_t RefusedFrom = 0;  // the first mark of a ping sent after the refusal came (0: none yet)
  qint64 AnsweredAt = -1;    // the first answer, before the refusal or after it
  char End = 0;              // 'A', 'S', 'E'; 'H' for a program that froze, 'K' for one the close did not end

  QString Path(const char* Name) const { return QString::fromStdString(Folder->Path()) + "/" + Name; }
  // Whether the refused thread was asked for: the budget's count of
  // threads to refuse is down to none.
  bool Refused() const {
    QFile f(Path("budget"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> words = f.readAll().simplified().split(' ');
    return words.size() >= 2 && words[1] == "0";
  }
};

class RefusedThread : public ::testing::TestWithParam<TCase> {
 protected:
  static void SetUpTestSuite() {
    server_ = new farrow_test::FarrowServer({{"boss", {{"Permission/AdminTask", "Yes"}, {"Permission/Mulgrave", "Yes"}}}});
  }
  static void TearDownTestSuite() { delete server_; }
  static farrow_test::FarrowServer* server_;
};

farrow_test::FarrowServer* RefusedThread::server_ = nullptr;

}  // namespace

TEST_P(RefusedThread, NoProgramFreezesWhenAnyOneOfItsFirstThreadsIsRefused) {
  if (!castra_test::XDisplay::Available(true)) GTEST_SKIP() << "Xvfb, openbox or x11-utils missing";
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "dbus-daemon missing";
  const TProgram& program = GetParam().Program;
  const QString inputMethod = QString::fromUtf8(GetParam().InputMethod);
  if (!inputMethod.isEmpty() && !InputMethodInstalled(inputMethod)) {
    GTEST_SKIP() << "Qt's module for the input method " << inputMethod.toStdString() << " is not installed";
  }
  castra_test::CastraServer& server = server_->Server();
  castra_test::XDisplay x(true);
  ASSERT_TRUE(x.Ok());
  TPinger pinger(x.Name());
  ASSERT_TRUE(pinger.Ok());
  castra_test::TempDir busFolder;
  TSessionBus bus(busFolder.Path());
  ASSERT_FALSE(bus.Address().isEmpty()) << "no session bus";

  QStringList args;
  QString token;
  if (program.Start == TStart::Tool) {
    const auto in = castra::client::LoginUser({"127.0.0.1", server.Port()}, "boss", "boss-pass", "Farrow");
    ASSERT_TRUE(in.Ok) << in.Error;
    args = {"127.0.0.1", QString::number(server.Port()), QString::fromStdString(in.Value.UID), "*"};
    token = QString::fromStdString(in.Value.SessionToken);
  }

  std::deque<std::pair<int, bool>> waiting;
  for (int n = 1; n <= kThreads; ++n) {
    for (bool withBus : {true, false}) waiting.emplace_back(n, withBus);
  }
  // The first N at which the program stood without an N-th thread, by bus.
  std::map<bool, int> stoodAt;
  std::map<bool, std::string> ends{{true, std::string(kThreads, '-')}, {false, std::string(kThreads, '-')}};
  std::vector<std::unique_ptr<TRun>> running;

  const auto start = [&](int N, bool WithBus) {
    auto run = std::make_unique<TRun>();
    run->N = N;
    run->Bus = WithBus;
    run->Folder = std::make_unique<castra_test::TempDir>();
    QDir(run->Path("")).mkdir("runtime");
    QFile::setPermissions(run->Path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(run->Path("")).mkdir("data");
    // The program files folder of the run: Quillon writes the log
    // service's settings there when it finds none.
    QDir(run->Path("")).mkdir("home");
    castra_test::WriteFileBytes(run->Path("budget").toStdString(), std::to_string(N - 1) + " 1 all\n");
    QProcessEnvironment env = x.Env();
    env.insert("XDG_RUNTIME_DIR", run->Path("runtime"));
    env.insert("XDG_DATA_HOME", run->Path("data"));
    env.insert("CASTRA_HOME", run->Path("home"));
    env.insert("CASTRA_PORT", QString::number(server.Port()));
    env.insert("CASTRA_TOOLS_KEY", QString::fromStdString(server_->PublicKey()));
    env.insert("LD_PRELOAD", THREAD_BUDGET_LIB);
    env.insert("CASTRA_TEST_THREAD_BUDGET", run->Path("budget"));
    env.remove("AT_SPI_BUS_ADDRESS");
    if (WithBus) {
      env.insert("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    } else {
      env.remove("DBUS_SESSION_BUS_ADDRESS");
    }
    if (inputMethod.isEmpty()) {
      env.remove("QT_IM_MODULE");
    } else {
      env.insert("QT_IM_MODULE", inputMethod);
    }
    if (program.Start == TStart::Tool) env.insert("CASTRA_SESSION_TOKEN", token);
    if (program.Events) {
      run->Log = std::make_unique<castra_test::EventLogCatcher>();
      env.insert("CASTRA_LOG_PORT", QString::number(run->Log->Port()));
    } else {
      env.insert("CASTRA_LOG_PORT", QString::number(castra_test::FreeUdpPort()));
    }
    run->Process = std::make_unique<QProcess>();
    run->Process->setProcessEnvironment(env);
    run->Process->start(QString::fromUtf8(program.Path),
                        program.Start == TStart::Port
                            ? QStringList{QString::number(castra_test::ServerTcpPort()), QStringLiteral("SWEEP")}
                            : args);
    run->Process->waitForStarted(10000);
    run->Pid = run->Process->processId();
    run->Clock.start();
    running.push_back(std::move(run));
  };

  // What a run came to, once it has: checked, and the program ended.
  const auto finish = [&](TRun& run) {
    const std::string what = std::string(program.Name) + " with thread " + std::to_string(run.N) + " refused, " +
                             (run.Bus ? "with" : "without") + " a session bus" +
                             (inputMethod.isEmpty() ? "" : ", under the input method " + inputMethod.toStdString());
    if (run.Process->state() != QProcess::NotRunning) {
      if (run.End == 'H' || run.End == 'K') {
        const QString shot = QString::fromUtf8(std::getenv("CASTRA_BUILD_DIR") != nullptr ? std::getenv("CASTRA_BUILD_DIR")
                                                                                           : ".") +
                             QStringLiteral("/refused-thread-%1-%2-%3%4.png")
                                 .arg(program.Name)
                                 .arg(run.N)
                                 .arg(run.Bus ? "bus" : "nobus")
                                 .arg(inputMethod.isEmpty() ? QString() : "-" + inputMethod);
        castra_test::RunTool("import", {"-window", "root", shot}, x.Env());
        ADD_FAILURE() << what << (run.End == 'H' ? ": froze" : ": its window answered, but the close did not end it")
                      << " (budget refused: " << run.Refused() << "); the desktop: " << shot.toStdString();
      }
      run.Process->kill();
      run.Process->waitForFinished(10000);
    }
    const QString err = QString::fromUtf8(run.Process->readAllStandardError());
    if (run.ClosedAt >= 0 && run.End != 'K') {
      EXPECT_EQ(run.Process->exitStatus(), QProcess::NormalExit) << what << ": crashed when closed\n"
                                                                 << err.toStdString();
      EXPECT_EQ(run.Process->exitCode(), 0) << what << ": closed\n" << err.toStdString();
    }
    if (run.End == 'E') {
      EXPECT_EQ(run.Process->exitStatus(), QProcess::NormalExit) << what << " crashed\n" << err.toStdString();
      EXPECT_TRUE(err.contains("*ERROR*")) << what << " ended without a word of what could not start\n"
                                           << err.toStdString();
    }
    if (run.End == 'H' || run.End == 'K') std::cout << what << ", standard error:\n" << err.toStdString() << std::endl;
    // Every line of the start in the event log too.
    if (run.Log != nullptr) {
      for (const QString& line : err.split('\n')) {
        const qsizetype at = line.indexOf("] ProgramStart:");
        if (at < 0) continue;
        const std::string text = line.mid(at + 2).left(150).toStdString();
        EXPECT_TRUE(run.Log->WaitFor(text, std::chrono::seconds(5)))
            << what << ": on standard error only: " << line.toStdString();
      }
    }
    ends[run.Bus][run.N - 1] = run.End;
  };

  while (!waiting.empty() || !running.empty()) {
    while (static_cast<int>(running.size()) < kSideBySide && !waiting.empty()) {
      const auto [n, withBus] = waiting.front();
      waiting.pop_front();
      if (stoodAt.count(withBus) != 0 && n > stoodAt[withBus]) continue;
      start(n, withBus);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(100);

    const std::multimap<qint64, xcb_window_t> windows = pinger.Windows();
    std::map<xcb_window_t, TRun*> byWindow;
    for (auto& run : running) {
      if (run->Process->state() == QProcess::NotRunning) {
        if (run->End == 0) run->End = 'E';
        continue;
      }
      if (run->RefusedFrom == 0 && run->Refused()) run->RefusedFrom = 1;  // pings from now on count
      const auto [from, to] = windows.equal_range(run->Pid);
      for (auto it = from; it != to; ++it) {
        const uint32_t mark = pinger.Ping(it->second);
        if (run->RefusedFrom == 1) run->RefusedFrom = mark;
        byWindow[it->second] = run.get();
      }
    }
    QThread::msleep(50);
    for (const auto& [window, mark] : pinger.Answers()) {
      auto it = byWindow.find(window);
      if (it == byWindow.end()) continue;
      TRun& run = *it->second;
      if (run.AnsweredAt < 0) run.AnsweredAt = run.Clock.elapsed();
      if (run.End == 0 && run.RefusedFrom > 1 && mark >= run.RefusedFrom) run.End = 'A';
    }
    for (auto& run : running) {
      if (run->End == 0 && run->RefusedFrom == 0 && run->AnsweredAt >= 0 &&
          run->Clock.elapsed() - run->AnsweredAt > kStandMs) {
        run->End = 'S';
        if (stoodAt.count(run->Bus) == 0 || run->N < stoodAt[run->Bus]) stoodAt[run->Bus] = run->N;
      }
      if (run->End == 0 && run->Clock.elapsed() > kHangMs) run->End = 'H';
    }
    for (auto it = running.begin(); it != running.end();) {
      TRun& run = **it;
      if (run.End == 0) {
        ++it;
        continue;
      }
      // A window that answered is closed as the user closes it, where
      // that ends the program; the run ends with the program.
      if ((run.End == 'A' || run.End == 'S') && program.Closes && run.Process->state() != QProcess::NotRunning) {
        if (run.ClosedAt < 0) {
          run.ClosedAt = run.Clock.elapsed();
          const auto [from, to] = windows.equal_range(run.Pid);
          for (auto w = from; w != to; ++w) pinger.Close(w->second);
        }
        if (run.Clock.elapsed() - run.ClosedAt <= kHangMs) {
          ++it;
          continue;
        }
        run.End = 'K';
      }
      finish(run);
      it = running.erase(it);
    }
  }
  std::cout << program.Name << (inputMethod.isEmpty() ? "" : " under " + inputMethod.toStdString())
            << " (A answered after the refusal, S stood without that thread, E ended saying why, "
            << "- left out)\n  with a session bus:    " << ends[true] << "\n  without a session bus: " << ends[false]
            << std::endl;
}

// Each program and input method is a test of its own, on a desktop of its
// own: they run side by side.
INSTANTIATE_TEST_SUITE_P(Programs, RefusedThread, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& Info) { return CaseName(Info.param); });
