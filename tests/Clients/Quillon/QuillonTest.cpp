// Quillon offscreen: the shown line of a datagram, the window receiving
// through the real log service run by the pid-file service layer, the
// periodic file, the questions, and the window under a flood.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Clients/Quillon/EventLine.h"
#include "Clients/Quillon/MainForm.h"
#include "Clients/Quillon/PeriodicLogFile.h"
#include "kovel/AppEventMsg.h"
#include "platform/service/PidFileService.h"
#include "platform/text/Cp932.h"
#include "support/ScriptedDialogs.h"
#include "support/StandInSystemctl.h"
#include "support/TestSupport.h"
#include "support/TickWatch.h"

namespace {

using castra_test::FreeUdpPort;

QByteArray Cp932(const char* Utf8) { return QByteArray::fromStdString(platform::Utf8ToCp932(Utf8)); }

QByteArray ReadAll(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Datagrams to a port on 127.0.0.1, taken as the bytes they hold.
class TUdpSender : public castra_test::UdpSender {
 public:
  using UdpSender::UdpSender;
  void Send(const QByteArray& Datagram) { UdpSender::Send(Datagram.constData(), static_cast<std::size_t>(Datagram.size())); }
};

QByteArray FloodLine(long Number) {
  return "2026/12/14 03.04.05:1:plant-pc:SvcMonitor:0:0:flood line " + QByteArray::number(static_cast<qlonglong>(Number));
}

// A folder's read-only mode binds root too while this lives: the thread
// that makes it gives up CAP_DAC_OVERRIDE (capabilities belong to a thread,
// and the window writes its files on this one).
class TNoDacOverride {
 public:
  TNoDacOverride() {
    if (::geteuid() != 0 || ::syscall(SYS_capget, &FHeader, FData) != 0) return;
    FSaved = FData[0].effective;
    FData[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    FDropped = ::syscall(SYS_capset, &FHeader, FData) == 0;
  }
  ~TNoDacOverride() {
    if (!FDropped) return;
    FData[0].effective = FSaved;
    ::syscall(SYS_capset, &FHeader, FData);
  }
  TNoDacOverride(const TNoDacOverride&) = delete;
  TNoDacOverride& operator=(const TNoDacOverride&) = delete;

 private:
  __user_cap_header_struct FHeader{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct FData[2]{};
  __u32 FSaved = 0;
  bool FDropped = false;
};

void WriteText(const QString& Path, const QByteArray& Text) {
  QFile f(Path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(Text);
}

// While this lives, no file may grow past Bytes (SIGXFSZ ignored, so a
// write past it fails with EFBIG): a full disk that still takes a new name.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t Bytes) {
    ::getrlimit(RLIMIT_FSIZE, &FSaved);
    FSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit one = FSaved;
    one.rlim_cur = Bytes;
    ::setrlimit(RLIMIT_FSIZE, &one);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FSaved);
    ::signal(SIGXFSZ, FSignal);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit FSaved{};
  sighandler_t FSignal = SIG_DFL;
};

TEST(QuillonLine, FormatsDatagramsAsTheConsoleShowsThem) {
  const std::pair<QByteArray, QString> cases[] = {
      {"2026/12/14 03.04.05:4711:plant-pc:Castra:0:0:started",
       "2026/12/14 03:04:05 plant-pc   Castra               0 started"},
      {"2026/12/14 03.04.05:1:h:m:2:9:text: with: colons", "2026/12/14 03:04:05 h          m                    2 text: with: colons"},
      {"2026/12/14 03.04.05:1:host-name-12:module-name-of-25-chars:0:0:x",
       "2026/12/14 03:04:05 host-name- module-name-of-25-ch 0 x"},
      {"2026/12/14 03.04.05:1:h:\x83\x8D\x83\x4F:0:0:\x93\xFA\x96\x7B\x8C\xEA",  // ログ / 日本語
       "2026/12/14 03:04:05 h          ログ                 0 日本語"},
      {Cp932("2026/12/14 03.04.05:1:ホストの名前です:0:0:0:x"),  // cut between characters
       "2026/12/14 03:04:05 ホストの名 0" + QString(19, ' ') + " 0 x"},
      {Cp932("2026/12/14 03.04.05:1:ｱｲｳｴｵｶｷｸｹｺｻ:m:0:0:x"),  // half-width: one column each
       "2026/12/14 03:04:05 ｱｲｳｴｵｶｷｸｹｺ m" + QString(19, ' ') + " 0 x"},
      {"2026/12/14 03.04.05:no colons here", "2026/12/14 03:04:05            " + QString(20, ' ') + "   no colons here"},
      {QByteArray("2026/12/14 03.04.05:1:h:m:0:0:cut\0hidden", 40), "2026/12/14 03:04:05 h          m                    0 cut"},
      {"sixteen-bytes-xx", "sixteen-bytes-xx"},
      {"", ""},
      {"2026/12/14 03.04.05:1:h:m:0:0:two\r\nlines", "2026/12/14 03:04:05 h          m                    0 two  lines"},
      // Control characters show as \xNN, in the fields too, where each
      // takes the columns of its four characters.
      {"2026/12/14 03.04.05:1:h:m:0:0:bell\x07tab\tesc\x1B[0mdel\x7F",
       "2026/12/14 03:04:05 h          m                    0 bell\\x07tab\\x09esc\\x1B[0mdel\\x7F"},
      {"2026/12/14 03.04.05:1:a\x01" "bcdefghij:abcdefghijklmnopqrs\x01:0:0:x",
       "2026/12/14 03:04:05 a\\x01bcdef abcdefghijklmnopqrs  0 x"},
      {"2026/12/14 03.04.05:1:h:m:\x03:0:x", "2026/12/14 03:04:05 h          m" + QString(22, ' ') + "x"},
      {"short\x1F", "short\\x1F"},
  };
  for (const auto& [datagram, shown] : cases)
    EXPECT_EQ(quillon::FormatEventLine(datagram).toStdString(), shown.toStdString()) << datagram.toStdString();
  EXPECT_EQ(quillon::PeriodicLogFileName(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), "msg20260102030405.log");
  // The console's own note keeps what CP932 cannot hold (a folder's name).
  const QString note = quillon::ConsoleNote(QStringLiteral("/var/log/Zürich €"));
  EXPECT_TRUE(note.endsWith(QStringLiteral(" LogConsole           7 /var/log/Zürich €"))) << note.toStdString();
}

TEST(QuillonPeriodicFile, SlicesGoFirstAndAFailedWriteLeavesTheFilesAsTheyWere) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  quillon::TPeriodicLogFile file(folder);
  auto partText = [&] { return ReadAll(file.PartPath()); };

  // Slices, then the periodic write: one file, in order, no part left.
  EXPECT_EQ(file.Append({"a1", "a2"}), "");
  const QString part = file.PartPath();
  EXPECT_TRUE(QFileInfo(part).fileName().startsWith("msg-")) << part.toStdString();
  EXPECT_EQ(file.Append({"b"}), "");
  EXPECT_EQ(file.Finish("msg1.log", {"m1", "m2"}), "");
  EXPECT_EQ(ReadAll(folder + "/msg1.log"), "a1\r\na2\r\nb\r\nm1\r\nm2\r\n");
  EXPECT_FALSE(QFile::exists(part));
  EXPECT_EQ(file.PartPath(), "");
  // Without slices the memo's lines alone, replacing a file of that name.
  EXPECT_EQ(file.Finish("msg1.log", {"only"}), "");
  EXPECT_EQ(ReadAll(folder + "/msg1.log"), "only\r\n");

  // A folder that takes no new name: the part file keeps its lines once,
  // and the next periodic write takes them with the memo's.
  EXPECT_EQ(file.Append({"s1"}), "");
  {
    TNoDacOverride asUser;
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_NE(file.Finish("msg2.log", {"m"}), "");
    EXPECT_EQ(partText(), "s1\r\n");
    EXPECT_EQ(file.Append({"s2"}), "") << "the part file itself can still be written";
    EXPECT_NE(file.Finish("msg2.log", {"m"}), "");
    EXPECT_EQ(partText(), "s1\r\ns2\r\n");
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  EXPECT_EQ(file.Finish("msg2.log", {"m"}), "");
  EXPECT_EQ(ReadAll(folder + "/msg2.log"), "s1\r\ns2\r\nm\r\n");

  // A part file removed under it is made afresh; a missing folder refuses.
  EXPECT_EQ(file.Append({"x"}), "");
  ASSERT_TRUE(QFile::remove(file.PartPath()));
  EXPECT_EQ(file.Append({"y"}), "");
  EXPECT_EQ(partText(), "y\r\n");
  // A disk that takes some of the lines: the part keeps none of them, and
  // they do not reach it with a later write either.
  {
    TFileSizeLimit full(static_cast<rlim_t>(QFileInfo(file.PartPath()).size()) + 2);
    EXPECT_NE(file.Append({"lost"}), "");
  }
  EXPECT_EQ(partText(), "y\r\n");
  EXPECT_EQ(file.Append({"z"}), "");
  EXPECT_EQ(partText(), "y\r\nz\r\n");
  quillon::TPeriodicLogFile nowhere(folder + "/missing");
  EXPECT_NE(nowhere.Append({"z"}), "");
}

TEST(QuillonPeriodicFile, PartNumbersMoveOnOnlyPastAPartWritten) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  quillon::TPeriodicLogFile file(folder);
  const QString prefix = QStringLiteral("%1/msg-%2-").arg(folder).arg(QCoreApplication::applicationPid());
  const auto partNamed = [&](int Number) { return prefix + QString::number(Number) + QStringLiteral(".part"); };

  ASSERT_EQ(file.Append({"a"}), "");
  EXPECT_EQ(file.PartPath(), partNamed(0));
  ASSERT_EQ(file.Finish("msg1.log", {}), "");

  // A folder that takes no new name, then a disk that takes the name but
  // not the lines: each try fails and leaves nothing behind.
  {
    TNoDacOverride asUser;
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_NE(file.Append({"b"}), "");
    EXPECT_NE(file.Append({"b"}), "");
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  {
    TFileSizeLimit full(1);
    EXPECT_NE(file.Append({"b"}), "");
  }
  EXPECT_EQ(file.PartPath(), "");
  EXPECT_TRUE(QDir(folder).entryList({"*.part"}, QDir::Files).isEmpty());
  ASSERT_EQ(file.Append({"b"}), "");
  EXPECT_EQ(file.PartPath(), partNamed(1)) << "the next number after the last part written";
  ASSERT_EQ(file.Finish("msg2.log", {}), "");
  EXPECT_EQ(ReadAll(folder + "/msg2.log"), "b\r\n");

  // A name another file holds is passed over, and that file stays as it was.
  WriteText(partNamed(2), "someone else's");
  ASSERT_EQ(file.Append({"c"}), "");
  EXPECT_EQ(file.PartPath(), partNamed(3));
  EXPECT_EQ(ReadAll(partNamed(2)), "someone else's");
}

// CASTRA_HOME with Quillon.ini on free ports, the service folder for the
// pid-file service layer, and scripted dialogs.
class QuillonWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Home = Dir.path() + "/home";
    Logs = Dir.path() + "/console-logs";
    ServiceDir = Dir.path() + "/services";
    for (const QString& d : {Home + "/Norvane", Logs, ServiceDir}) QDir().mkpath(d);
    ConsolePort = FreeUdpPort();
    ServicePort = FreeUdpPort();
    WriteText(Home + "/Norvane/Quillon.ini",
              QStringLiteral("[LogConsole]\r\nPortNumber=%1\r\nReceivePort=%2\r\nLogFolder=%3/\r\n")
                  .arg(ConsolePort)
                  .arg(ServicePort)
                  .arg(Logs)
                  .toUtf8());
    ::setenv("CASTRA_HOME", Home.toUtf8().constData(), 1);
    ::setenv("CASTRA_SERVICE_DIR", ServiceDir.toUtf8().constData(), 1);
  }
  void TearDown() override {
    platform::service::TPidFileService services(ServiceDir.toStdString());
    if (int pid = services.RunningPid("NVLogService")) ::kill(-pid, SIGKILL);
    ::unsetenv("CASTRA_HOME");
    ::unsetenv("CASTRA_SERVICE_DIR");
  }
  QStringList PeriodicFiles() { return QDir(Logs).entryList({"msg*.log"}, QDir::Files, QDir::Name); }
  // The lines of every periodic file, oldest file first.
  QStringList PeriodicLines() {
    QStringList lines;
    for (const QString& name : PeriodicFiles()) {
      QString text = QString::fromUtf8(ReadAll(Logs + "/" + name));
      text.chop(2);
      if (!text.isEmpty()) lines += text.split("\r\n");
    }
    return lines;
  }
  // Sends Marker until the window shows it: what was queued before it has
  // been read by then. Sent counts the markers sent.
  static bool SendUntilShown(quillon::TMainForm& Form, TUdpSender& Sender, const QByteArray& Marker,
                             long* Sent = nullptr) {
    const QString shown = quillon::FormatEventLine(Marker);
    return QTest::qWaitFor(
        [&] {
          if (Form.MemoLines().contains(shown)) return true;
          Sender.Send(Marker);
          if (Sent != nullptr) ++*Sent;
          return false;
        },
        30000);
  }

  castra_test::ScriptedDialogs Dialogs;
  QTemporaryDir Dir;
  QString Home, Logs, ServiceDir;
  int ConsolePort = 0, ServicePort = 0;
};

TEST_F(QuillonWindow, ShowsWhatTheLogServiceRelaysAndDrivesTheService) {
  // The log service on our ports.
  WriteText(Home + "/Norvane/NVLogService.ini",
            QStringLiteral("[NVLogService]\nReceivePort=%1\nRepeatPort=%2\nFolder=%3/service-logs\n")
                .arg(ServicePort)
                .arg(ConsolePort)
                .arg(Dir.path())
                .toUtf8());
  quillon::TMainForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_TRUE(form.windowTitle().startsWith("Quillon ver"));
  EXPECT_EQ(form.Settings().LogFolder, Logs) << "the trailing slash is dropped";
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  auto* memo = form.findChild<QPlainTextEdit*>("Msgs");
  EXPECT_EQ(QFontInfo(memo->font()).family(), "Noto Sans Mono CJK JP");
  EXPECT_EQ(form.LampColour(), QColor(Qt::gray));

  // No unit: not installed.
  form.UpdateServiceStatus();
  EXPECT_EQ(form.LampColour(), QColor(Qt::red));
  EXPECT_EQ(form.LampHint(), "ログサービスがインストールされていません");

  // The log service installed as a unit: stopped, then started by the
  // console's button.
  WriteText(ServiceDir + "/NVLogService.service", "[Service]\nExecStart=" NVLOGSERVICE "\n");
  form.UpdateServiceStatus();
  auto* start = form.findChild<QToolButton*>("SvcStartToolButton");
  auto* stop = form.findChild<QToolButton*>("SvcStopToolButton");
  EXPECT_EQ(form.LampColour(), QColor(Qt::yellow));
  EXPECT_EQ(form.LampHint(), "ログサービス停止中");
  EXPECT_TRUE(start->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  QTest::mouseClick(start, Qt::LeftButton);
  form.UpdateServiceStatus();
  EXPECT_EQ(form.LampColour(), QColor(Qt::blue));
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(stop->isEnabled());

  // A server's event line, relayed by the service, shows formatted.
  kovel::TAppEventMsg server(ServicePort, "127.0.0.1");
  server.EnableSender();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        if (form.MemoLines().isEmpty()) server.LogMsg("Castra: started: ok", "NVAppService", 0, 0);
        return !form.MemoLines().isEmpty();
      },
      10000));
  ASSERT_FALSE(form.MemoLines().isEmpty());
  const QString line = form.MemoLines().first();
  EXPECT_TRUE(line.endsWith(" NVAppService         0 Castra: started: ok")) << line.toStdString();
  EXPECT_EQ(line.mid(13, 1), ":");

  // Ctrl+F asks the service for a new file (in a new second: a new name).
  const QString serviceLogs = Dir.path() + "/service-logs";
  const int before = QDir(serviceLogs).entryList({"msg*.log"}, QDir::Files).size();
  QTest::qWait(1100);
  QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(serviceLogs).entryList({"msg*.log"}, QDir::Files).size() > before; },
                              5000));

  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        form.UpdateServiceStatus();
        return form.LampColour() == QColor(Qt::yellow) && start->isEnabled();
      },
      5000));
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
}

TEST_F(QuillonWindow, KeepsTheLinesInThePeriodicFile) {
  quillon::TMainForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // A missing settings file of the log service is written with its defaults.
  EXPECT_TRUE(ReadAll(Home + "/Norvane/NVLogService.ini").contains("ReceivePort=2056\r\nRepeatPort=2057"));
  for (const char* d : {"2026/12/14 03.04.05:1:h:m:0:0:one\x07\x1B[1m\x7F", "short\x01"}) form.AddDatagram(d);
  const QStringList shown = form.MemoLines();
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown[0].endsWith("one\\x07\\x1B[1m\\x7F")) << shown[0].toStdString();

  // Clear asks first: Cancel keeps the lines.
  Dialogs.Answers.push_back(castra::ui::TAnswer::Cancel);
  QTest::keyClick(&form, Qt::Key_L, Qt::ControlModifier);
  ASSERT_EQ(Dialogs.Boxes.size(), 1u);
  EXPECT_EQ(Dialogs.Boxes[0].Text, "画面上のメッセージをクリアします。続けますか?");
  EXPECT_EQ(Dialogs.Boxes[0].Kind, castra::ui::TBoxKind::WarningConfirm);
  EXPECT_EQ(form.MemoLines(), shown);

  // Ctrl+S saves them and keeps them.
  Dialogs.Files.push_back(Dir.path() + "/saved.log");
  QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
  const QByteArray saved = ReadAll(Dir.path() + "/saved.log");
  EXPECT_EQ(saved, (shown.join("\r\n") + "\r\n").toUtf8());
  // No control character but the line ends reaches the file.
  for (char c : saved) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE((u >= 0x20 && u != 0x7F) || c == '\r' || c == '\n') << int(u);
  }
  EXPECT_EQ(Dialogs.FileDialogs.back().Filter, "ﾛｸﾞﾌｧｲﾙ (*.log)|*.log|全てのﾌｧｲﾙ (*.*)|*.*");
  EXPECT_EQ(form.MemoLines(), shown);

  // The periodic file takes them and empties the memo; an empty memo
  // gives an empty file.
  form.ChangeNewlogfile1Click();
  ASSERT_EQ(PeriodicFiles().size(), 1);
  EXPECT_EQ(ReadAll(Logs + "/" + PeriodicFiles()[0]), (shown.join("\r\n") + "\r\n").toUtf8());
  EXPECT_TRUE(form.MemoLines().isEmpty());

  // Without its folder the periodic write does nothing and the memo keeps growing.
  QDir(Logs).removeRecursively();
  form.AddDatagram("kept");
  form.ChangeNewlogfile1Click();
  EXPECT_EQ(form.MemoLines(), QStringList{"kept"});

  // Closing the window keeps the lines like the exit button.
  QDir().mkpath(Logs);
  form.close();
  ASSERT_EQ(PeriodicFiles().size(), 1);
  EXPECT_EQ(ReadAll(Logs + "/" + PeriodicFiles()[0]), "kept\r\n");
}

TEST_F(QuillonWindow, PauseStopsReceivingAndResumeStartsAgain) {
  quillon::TMainForm form;
  form.show();
  auto* connectButton = form.findChild<QToolButton*>("ToolButton4");
  auto* disconnect = form.findChild<QToolButton*>("ToolButton5");
  EXPECT_FALSE(connectButton->isEnabled());
  QTest::mouseClick(disconnect, Qt::LeftButton);
  EXPECT_FALSE(form.Receiving());
  EXPECT_TRUE(connectButton->isEnabled());
  kovel::TAppEventMsg sender(ConsolePort, "127.0.0.1");
  sender.EnableSender();
  sender.LogMsg("while paused", "m", 0, 0);
  QTest::qWait(200);
  EXPECT_TRUE(form.MemoLines().isEmpty());
  QTest::mouseClick(connectButton, Qt::LeftButton);
  EXPECT_TRUE(form.Receiving());
  sender.LogMsg("after resume", "m", 0, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.MemoLines().isEmpty(); }, 5000));
  EXPECT_TRUE(form.MemoLines().join("\n").contains("after resume"));
  EXPECT_FALSE(form.MemoLines().join("\n").contains("while paused"));
}

}  // namespace

TEST_F(QuillonWindow, ABurstOfDatagramsShowsEveryLineInOrder) {
  quillon::TMainForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // Sent faster than the window reads: they wait in the socket and go into
  // the memo together, still one line each and in order.
  constexpr int kBurst = 200;  // well inside the smallest default receive buffer
  TUdpSender sender(ConsolePort);
  QStringList expected;
  for (int i = 0; i < kBurst; ++i) {
    QByteArray d = "2026/12/14 03.04.05:1:h:m:0:0:line " + QByteArray::number(i);
    if (i == 7) d += "\r\nforged";  // a line break inside stays inside its line
    sender.Send(d);
    expected << quillon::FormatEventLine(d);
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.MemoLines().size() >= kBurst; }, 10000));
  EXPECT_EQ(form.MemoLines(), expected);
}

TEST_F(QuillonWindow, KeepsAnsweringAndKeepsEveryLineReadUnderAFlood) {
  quillon::TMainForm form;
  form.SetMemoLineCap(1000);  // many slices to the periodic file
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  // Four senders as fast as they can, faster together than the window
  // reads. Once the memo has overflowed many times, an event is posted to
  // the window; the flood goes on until the window has run it, which a
  // console reading everything waiting before it returns never does while
  // the flood lasts. Each sender numbers its lines apart from the others.
  constexpr int kSenders = 4;
  constexpr long kGiveUp = 2'000'000;  // per sender
  std::atomic<bool> answered{false}, posted{false};
  std::atomic<long> sent{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < kSenders; ++t)
    flood.emplace_back([&, t] {
      TUdpSender sender(ConsolePort);
      long n = 0;
      for (; n < kGiveUp && !answered; ++n) {
        sender.Send(FloodLine(t * kGiveUp + n));
        if (t == 0 && n == 20000) {
          QMetaObject::invokeMethod(&form, [&] { answered = true; }, Qt::QueuedConnection);
          posted = true;
        }
      }
      sent += n;
    });
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load() || sent.load() >= kSenders * kGiveUp; }, 300000));
  for (auto& t : flood) t.join();
  ASSERT_TRUE(posted.load());
  EXPECT_TRUE(answered.load());
  EXPECT_LT(sent.load(), kSenders * kGiveUp) << "the window answered only after the flood";

  TUdpSender sender(ConsolePort);
  long markersSent = 0;
  const long marker = kSenders * kGiveUp;
  ASSERT_TRUE(SendUntilShown(form, sender, FloodLine(marker), &markersSent));
  EXPECT_LE(form.MemoLines().size(), 1000);
  EXPECT_TRUE(form.Receiving());
  const std::uint64_t read = form.ReceivedCount(), missed = form.MissedCount();
  EXPECT_GT(read, 1000u);
  EXPECT_LE(read + missed, static_cast<std::uint64_t>(sent.load() + markersSent));
  EXPECT_EQ(form.DroppedCount(), 0u);
  form.close();  // the periodic write takes the rest

  // The files hold every line read, each sender's in order, and the
  // console's notes of what the kernel dropped add up to what it counted.
  const QStringList lines = PeriodicLines();
  EXPECT_TRUE(QDir(Logs).entryList({"*.part"}, QDir::Files).isEmpty());
  std::vector<long> last(kSenders, -1);
  long floodLines = 0, markers = 0;
  std::uint64_t noted = 0;
  bool ordered = true;
  const QRegularExpression number(" flood line (\\d+)$"), missedNote("(\\d+) 件のメッセージを受け取れませんでした");
  for (const QString& line : lines) {
    if (auto m = number.match(line); m.hasMatch()) {
      const long n = m.captured(1).toLong();
      if (n == marker) {
        ++markers;
        continue;
      }
      const auto from = static_cast<std::size_t>(n / kGiveUp);
      ordered = ordered && from < last.size() && n > last[from];
      last[from] = n;
      ++floodLines;
    } else if (auto m = missedNote.match(line); m.hasMatch()) {
      noted += m.captured(1).toULongLong();
    } else {
      ADD_FAILURE() << "unexpected line: " << line.toStdString();
    }
  }
  EXPECT_TRUE(ordered);
  EXPECT_EQ(static_cast<std::uint64_t>(floodLines + markers), read);
  EXPECT_EQ(noted, missed);
  EXPECT_GT(missed, 0u) << "the flood was faster than the window";
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
}

// A burst sent from the window's own thread, which reads nothing until the
// burst is over: far more than the socket's queue holds (4 MB asked for,
// over 500 bytes of it a datagram), so the burst ends in drops and no
// datagram comes after them. The drops are noted once the queue has been
// read, after the last line.
TEST_F(QuillonWindow, ABurstThatEndsInDropsIsNotedWithoutAnotherDatagram) {
  quillon::TMainForm form;
  form.SetMemoLineCap(1000);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  constexpr long kBurst = 30000;
  {
    TUdpSender sender(ConsolePort);
    for (long n = 0; n < kBurst; ++n) sender.Send(FloodLine(n));
  }
  const QRegularExpression missedNote("(\\d+) 件のメッセージを受け取れませんでした");
  const auto noted = [&] {
    const QStringList memo = form.MemoLines();
    return !memo.isEmpty() && missedNote.match(memo.back()).hasMatch();
  };
  EXPECT_TRUE(QTest::qWaitFor(noted, 30000)) << form.MemoLines().join("\n").right(300).toStdString();
  EXPECT_GT(form.MissedCount(), 0u);
  EXPECT_EQ(form.ReceivedCount() + form.MissedCount(), static_cast<std::uint64_t>(kBurst));
  if (noted()) {
    EXPECT_EQ(missedNote.match(form.MemoLines().back()).captured(1).toULongLong(), form.MissedCount());
    EXPECT_EQ(form.MemoLines().size() > 1 ? form.MemoLines()[form.MemoLines().size() - 2] : QString(),
              quillon::FormatEventLine(FloodLine(static_cast<long>(form.ReceivedCount()) - 1)))
        << "after the last line read";
  }
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
}

TEST_F(QuillonWindow, AFolderThatCannotBeWrittenDoesNotStopTheReceiving) {
  quillon::TMainForm form;
  form.SetMemoLineCap(100);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  TUdpSender sender(ConsolePort);
  long next = 0;
  // Bursts well inside the socket's queue, each waited for.
  auto burst = [&](int Count) {
    for (int i = 0; i < Count; ++i) sender.Send(FloodLine(next++));
    return QTest::qWaitFor([&] { return form.MemoLines().contains(quillon::FormatEventLine(FloodLine(next - 1))); },
                           10000);
  };

  {
    TNoDacOverride asUser;
    ASSERT_TRUE(QFile::setPermissions(Logs, QFile::ReadOwner | QFile::ExeOwner));
    // The memo fills and overflows, again and again: one box, posted, and a
    // note in the memo; the console goes on receiving.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(burst(150)) << i;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Dialogs.Boxes.empty(); }, 5000));
    ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(Dialogs.Boxes[0].Kind, castra::ui::TBoxKind::Stop);
    EXPECT_TRUE(Dialogs.Boxes[0].Text.startsWith("ファイルを書き込めません。\n" + Logs + "\n")) << Dialogs.Boxes[0].Text.toStdString();
    EXPECT_TRUE(form.Receiving());
    EXPECT_GT(form.DroppedCount(), 0u);
    EXPECT_LE(form.MemoLines().size(), 100);
    EXPECT_TRUE(PeriodicFiles().isEmpty());
    ASSERT_TRUE(burst(150));  // still receiving
    EXPECT_EQ(Dialogs.Boxes.size(), 1u);
  }

  // Writable again: the next slice goes to the file, with a note of how many
  // lines were lost.
  ASSERT_TRUE(QFile::setPermissions(Logs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const std::uint64_t dropped = form.DroppedCount();
  const long firstKept = next;
  ASSERT_TRUE(burst(300));
  EXPECT_EQ(form.DroppedCount(), dropped);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return form.MemoLines().join("\n").contains(
            QStringLiteral("書き込めずに破棄した行: %1 行").arg(dropped));
      },
      5000));
  form.close();
  const QStringList lines = PeriodicLines();
  // Every line from the recovery on is in the file, in order.
  QStringList expected;
  for (long n = firstKept; n < next; ++n) expected << quillon::FormatEventLine(FloodLine(n));
  QStringList kept;
  for (const QString& line : lines)
    if (line.contains(" flood line ") && line.section(' ', -1).toLong() >= firstKept) kept << line;
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(Dialogs.Boxes.size(), 1u);
}

TEST_F(QuillonWindow, APeriodicFileThatCannotBeWrittenIsShownAfterTheTickOneBoxAtATime) {
  WriteText(Home + "/Norvane/Quillon.ini",
            QStringLiteral("[LogConsole]\r\nPortNumber=%1\r\nReceivePort=%2\r\nLogFolder=%3\r\nLogSwitchInterval=1\r\n")
                .arg(ConsolePort)
                .arg(ServicePort)
                .arg(Logs)
                .toUtf8());
  quillon::TMainForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto* flush = form.findChild<QTimer*>("LogFlushTimer");
  ASSERT_NE(flush, nullptr);
  castra_test::TickWatch watch(flush, Dialogs);
  form.AddDatagram("kept");
  {
    TNoDacOverride asUser;
    ASSERT_TRUE(QFile::setPermissions(Logs, QFile::ReadOwner | QFile::ExeOwner));
    // While the box shows the timer ticks on and fails again: no second
    // box. The folder is writable again before the box is closed.
    Dialogs.WhileShown = [&](const auto&) {
      const int from = watch.Ticks;
      EXPECT_TRUE(QTest::qWaitFor([&] { return watch.Ticks >= from + 2; }, 30000));
      EXPECT_EQ(Dialogs.Open, 1);
      EXPECT_EQ(form.MemoLines(), QStringList{"kept"});
      ASSERT_TRUE(QFile::setPermissions(Logs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Dialogs.Boxes.empty(); }, 30000));
  }
  Dialogs.WhileShown = nullptr;
  // The next tick writes the file.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !PeriodicFiles().isEmpty(); }, 30000));
  EXPECT_EQ(watch.BoxesInsideTicks, 0) << "a box opened inside the timer's tick";
  ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(Dialogs.Boxes[0].Kind, castra::ui::TBoxKind::Stop);
  EXPECT_TRUE(Dialogs.Boxes[0].Text.startsWith("ファイルを書き込めません。\n" + Logs + "/msg")) << Dialogs.Boxes[0].Text.toStdString();
  EXPECT_EQ(PeriodicLines(), QStringList{"kept"});
}

TEST_F(QuillonWindow, AServiceStateThatCannotBeReadIsShownAfterTheTickAndThenTheWindowCloses) {
  quillon::TMainForm form;
  castra_test::StandInSystemctl systemctl;
  form.SetServiceControl(std::make_unique<platform::service::TSystemdService>());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto* watchTimer = form.findChild<QTimer*>("ServiceWatchTimer");
  ASSERT_NE(watchTimer, nullptr);
  castra_test::TickWatch watch(watchTimer, Dialogs);
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch.Ticks >= 1; }, 30000));
  EXPECT_EQ(form.LampHint(), "ログサービス実行中");
  systemctl.Refuse();
  int shown = 0;
  Dialogs.WhileShown = [&](const auto&) {
    ++shown;
    // The watch stays stopped; a tick meanwhile opens no other box.
    EXPECT_FALSE(watchTimer->isActive());
    EXPECT_TRUE(form.isVisible());
    form.UpdateServiceStatus();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 30000));
  Dialogs.WhileShown = nullptr;
  EXPECT_EQ(watch.BoxesInsideTicks, 0) << "a box opened inside the timer's tick";
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(Dialogs.Boxes[0].Kind, castra::ui::TBoxKind::Warning);
  EXPECT_EQ(Dialogs.Boxes[0].Text, QStringLiteral("ログサービスの状態を取得できませんでした。\n") +
                                       castra_test::StandInSystemctl::RefusalText +
                                       "\nサービスの操作には castra-admin グループへの所属が必要です。"
                                       "   ログコンソールプログラムを終了します。");
}

TEST_F(QuillonWindow, ASecondConsoleOnATakenPortSaysSo) {
  quillon::TMainForm first;
  ASSERT_TRUE(first.Receiving());
  quillon::TMainForm second;
  EXPECT_FALSE(second.Receiving());
  ASSERT_EQ(Dialogs.Boxes.size(), 1u);
  EXPECT_EQ(Dialogs.Boxes[0].Kind, castra::ui::TBoxKind::Stop);
  EXPECT_TRUE(Dialogs.Boxes[0].Text.startsWith("Bind Socket failed. stat = 98 ")) << Dialogs.Boxes[0].Text.toStdString();
  EXPECT_TRUE(Dialogs.Boxes[0].Text.contains(QStringLiteral("UDP ポート %1 は他のプログラムが使用しています。").arg(ConsolePort)))
      << Dialogs.Boxes[0].Text.toStdString();
  // The second shows that it does not receive, as a pause does: the memo
  // silver, "接続" to try again, "切断" off.
  const auto memoColour = [](quillon::TMainForm& Form) {
    return Form.findChild<QPlainTextEdit*>("Msgs")->palette().color(QPalette::Base);
  };
  auto* connectButton = second.findChild<QToolButton*>("ToolButton4");
  auto* disconnect = second.findChild<QToolButton*>("ToolButton5");
  EXPECT_TRUE(connectButton->isEnabled());
  EXPECT_FALSE(disconnect->isEnabled());
  EXPECT_EQ(memoColour(second), QColor(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(memoColour(first), QColor(0xFF, 0xFB, 0xF0));
  // The first keeps what comes to the port.
  TUdpSender sender(ConsolePort);
  EXPECT_TRUE(SendUntilShown(first, sender, FloodLine(1)));
  EXPECT_TRUE(second.MemoLines().isEmpty());
  // "接続" while the port is still taken says so again and changes nothing;
  // once the first lets it go, it receives.
  connectButton->click();
  EXPECT_EQ(Dialogs.Boxes.size(), 2u);
  EXPECT_FALSE(second.Receiving());
  EXPECT_TRUE(connectButton->isEnabled());
  first.findChild<QToolButton*>("ToolButton5")->click();
  connectButton->click();
  EXPECT_EQ(Dialogs.Boxes.size(), 2u);
  EXPECT_TRUE(second.Receiving());
  EXPECT_FALSE(connectButton->isEnabled());
  EXPECT_TRUE(disconnect->isEnabled());
  EXPECT_EQ(memoColour(second), QColor(0xFF, 0xFB, 0xF0));
  EXPECT_TRUE(SendUntilShown(second, sender, FloodLine(2)));
}
