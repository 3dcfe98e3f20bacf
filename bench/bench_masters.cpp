// MASTERS GetMaster against its floor (StoreFloor.h): through the
// protocol against the real Castra program, beside one bare exchange with
// the same server (GetServerInfo) and the same read made in this process
// through the master document pool on the same master file (a pooled
// parsed copy taken, the master found, its description and items copied
// into a reply block), each with 1 and 8 client threads, the sides
// alternating in rounds.
//
// writer:1 runs the same while a writer changes another master once a
// second: each change makes every pooled copy load the file again at its
// next use. The writer changes the master through the server and then
// has this process's pool take the file afresh, so both sides pay the
// reloads.
//
// The program is the build's own Castra/Castra (CASTRA_BUILD_DIR names
// another build folder).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "Castra/masters/MasterDocPool.h"
#include "StoreFloorCalls.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"

namespace {

constexpr int kItems = 20;

std::unique_ptr<castra_test::CastraServer> gServer;
std::unique_ptr<store_floor::TFloorServer> gMasters;
std::unique_ptr<castra::TXMLMstSessionPool> gPool;
int gServerPid = -1;

// Changes the master "Other" through the server once a second until
// stopped, and has this process's pool load the changed file.
class Writer {
 public:
  void Start() {
    stop_ = false;
    writes_ = 0;
    thread_ = std::thread([this] {
      int n = 0;
      while (!stop_) {
        gServer->Call("MASTERS", n % 2 == 0 ? "AddMasterItem" : "DeleteMasterItem",
                      {{"MasterName", "Other"}, {"IndexNo", "0"}});
        castra::TMstWriter update(*gPool);
        gPool->ReloadOrgDocument();
        update.Commit();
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

// GetMaster's read of "Readers", as the module makes it.
void ReadMaster() {
  castra::TMstReader reader(*gPool);
  pugi::xml_node master = kovel::FindPath(reader.Doc(), "Master/Readers");
  if (!master) throw std::runtime_error("master Readers not found");
  pugi::xml_document reply;
  pugi::xml_node out = reply.append_child("Document").append_child("Master");
  out.append_child("Description").text().set(master.child("Description").text().get());
  out.append_copy(master.child("List"));
}

// range(0): 1 with the writer, 0 without; range(1): client threads.
void BM_FloorGetMaster(benchmark::State& state) {
  const kovel::Lines req = gMasters->Request("GetMaster", {{"MasterName", "Readers"}});
  store_floor::TFloorRun run = gMasters->Run(static_cast<int>(state.range(1)), gServerPid, 0);
  if (run.Clients > 1) run.CallsPerRound = 1600;
  Writer writer;
  if (state.range(0) == 1) writer.Start();
  store_floor::MeasureFloor(
      state, run, [&](int, std::string& Why) { return gMasters->Send(req, Why); }, gMasters->Exchange(),
      [](int, std::string& Why) { return store_floor::DirectOutcome(Why, ReadMaster); });
  if (state.range(0) == 1) {
    writer.Stop();
    state.counters["writes"] = writer.Writes();
  }
}

void Setup() {
  gServer = std::make_unique<castra_test::CastraServer>();
  gServer->Start();
  if (!gServer->WaitModule("MASTERS", "ONLINE")) throw std::runtime_error("MASTERS did not start");
  gMasters = std::make_unique<store_floor::TFloorServer>(*gServer, "MASTERS");
  gServerPid = bench_net::ChildPid("Castra");
  gServer->Call("MASTERS", "CreateMaster", {{"MasterName", "Readers"}, {"Description", "read load"}});
  gServer->Call("MASTERS", "CreateMaster", {{"MasterName", "Other"}, {"Description", "write load"}});
  for (int i = 0; i < kItems; i++) {
    kovel::Lines req;
    kovel::BuildCmdSkel("MASTERS", "AddMasterItem", req, false);
    kovel::AddRequestNode("MasterName", "Readers", req);
    kovel::AppendXMLList({"  <Document>", "    <Item>", "      <HostName>host-" + std::to_string(i) + "</HostName>",
                          "      <Note>端末 " + std::to_string(i) + "</Note>", "    </Item>", "  </Document>"},
                         req);
    gServer->Call(req);
  }
  const std::string file = castra_test::ReplyNode(gServer->Call("MASTERS", "GetMasterFileName"), "MasterFileName");
  if (file.empty() || !std::filesystem::exists(file)) throw std::runtime_error("no master file: " + file);
  gPool = std::make_unique<castra::TXMLMstSessionPool>(8, "BenchMasters", file);
  if (!gPool->InitPool()) throw std::runtime_error(gPool->LastErrorMessage());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_FloorGetMaster", BM_FloorGetMaster)
      ->ArgNames({"writer", "threads"})
      ->ArgsProduct({{0, 1}, {1, 8}})
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  try {
    Setup();
  } catch (const std::exception& e) {
    std::cerr << "bench_masters: " << e.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  gPool.reset();
  gMasters.reset();
  gServer.reset();
  benchmark::Shutdown();
  return 0;
}
