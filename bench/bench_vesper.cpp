// Vesper's device list of many devices against the real server's ALARM
// service: how long the window stands still on a refresh.
//
// BM_VesperDeviceList/n: the server's device file holds n devices (none
// enabled, so the module opens no connection). One round, with the two
// sides taking turns in an order that changes from round to round:
//   window  Vesper's refresh as F5 runs it (the session check and
//           GetAlarmDeviceList in the window's wait, then the list filled,
//           sorted and painted), offscreen;
//   read    the same two requests through the same request layer on this
//           thread, with no window: what the server and the reply cost.
// While the window side runs, a timer of the window's thread ticks every
// 5 ms; the longest gap between two ticks is the longest the window
// stood still (the wait for the reply runs in the runner's event loop,
// so what is left is the window's own work on the list in one go). The
// goal: 5,000 devices shown with the window never still for 0.2 s
// (before, 5,000 devices held it for 52 s). The read varies with the
// server's load far more than the window's work does: the stall, not
// window_ms - read_ms, is the figure to judge.
//
// Counters (medians over the rounds):
//   stall_ms            the longest gap between two ticks in the window side
//   window_ms, read_ms  the two sides
//   goal_met            1 when stall_ms is under 200 (5,000 devices)
//   failures            rounds whose list was not the file's (0)
#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Clients/Vesper/MainForm.h"
#include "Clients/common/AlarmRequests.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/support/QuietQt.h"
#include "Clients/support/ScriptedDialogs.h"
#include "bench/BenchStats.h"
#include "bench/BenchQtMain.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/CastraServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

// A server whose device file holds N devices of several types and groups.
std::unique_ptr<castra_test::CastraServer> ServerWith(int N) {
  castra_test::CastraServer::Options o;
  o.Quiet = true;
  auto server = std::make_unique<castra_test::CastraServer>(o);
  static const char* const types[] = {"PULSOR", "RUNDLE", "VUROVURE"};
  static const char* const groups[] = {"Line1", "Line2", "倉庫", "事務所"};
  std::vector<castra_test::TAlarmDeviceFileItem> items;
  for (int i = 0; i < N; ++i) {
    castra_test::TAlarmDeviceFileItem item;
    item.Name = "Device-" + std::to_string((i * 7919) % N);
    item.Host = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    item.Port = std::to_string(10000 + i);
    item.Type = types[i % 3];
    item.Group = groups[i % 4];
    item.Enabled = "False";
    items.push_back(item);
  }
  castra_test::WriteAlarmDeviceFile(server->ConfigFolder() + "/alarmdevice.xml", items);
  server->Start();
  if (!server->WaitModule("ALARM", "ONLINE", std::chrono::seconds(60))) throw std::runtime_error("ALARM is not online");
  return server;
}

void BM_VesperDeviceList(benchmark::State& State) {
  const int n = static_cast<int>(State.range(0));
  std::unique_ptr<castra_test::CastraServer> server = ServerWith(n);
  castra_test::ScriptedDialogs dialogs;  // a failure box is counted, never waited on
  vesper::TMainForm form;
  form.UseServer("127.0.0.1", server->Port(), "");
  form.resize(1000, 600);
  form.show();
  QApplication::processEvents();
  const castra::client::TServerLink link("127.0.0.1", server->Port());

  std::vector<double> windows, reads, stalls;
  // The probe: the longest gap between two ticks since the last reset.
  double stall = 0;
  Clock::time_point lastTick = Clock::now();
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    stall = std::max(stall, MsSince(lastTick));
    lastTick = Clock::now();
  });
  int failures = 0;
  unsigned round = 0;
  auto readSide = [&] {
    const auto start = Clock::now();
    castra::client::CertifySession(link, "");
    const auto read = castra::client::GetAlarmDeviceList(link, true);
    if (!read.Ok || static_cast<int>(read.Value.Devices.size()) != n) ++failures;
    reads.push_back(MsSince(start));
  };
  for (auto _ : State) {
    ++round;
    if (round % 2 == 1) readSide();
    const std::size_t boxesBefore = dialogs.Boxes.size();  // a box counts in the round it came in
    const auto start = Clock::now();
    stall = 0;
    lastTick = start;
    probe.start(5);
    form.UpdateAlarmList();
    form.List()->viewport()->repaint();
    QApplication::processEvents();  // the tick that ends the last gap
    probe.stop();
    windows.push_back(MsSince(start));
    stalls.push_back(stall);
    if (form.List()->topLevelItemCount() != n || dialogs.Boxes.size() != boxesBefore) ++failures;
    if (round % 2 == 0) readSide();
    State.SetIterationTime(windows.back() / 1000);
  }
  const double stallMs = bench_stats::Median(stalls);
  State.counters["stall_ms"] = stallMs;
  State.counters["window_ms"] = bench_stats::Median(windows);
  State.counters["read_ms"] = bench_stats::Median(reads);
  State.counters["failures"] = failures;
  if (n == 5000) State.counters["goal_met"] = stallMs < 200 ? 1 : 0;
  if (failures > 0) State.SkipWithError("a refresh did not show the device file");
}
BENCHMARK(BM_VesperDeviceList)->Arg(1000)->Arg(5000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(castra_test::QuietQtHandler);
  return castra_bench::RunQtBenchmarks(argc, argv);
}
