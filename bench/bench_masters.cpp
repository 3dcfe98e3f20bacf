// GetMaster round trips per second against the real Castra program over
// TCP, from 8 concurrent readers: once with nothing else going on, once
// while a writer changes another master once a second (each change makes
// every instance of the pool reload the file at its next use).
//
// The program is the build's own Castra/Castra (CASTRA_BUILD_DIR names
// another build folder).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"

namespace {

constexpr int kItems = 20;

castra_test::CastraServer& Server() {
  static std::unique_ptr<castra_test::CastraServer> server;
  static std::once_flag once;
  std::call_once(once, [] {
    server = std::make_unique<castra_test::CastraServer>();
    server->Start();
    if (!server->WaitModule("MASTERS", "ONLINE")) throw std::runtime_error("MASTERS did not start");
    server->Call("MASTERS", "CreateMaster", {{"MasterName", "Readers"}, {"Description", "read load"}});
    server->Call("MASTERS", "CreateMaster", {{"MasterName", "Other"}, {"Description", "write load"}});
    for (int i = 0; i < kItems; i++) {
      kovel::Lines req;
      kovel::BuildCmdSkel("MASTERS", "AddMasterItem", req, false);
      kovel::AddRequestNode("MasterName", "Readers", req);
      kovel::AppendXMLList({"  <Document>", "    <Item>",
                            "      <HostName>host-" + std::to_string(i) + "</HostName>",
                            "      <Note>端末 " + std::to_string(i) + "</Note>", "    </Item>",
                            "  </Document>"},
                           req);
      server->Call(req);
    }
  });
  return *server;
}

// Changes the master "Other" once a second until stopped.
class Writer {
 public:
  void Start() {
    stop_ = false;
    writes_ = 0;
    thread_ = std::thread([this] {
      int n = 0;
      while (!stop_) {
        Server().Call("MASTERS", n % 2 == 0 ? "AddMasterItem" : "DeleteMasterItem",
                      {{"MasterName", "Other"}, {"IndexNo", "0"}});
        writes_++;
        n++;
        for (int i = 0; i < 20 && !stop_; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Writes() const { return writes_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> writes_{0};
  std::thread thread_;
};

Writer writer;

// range(0): 1 with the writer, 0 without.
void BM_GetMaster(benchmark::State& state) {
  castra_test::CastraServer& s = Server();
  if (state.thread_index() == 0 && state.range(0) == 1) writer.Start();
  int64_t failures = 0;
  for (auto _ : state) {
    kovel::Lines r = s.Call("MASTERS", "GetMaster", {{"MasterName", "Readers"}});
    if (castra_test::ReplyResult(r) != "Success") failures++;
  }
  if (state.thread_index() == 0 && state.range(0) == 1) {
    writer.Stop();
    state.counters["writes"] = writer.Writes();
  }
  state.counters["round_trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_GetMaster)
    ->ArgName("writer")
    ->Arg(0)
    ->Arg(1)
    ->Threads(8)
    ->UseRealTime()
    ->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
