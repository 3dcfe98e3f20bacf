// The log service under a flood: 20,000 event datagrams sent as fast as one
// sender can, received by NVLogService's relay on its own thread, repeated
// to a console and written to its file. Counters: relayed (what the relay
// took in), dropped (lost on the way, in the kernel), told_lost (what the
// relay's file says was lost: dropped, when every loss is told), shown
// (what reached the console), lines (in the file, one per datagram taken
// and one per gap) and current_ms (from the last send until the console
// had everything it would get).
//
// BM_LogServiceFlood reads the repeats on a bare socket; BM_QuillonFlood
// has Quillon's window (offscreen) as the console, its memo taking every
// line through its event loop while the sender runs on its own thread.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "Clients/NVLogService/LogRelay.h"
#include "Clients/Quillon/MainForm.h"
#include "bench/BenchQtMain.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDatagrams = 20000;

using castra_test::OpenLoopbackUdp;

// One sender of numbered event datagrams to a loopback port.
class TDatagramSender : public castra_test::UdpSender {
 public:
  using UdpSender::UdpSender;
  void Send(int Number) {
    UdpSender::Send("2026/12/14 03.04.05:" + std::to_string(Number) + ":bench-host:Bench:0:0:datagram number " +
                    std::to_string(Number));
  }
};

long FileLines(const std::string& Path) {
  std::ifstream file(Path);
  long n = 0;
  for (std::string l; std::getline(file, l);) ++n;
  return n;
}

void BM_LogServiceFlood(benchmark::State& state) {
  char folderTemplate[] = "/tmp/castra-bench-log-XXXXXX";
  std::string folder = ::mkdtemp(folderTemplate);
  double relayed = 0, told = 0, shown = 0, lines = 0, currentMs = 0;
  for (auto _ : state) {
    int consolePort = 0, receivePort = 0;
    int console = OpenLoopbackUdp(consolePort);
    ::close(OpenLoopbackUdp(receivePort));
    castra::logservice::TLogServiceConfig config;
    config.ReceivePort = receivePort;
    config.RepeatPort = consolePort;
    config.Folder = folder + "/run";
    std::filesystem::remove_all(config.Folder);
    castra::logservice::TLogRelay relay(config);
    relay.Open();
    std::atomic<bool> stop{false};
    std::thread runner([&] { relay.Run(stop); });

    TDatagramSender sender(receivePort);
    long got = 0;
    char buf[4096];
    for (int i = 0; i < kDatagrams; ++i) {
      sender.Send(i);
      // The console reads as it goes, as the window's event loop would.
      while (::recv(console, buf, sizeof buf, MSG_DONTWAIT) > 0) ++got;
    }
    auto sent = Clock::now();
    auto last = sent;
    pollfd p{console, POLLIN, 0};
    while (::poll(&p, 1, 300) > 0) {
      while (::recv(console, buf, sizeof buf, MSG_DONTWAIT) > 0) ++got;
      last = Clock::now();
    }
    stop = true;
    runner.join();
    ::close(console);
    long n = FileLines(relay.CurrentFile());
    relayed += static_cast<double>(relay.Received());
    told += static_cast<double>(relay.Missed());
    shown += static_cast<double>(got);
    lines += static_cast<double>(n);
    currentMs += std::chrono::duration<double, std::milli>(last - sent).count();
  }
  std::filesystem::remove_all(folder);
  double runs = static_cast<double>(state.iterations());
  state.counters["relayed"] = relayed / runs;
  state.counters["dropped"] = kDatagrams - relayed / runs;
  state.counters["told_lost"] = told / runs;
  state.counters["shown"] = shown / runs;
  state.counters["lines"] = lines / runs;
  state.counters["current_ms"] = currentMs / runs;
}
BENCHMARK(BM_LogServiceFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QuillonFlood(benchmark::State& state) {
  double relayed = 0, told = 0, shown = 0, lines = 0, currentMs = 0;
  for (auto _ : state) {
    QTemporaryDir dir;
    const QString home = dir.path() + "/home";
    QDir().mkpath(home + "/Norvane");
    QDir().mkpath(dir.path() + "/console-logs");
    int consolePort = 0, receivePort = 0;
    ::close(OpenLoopbackUdp(consolePort));
    ::close(OpenLoopbackUdp(receivePort));
    {
      QFile ini(home + "/Norvane/Quillon.ini");
      ini.open(QIODevice::WriteOnly);
      ini.write(QStringLiteral("[LogConsole]\r\nPortNumber=%1\r\nReceivePort=%2\r\nLogFolder=%3\r\n")
                    .arg(consolePort)
                    .arg(receivePort)
                    .arg(dir.path() + "/console-logs")
                    .toUtf8());
    }
    ::setenv("CASTRA_HOME", home.toUtf8().constData(), 1);
    ::setenv("CASTRA_SERVICE_DIR", (dir.path() + "/services").toUtf8().constData(), 1);

    castra::logservice::TLogServiceConfig config;
    config.ReceivePort = receivePort;
    config.RepeatPort = consolePort;
    config.Folder = (dir.path() + "/service-logs").toStdString();
    castra::logservice::TLogRelay relay(config);
    relay.Open();
    std::atomic<bool> stop{false};
    std::thread runner([&] { relay.Run(stop); });

    quillon::TMainForm form;
    form.show();
    QApplication::processEvents();
    const auto before = form.MemoLines().size();
    std::atomic<bool> sending{true};
    std::thread senderThread([&] {
      TDatagramSender sender(receivePort);
      for (int i = 0; i < kDatagrams; ++i) sender.Send(i);
      sending = false;
    });
    while (sending) QApplication::processEvents();
    auto sent = Clock::now();
    senderThread.join();
    // Current once nothing has come for 300 ms.
    auto count = form.MemoLines().size();
    auto last = sent;
    for (auto quiet = Clock::now(); Clock::now() - quiet < std::chrono::milliseconds(300);) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      auto now = form.MemoLines().size();
      if (now != count) {
        count = now;
        last = quiet = Clock::now();
      }
    }
    stop = true;
    runner.join();
    relayed += static_cast<double>(relay.Received());
    told += static_cast<double>(relay.Missed());
    shown += static_cast<double>(count - before);
    lines += static_cast<double>(FileLines(relay.CurrentFile()));
    currentMs += std::chrono::duration<double, std::milli>(last - sent).count();
    form.hide();
  }
  ::unsetenv("CASTRA_HOME");
  ::unsetenv("CASTRA_SERVICE_DIR");
  double runs = static_cast<double>(state.iterations());
  state.counters["relayed"] = relayed / runs;
  state.counters["dropped"] = kDatagrams - shown / runs;
  state.counters["told_lost"] = told / runs;
  state.counters["shown"] = shown / runs;
  state.counters["lines"] = lines / runs;
  state.counters["current_ms"] = currentMs / runs;
}
BENCHMARK(BM_QuillonFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return castra_bench::RunQtBenchmarks(argc, argv); }
