// Pellam's settings editor against the real server's ZB service and the
// simulated ZigBee network (tests/tools/xbee-module-sim.py over a socat
// pair), beside the plainest request of the same server.
//
// BM_EditorFullRead: one run of the editor's reading on a router: the
//   server module's serial number, then every parameter of the table of
//   65 that a router has (60 ZB requests, each one remote AT command on
//   the radio), through the main window's operation with its
//   communicating box (offscreen); the editor is then closed unchanged.
// BM_GetServerInfo65: 65 BASIC GetServerInfo round trips through the
//   same server link and request layer, one connection each: what the 65
//   steps of the editor cost without the radio.
#include <QApplication>
#include <QDialog>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#ifndef CASTRA_TOOLS_DIR
#define CASTRA_TOOLS_DIR CASTRA_TEST_SOURCE_DIR "/tools"
#endif

#include "Clients/RadioTools/MainForm.h"
#include "Clients/RadioTools/RadioKind.h"
#include "Clients/common/BasicRequests.h"
#include "Clients/support/QuietQt.h"
#include "Clients/RadioTools/ZigBeeValues.h"
#include "Clients/support/ScriptedDialogs.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "tools/XbeeModuleSim.h"

namespace {

constexpr const char* kRouter = "0013A20040000001";
constexpr int kParams = 65;


// The server with ZB online on the simulated coordinator, the router in
// its directory.
struct TBench {
  castra_test::TempDir ports;
  std::unique_ptr<castra_test::TXBeeModuleSim> sim;
  std::unique_ptr<castra_test::CastraServer> server;

  TBench() {
    sim = std::make_unique<castra_test::TXBeeModuleSim>(ports.Path(), "COM1", true);
    Sim(std::string("node ") + kRouter + " 1001 SENSOR-1");
    for (const auto& [at, value] : radiotest::kZigBeeValues) {
      Sim(std::string("set ") + kRouter + " " + at + " " + value);
    }
    castra_test::CastraServer::Options o;
    o.Settings["ServiceMain/SerialPortFolder"] = ports.Path();
    o.Settings["Class/ZB/AutoOnline"] = "True";
    o.Settings["Class/ZB/COMPort"] = "COM1";
    o.Settings["Class/ZB/COMTimeOut"] = "2000";
    o.Quiet = true;
    server = std::make_unique<castra_test::CastraServer>(o);
    server->Start();
    if (!server->WaitModule("ZB", "ONLINE") || !server->WaitModule("MASTERS", "ONLINE")) {
      throw std::runtime_error("ZB did not come online");
    }
    if (castra_test::ReplyResult(server->Call("ZB", "UpdateDeviceMaster")) != "Success") {
      throw std::runtime_error("the discovery failed");
    }
  }
  void Sim(const std::string& Line) {
    if (sim->Cmd(Line) != "ok") throw std::runtime_error("simulator refused: " + Line);
  }
};

std::unique_ptr<TBench> gBench;

TBench& Bench() {
  if (!gBench) gBench = std::make_unique<TBench>();
  return *gBench;
}

void BM_EditorFullRead(benchmark::State& state) {
  TBench& b = Bench();
  castra_test::ScriptedDialogs dialogs;
  radiotools::TMainForm form(radiotools::PellamKind());
  form.SetConnection("127.0.0.1", b.server->Port(), "");
  form.UpdateDeviceList();
  bool selected = false;
  for (int i = 0; i < form.List()->topLevelItemCount(); ++i) {
    if (form.List()->topLevelItem(i)->text(1) == kRouter) {
      form.List()->topLevelItem(i)->setSelected(true);
      selected = true;
    }
  }
  if (!selected) {
    state.SkipWithError("the router is not listed");
    return;
  }
  int opened = 0;
  form.ShowModal = [&](QDialog&) {
    ++opened;
    return int(QDialog::Rejected);
  };
  for (auto _ : state) form.ModifyOrtley();
  if (opened != state.iterations() || !dialogs.Boxes.empty()) {
    state.SkipWithError("a read failed");
    return;
  }
  state.counters["params"] = kParams;
  state.counters["reads/s"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  b.sim->Frames();
}
BENCHMARK(BM_EditorFullRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_GetServerInfo65(benchmark::State& state) {
  TBench& b = Bench();
  for (auto _ : state) {
    for (int i = 0; i < kParams; ++i) {
      const auto info = castra::client::GetServerInfo({"127.0.0.1", b.server->Port()});
      if (!info) {
        state.SkipWithError(info.Error.c_str());
        return;
      }
    }
  }
  state.counters["requests/s"] =
      benchmark::Counter(kParams * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetServerInfo65)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(castra_test::QuietQtHandler);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  gBench.reset();
  benchmark::Shutdown();
  return 0;
}
