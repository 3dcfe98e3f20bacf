// The serial layer through real pseudo-terminals: line settings, the
// exclusive open, port names, whole writes, and the recovery of a lost
// port.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/serial/SerialLink.h"
#include "platform/serial/SerialPort.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"
#include "tools/PtyDevice.h"

namespace fs = std::filesystem;
using namespace platform::serial;
using castra_test::TPtyDevice;

namespace {

// Each Set mask lists flags that must be on after MakeRawLine and each Clear mask flags that must
// be off; flags in neither mask are left unchecked.
struct LineCase {
  const char* Name;
  Settings S;
  tcflag_t CflagSet, CflagClear, IflagSet, IflagClear;
  int Rate;
};

// What the line settings make of a termios (a pseudo-terminal itself keeps
// eight data bits without parity whatever it is told, so data bits and
// parity are checked on the settings as made).
TEST(SerialLine, SettingsMakeTheLine) {
  // Termios has one flag, CSTOPB, for more than one stop bit, so 1.5 and 2 both expect it. INPCK
  // is expected with either parity and must be off without one.
  const LineCase cases[] = {
      {"8N1", {9600, 8, StopBits::One, Parity::None, Flow::None}, CS8, PARENB | CSTOPB | CRTSCTS, 0,
       INPCK | IXON | IXOFF, 9600},
      {"7E1 checked", {4800, 7, StopBits::One, Parity::Even, Flow::None}, CS7 | PARENB, PARODD, INPCK, 0, 4800},
      {"5O1.5", {1200, 5, StopBits::OnePointFive, Parity::Odd, Flow::None}, CS5 | PARENB | PARODD | CSTOPB, 0,
       INPCK, 0, 1200},
      {"6N2 RTS/CTS", {19200, 6, StopBits::Two, Parity::None, Flow::Hardware}, CS6 | CSTOPB | CRTSCTS, PARENB, 0,
       INPCK, 19200},
      {"XON/XOFF", {115200, 8, StopBits::One, Parity::None, Flow::XonXoff}, CS8, CRTSCTS, IXON | IXOFF, 0,
       115200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    termios t{};
    // The line starts in cooked mode with echo, CR translation and XON on, so the checks show that
    // MakeRawLine clears old flags and does not merely leave them unset.
    t.c_lflag = ICANON | ECHO;
    t.c_iflag = ICRNL | IXON;
    MakeRawLine(t, c.S);
    // The data bits are a field, not single flags, and CS5 is zero on Linux. The whole field is
    // compared, because a test for set bits would pass CS5 with any size.
    EXPECT_EQ(t.c_cflag & CSIZE, c.CflagSet & CSIZE);
    EXPECT_EQ(t.c_cflag & (c.CflagSet & ~CSIZE), c.CflagSet & ~CSIZE);
    EXPECT_EQ(t.c_cflag & c.CflagClear, 0u);
    EXPECT_EQ(t.c_iflag & c.IflagSet, c.IflagSet);
    EXPECT_EQ(t.c_iflag & c.IflagClear, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_iflag & ICRNL, 0u);
    // CLOCAL makes the line ignore the modem status lines, so a missing carrier does not hang it
    // up.
    EXPECT_TRUE(t.c_cflag & CLOCAL);
  }
}

// The settings reach the kernel's line: raw mode, stop bits, handshakes and
// rates, 14400 through the custom-rate call.
TEST(SerialLine, AnOpenPortCarriesTheSettings) {
  const Settings cases[] = {
      {9600, 8, StopBits::One, Parity::None, Flow::None},
      {14400, 8, StopBits::Two, Parity::None, Flow::Hardware},
      {57600, 8, StopBits::One, Parity::Even, Flow::XonXoff},
      {300, 8, StopBits::One, Parity::None, Flow::DtrOn},
  };
  for (const auto& s : cases) {
    SCOPED_TRACE(s.BaudRate);
    TPtyDevice dev;
    SerialPort port;
    OpenNotes notes = port.Open(dev.PortPath(), s);
    termios t{};
    ASSERT_EQ(tcgetattr(port.Fd(), &t), 0);
    // The rate is read back from the open descriptor, so it shows what the kernel took and not
    // what was asked for.
    EXPECT_EQ(LineRate(port.Fd()), s.BaudRate);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(bool(t.c_cflag & CSTOPB), s.Stop != StopBits::One);
    EXPECT_EQ(bool(t.c_cflag & CRTSCTS), s.FlowControl == Flow::Hardware);
    EXPECT_EQ(bool(t.c_iflag & IXOFF), s.FlowControl == Flow::XonXoff);
    EXPECT_EQ(bool(t.c_iflag & INPCK), s.Par != Parity::None);
    // A pseudo-terminal has no modem lines: noted, not a failure.
    EXPECT_TRUE(notes.NoModemLines);
  }
}

TEST(SerialPortOpen, ASecondOpenerFindsThePortBusy) {
  TPtyDevice dev;
  SerialPort first, second;
  first.Open(dev.PortPath(), {});
  try {
    second.Open(dev.PortPath(), {});
    FAIL() << "second open succeeded";
  } catch (const ESerialError& e) {
    // The exception keeps the errno value beside the text, so a caller can tell a busy port from a
    // missing one.
    EXPECT_EQ(e.Err(), EBUSY);
    EXPECT_NE(std::string(e.what()).find("busy"), std::string::npos) << e.what();
  }
  // The refused open leaves the object closed and usable, and the same object opens the port
  // below.
  EXPECT_FALSE(second.IsOpen());
  // Once the first lets go, the port opens again.
  first.Close();
  EXPECT_NO_THROW(second.Open(dev.PortPath(), {}));
}

TEST(SerialPortOpen, OnlyCharacterDevicesOpen) {
  castra_test::TempDir dir;
  std::string file = dir.Path() + "/COM9";
  // An ordinary file exists and could be opened for reading, so it has to be refused for its type.
  castra_test::WriteFileBytes(file, "not a port");
  SerialPort port;
  EXPECT_NE(castra_test::ErrorOf([&] { port.Open(file, {}); }).find("not a serial device"), std::string::npos);
  EXPECT_NE(castra_test::ErrorOf([&] { port.Open(dir.Path() + "/missing", {}); }).find("No such file"),
            std::string::npos);
  EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortNames, NamesAreFoundInThePortFolder) {
  castra_test::TempDir dir;
  TPtyDevice dev(dir.Path() + "/com3");
  // A path stays a path.
  EXPECT_EQ(DevicePath("/dev/ttyS0", dir.Path()), "/dev/ttyS0");
  // A name is found in the folder in any letter case.
  EXPECT_EQ(DevicePath("COM3", dir.Path()), dir.Path() + "/com3");
  // A slash at the end of the folder is not doubled in the result.
  EXPECT_EQ(DevicePath("com3", dir.Path() + "/"), dir.Path() + "/com3");
  // A name the folder does not hold names a missing device.
  EXPECT_EQ(DevicePath("COM4", dir.Path()), dir.Path() + "/COM4");
  // Names that would leave the folder are refused.
  for (const char* bad : {"", ".", "..", "../COM3", "a/b"}) {
    // The empty name and the dot names point at a folder, and a slash would lead elsewhere.
    EXPECT_THROW(DevicePath(bad, dir.Path()), ESerialError) << bad;
  }
  // The link is followed to the device.
  SerialPort port;
  EXPECT_NO_THROW(port.Open(DevicePath("COM3", dir.Path()), {}));
}

// A link that collects what its port delivers and tells its life.
struct LinkProbe {
  // M guards Data and Log, which the link's callbacks fill while the test thread reads them. The
  // two counters are atomic and need no lock.
  std::mutex M;
  std::string Data;
  std::vector<std::string> Log;
  std::atomic<int> Lost{0}, Reopened{0};

  // The callbacks keep a pointer to this probe, so it must outlive the link. The tests declare the
  // probe first, which makes it the last of the two to be destroyed.
  SerialLink::Callbacks Callbacks() {
    SerialLink::Callbacks c;
    c.OnData = [this](const unsigned char* d, size_t n) {
      std::lock_guard<std::mutex> lk(M);
      Data.append(reinterpret_cast<const char*>(d), n);
    };
    c.OnLost = [this] { ++Lost; };
    c.OnReopened = [this] { ++Reopened; };
    c.Log = [this](const std::string& t) {
      std::lock_guard<std::mutex> lk(M);
      Log.push_back(t);
    };
    return c;
  }
  std::string Received() {
    std::lock_guard<std::mutex> lk(M);
    return Data;
  }
  size_t LogCount(const std::string& needle) {
    std::lock_guard<std::mutex> lk(M);
    return std::count_if(Log.begin(), Log.end(),
                         [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  }
  // Polls every 5 ms until pred holds or the time is up. The condition is tested before the clock,
  // so it runs at least once even with a time of zero.
  template <class P>
  bool WaitFor(P pred, std::chrono::milliseconds t = std::chrono::seconds(5)) {
    auto until = std::chrono::steady_clock::now() + t;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

TEST(SerialLinkTest, ReceivesEveryByteInChunksOfAtMostTheLimit) {
  castra_test::TempDir dir;
  TPtyDevice dev(dir.Path() + "/COM1");
  LinkProbe probe;
  size_t largest = 0;
  auto cb = probe.Callbacks();
  auto collect = cb.OnData;
  cb.OnData = [&](const unsigned char* d, size_t n) {
    // largest needs no lock of its own: it is written before collect takes the probe's mutex, so a
    // test thread that has seen the last byte through Received also sees its final value.
    largest = std::max(largest, n);
    collect(d, n);
  };
  SerialLink link("COM1", dir.Path(), {}, cb);
  link.Start();
  std::string sent;
  // The pattern repeats every 251 bytes, which does not divide the usual buffer sizes. A lost
  // block of 256 bytes would shift it by 5 and show up. It also holds control characters that a
  // line not in raw mode would change.
  for (int i = 0; i < 4000; i++) sent.push_back(static_cast<char>(i % 251));
  dev.Send(sent);
  EXPECT_TRUE(probe.WaitFor([&] { return probe.Received().size() >= sent.size(); }));
  EXPECT_EQ(probe.Received(), sent);
  EXPECT_LE(largest, 1025u);
}

TEST(SerialLinkTest, WritesOfSeveralThreadsDoNotInterleave) {
  castra_test::TempDir dir;
  TPtyDevice dev(dir.Path() + "/COM1");
  LinkProbe probe;
  SerialLink link("COM1", dir.Path(), {}, probe.Callbacks());
  link.Start();
  constexpr int kThreads = 4, kWrites = 20;
  constexpr size_t kBlock = 1000;
  std::string got;
  // The reader runs beside the writers because the terminal buffers only a limited amount; 4 x 20
  // x 1000 = 80000 bytes could otherwise leave the writers stuck.
  std::thread reader([&] { got = dev.Receive(kThreads * kWrites * kBlock, std::chrono::seconds(20)); });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; t++) {
    writers.emplace_back([&, t] {
      std::string block(kBlock, static_cast<char>('a' + t));
      for (int i = 0; i < kWrites; i++) link.Write(block.data(), block.size());
    });
  }
  for (auto& w : writers) w.join();
  reader.join();
  ASSERT_EQ(got.size(), kThreads * kWrites * kBlock);
  // Each Write must arrive whole, so every 1000 bytes counted from the start hold a single letter.
  // The order of the blocks is free.
  for (size_t at = 0; at < got.size(); at += kBlock) {
    EXPECT_EQ(got.substr(at, kBlock), std::string(kBlock, got[at])) << "block at " << at;
  }
}

TEST(SerialLinkTest, ALostPortFailsWritesAtOnceAndComesBackWithoutBusyWaiting) {
  castra_test::TempDir dir;
  TPtyDevice dev(dir.Path() + "/COM1");
  LinkProbe probe;
  SerialLink::Options opt;
  // A try every 100 ms gives about ten attempts in the second measured below.
  opt.ReopenMs = 100;
  SerialLink link("COM1", dir.Path(), {9600, 8, StopBits::One, Parity::None, Flow::DtrOn},
                  probe.Callbacks(), opt);
  link.Start();
  const auto opens = link.Opens();
  dev.Send("before");
  EXPECT_TRUE(probe.WaitFor([&] { return probe.Received() == "before"; }));

  dev.HangUp();
  ASSERT_TRUE(probe.WaitFor([&] { return probe.Lost.load() == 1; }));
  EXPECT_FALSE(link.IsOpen());
  // A write to a lost port raises at once; it neither waits for the device nor keeps the bytes for
  // later.
  EXPECT_NE(castra_test::ErrorOf([&] { link.Write("x", 1); }).find("COM1 is not open"), std::string::npos);

  // While the device is away the thread sleeps between its attempts.
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  getrusage(RUSAGE_SELF, &after);
  auto cpu_us = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
  };
  // The usage covers all threads of the process, in microseconds. A thread spinning for the whole
  // second would use about 1000000, well above the limit of 300000.
  EXPECT_LT(cpu_us(after) - cpu_us(before), 300000L);
  // The loss is logged once, however many attempts to reopen follow.
  EXPECT_EQ(probe.LogCount("port lost"), 1u);

  dev.Return();
  ASSERT_TRUE(probe.WaitFor([&] { return probe.Reopened.load() == 1; }));
  EXPECT_TRUE(link.IsOpen());
  EXPECT_GT(link.Opens(), opens);
  EXPECT_EQ(probe.LogCount("port open again"), 1u);
  dev.Send("after");
  // The probe keeps its data across the loss, so the two texts join up, and nothing was delivered
  // twice.
  EXPECT_TRUE(probe.WaitFor([&] { return probe.Received() == "beforeafter"; }));
  link.Write("ok", 2);
  EXPECT_EQ(dev.Receive(2), "ok");
  // The missing modem lines are told once, not at every open.
  EXPECT_EQ(probe.LogCount("has no modem lines"), 1u);
}

TEST(SerialLinkTest, AStartThatCannotOpenLeavesNothingRunning) {
  castra_test::TempDir dir;
  LinkProbe probe;
  SerialLink link("COM7", dir.Path(), {}, probe.Callbacks());
  EXPECT_THROW(link.Start(), ESerialError);
  EXPECT_FALSE(link.IsOpen());
  // Stop must also return cleanly after a Start that threw.
  link.Stop();
}

}  // namespace
