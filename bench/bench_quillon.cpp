// Quillon under a steady flood: event datagrams at a fixed rate (60,000
// lines/s by default) for 30 s (QUILLON_FLOOD_SECONDS sets a shorter or
// longer run), sent from a thread of their own to the console's port while
// its window (offscreen unless QT_QPA_PLATFORM says otherwise) runs its
// event loop. The targets: the window answers within a second, stays under
// 200 MB, and its periodic files hold every line it read.
//
// Counters:
//   sent, read, missed  datagrams sent, read by the console, and dropped by
//                       the kernel as the console counted them
//   max_wait_ms         the longest an event posted to the window waited
//                       before it ran (one posted every 10 ms, as a key
//                       press would be)
//   peak_rss_mb         the process's peak resident size during the run
//   file_lines          event lines in the periodic files
//   files_complete      1 when those are exactly the lines read, in order
//   dropped             lines the memo gave up that no file took (0)
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "Clients/Quillon/MainForm.h"
#include "bench/BenchQtMain.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;

using castra_test::FreeUdpPort;

double FloodSeconds() {
  const char* v = std::getenv("QUILLON_FLOOD_SECONDS");
  double s = v != nullptr ? std::atof(v) : 0;
  return s > 0 ? s : 30;
}

// Sends Rate datagrams a second to Port for Seconds, in steps of a
// millisecond; the count sent.
long Flood(int Port, long Rate, double Seconds) {
  castra_test::UdpSender sender(Port);
  const auto start = Clock::now();
  long sent = 0;
  while (true) {
    const double elapsed = duration<double>(Clock::now() - start).count();
    if (elapsed >= Seconds) break;
    for (long due = static_cast<long>(elapsed * static_cast<double>(Rate)); sent < due; ++sent) {
      // A line of a usual length: about 120 bytes.
      std::string line = "2026/12/14 03.04.05:" + std::to_string(sent) +
                         ":plant-pc:SvcMonitor:0:0:SERIAL: device line received from COM3, datagram number " +
                         std::to_string(sent) + " of the flood";
      sender.Send(line);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return sent;
}

// The process's peak resident size in MB since the last reset.
double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The event lines in the periodic files, and whether their numbers rise
// one file after another (file names sort by time).
struct TFileCheck {
  long Lines = 0;
  bool InOrder = true;
  long PartFiles = 0;
};

TFileCheck CheckFiles(const QString& Folder) {
  TFileCheck check;
  long last = -1;
  for (const QString& name : QDir(Folder).entryList({"msg*.log"}, QDir::Files, QDir::Name)) {
    std::ifstream in((Folder + "/" + name).toStdString());
    for (std::string line; std::getline(in, line);) {
      auto at = line.find("datagram number ");
      if (at == std::string::npos) continue;  // the console's own notes
      long n = std::atol(line.c_str() + at + 16);
      if (n <= last) check.InOrder = false;
      last = n;
      ++check.Lines;
    }
  }
  check.PartFiles = QDir(Folder).entryList({"*.part"}, QDir::Files).size();
  return check;
}

void BM_QuillonSteadyFlood(benchmark::State& state) {
  const long rate = state.range(0);
  const double seconds = FloodSeconds();
  for (auto _ : state) {
    QTemporaryDir dir;
    const QString home = dir.path() + "/home";
    const QString logs = dir.path() + "/console-logs";
    QDir().mkpath(home + "/Norvane");
    QDir().mkpath(logs);
    QDir().mkpath(dir.path() + "/services");
    const int port = FreeUdpPort();
    {
      QFile ini(home + "/Norvane/Quillon.ini");
      ini.open(QIODevice::WriteOnly);
      ini.write(QStringLiteral("[LogConsole]\r\nPortNumber=%1\r\nLogFolder=%2\r\n").arg(port).arg(logs).toUtf8());
    }
    ::setenv("CASTRA_HOME", home.toUtf8().constData(), 1);
    ::setenv("CASTRA_SERVICE_DIR", (dir.path() + "/services").toUtf8().constData(), 1);

    ResetPeakRss();
    double maxWaitMs = 0, peakMb = 0;
    long sent = 0;
    TFileCheck files;
    std::uint64_t read = 0, missed = 0, dropped = 0;
    {
      quillon::TMainForm form;
      form.show();
      QApplication::processEvents();

      // The probe: one event posted at a time, the next 10 ms after the
      // last one ran.
      std::atomic<bool> stop{false}, answered{true};
      std::atomic<Clock::rep> posted{0};
      std::thread probe([&] {
        while (!stop) {
          if (answered.exchange(false)) {
            posted = Clock::now().time_since_epoch().count();
            QMetaObject::invokeMethod(
                &form,
                [&] {
                  const auto waited = Clock::now().time_since_epoch() - Clock::duration(posted.load());
                  maxWaitMs = std::max(maxWaitMs, duration<double, std::milli>(waited).count());
                  answered = true;
                },
                Qt::QueuedConnection);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });

      QEventLoop loop;
      std::thread sender([&] {
        sent = Flood(port, rate, seconds);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
      });
      loop.exec();
      sender.join();
      // What is still queued: until nothing has come for half a second.
      auto quiet = Clock::now();
      for (auto seen = form.ReceivedCount(); Clock::now() - quiet < std::chrono::milliseconds(500);) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (form.ReceivedCount() != seen) {
          seen = form.ReceivedCount();
          quiet = Clock::now();
        }
      }
      stop = true;
      probe.join();
      QApplication::processEvents();
      peakMb = PeakRssMb();
      read = form.ReceivedCount();
      missed = form.MissedCount();
      dropped = form.DroppedCount();
      form.close();  // the periodic write takes the memo's lines
      files = CheckFiles(logs);
    }
    ::unsetenv("CASTRA_HOME");
    ::unsetenv("CASTRA_SERVICE_DIR");

    state.counters["sent"] = static_cast<double>(sent);
    state.counters["read"] = static_cast<double>(read);
    state.counters["missed"] = static_cast<double>(missed);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["max_wait_ms"] = maxWaitMs;
    state.counters["peak_rss_mb"] = peakMb;
    state.counters["file_lines"] = static_cast<double>(files.Lines);
    state.counters["files_complete"] =
        files.InOrder && files.PartFiles == 0 && files.Lines == static_cast<long>(read) ? 1 : 0;
  }
}
BENCHMARK(BM_QuillonSteadyFlood)->Arg(60000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return castra_bench::RunQtBenchmarks(argc, argv); }
