// Replication: how fast a queue drains from server A (127.0.0.1) to server
// B (127.0.0.2), and what the post-command hook costs a data-changing
// request.
//
// BM_Drain/CONFIG: 1,000 CONFIG targets (one store file each) handed to A's
// cache at once; the time until A has submitted, transferred and recorded
// every one (each a file download from A and an upload to B). jobs/s is
// 1,000 over that time. The run starts at A's next timer tick (1 s), which
// the time includes.
// BM_Drain/COUNTER: 1,000 COUNTER targets the same way. The queue keeps
// one waiting job per target, so they are copied once: the time is the
// submission of 1,000 jobs, the compaction and one copy of every counter.
// BM_GetCounterValue: GetCounterValue round trips on a server with
// Transfer/AutoTransfer on (every one queues a target through the hook)
// and on one with it off.
//
// Needs the local Firebird server (scripts/start-services.sh).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <pugixml.hpp>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"

namespace {

using castra_test::CastraServer;

constexpr int kJobs = 1000;

std::unique_ptr<castra_test::FirebirdScratch> gScratch;
std::unique_ptr<CastraServer> gA, gB, gHooked;

std::string MakeDb(const std::string& Sub, const std::string& Name) {
  const std::string dir = gScratch->File(Sub);
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  const std::string file = dir + "/" + Name;
  if (castra_test::FirebirdScratch::DbInit(file) != 0) throw std::runtime_error("castra-dbinit failed for " + file);
  return file;
}

CastraServer::Options Options(const std::string& Sub, const std::string& Bind, int Port) {
  CastraServer::Options o;
  o.Firebird = "localhost:3050";
  o.Quiet = true;
  o.BindAddress = Bind;
  o.Port = Port;
  o.Settings["Class/Counter/DatabaseFile"] = MakeDb(Sub, "COUNTER.IB");
  o.Settings["Class/Transfer/DatabaseFile"] = MakeDb(Sub, "TRANSFER.IB");
  for (const char* s : {"Convert", "User", "Oracle", "Alarm", "Mail", "Serial", "MQTT", "XBEE", "DIRUVAZA"}) {
    o.Settings[std::string("Class/") + s + "/AutoOnline"] = "False";
  }
  return o;
}

void Start(std::unique_ptr<CastraServer>& S, const CastraServer::Options& O, bool Transfer) {
  S = std::make_unique<CastraServer>(O);
  S->Start();
  if (!S->WaitModule("COUNTER", "ONLINE") || (Transfer && !S->WaitModule("TRANSFER", "ONLINE"))) {
    throw std::runtime_error("a module did not start");
  }
}

kovel::Lines TransferCall(const std::string& Command, const std::vector<std::string>& Attrs = {}) {
  kovel::Lines req;
  kovel::BuildCmdSkel2("TRANSFER", Command, req, Attrs);
  return gA->Call(req);
}

// Hands Class targets (uids "cfg0".. for CONFIG) to A's cache and asks for a run.
void CacheTargets(const std::string& Class) {
  kovel::Lines req;
  kovel::BuildCmdSkel2("TRANSFER", "RequestJobCache", req, {"start_transfer=yes"});
  pugi::xml_document d;
  kovel::LoadLines(d, req);
  pugi::xml_node records = d.document_element().append_child("List").append_child("Records");
  for (int i = 0; i < kJobs; ++i) {
    pugi::xml_node t = records.append_child("Target");
    t.append_child("TargetClass").text().set(Class.c_str());
    if (Class == "CONFIG") t.append_child("TargetUID").text().set(("cfg" + std::to_string(i)).c_str());
  }
  if (castra_test::ReplyResult(gA->Call(kovel::SaveLines(d))) != "Success") {
    throw std::runtime_error("RequestJobCache failed");
  }
}

// True once A holds nothing cached or waiting and no run is in progress.
bool Drained() {
  kovel::Lines st = TransferCall("ShowTransferStatus");
  if (castra_test::DocText(st, "Document/JobCache/RequestJobCacheCount") != "0" ||
      castra_test::DocText(st, "Document/TransferStatusFlag/JobRunningFlag") != "False" ||
      castra_test::DocText(st, "Document/TransferStatusFlag/JobRunningSwitch") != "False") {
    return false;
  }
  pugi::xml_document d;
  kovel::LoadLines(d, st);
  for (pugi::xml_node item : kovel::FindPath(d, "Document/TransferQueue").children("Item")) {
    const std::string status = item.child_value("TransferStatus");
    if (status == "READY" || status == "RETRY") return false;
  }
  return true;
}

void BM_Drain(benchmark::State& state, const std::string& Class) {
  long long failed = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    CacheTargets(Class);
    while (!Drained()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(took.count());
    kovel::Lines errors = gA->Call([] {
      kovel::Lines req;
      kovel::BuildCmdSkel2("TRANSFER", "SearchJob", req, {"uid_only=yes", "maxlist=100000"});
      kovel::AddRequestNode("TransferStatus", "ERROR", req);
      return req;
    }());
    pugi::xml_document d;
    kovel::LoadLines(d, errors);
    for (pugi::xml_node n : kovel::FindPath(d, "List/Records").children()) failed += !n.empty();
    state.counters["jobs/s"] = benchmark::Counter(kJobs / took.count());
    TransferCall("DeleteJob", {"all_records=yes"});
  }
  state.counters["failed_jobs"] = benchmark::Counter(static_cast<double>(failed));
}
BENCHMARK_CAPTURE(BM_Drain, CONFIG, std::string("CONFIG"))->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Drain, COUNTER, std::string("COUNTER"))->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GetCounterValue(benchmark::State& state, CastraServer** Server) {
  long long failures = 0;
  for (auto _ : state) {
    kovel::Lines r = (*Server)->Call("COUNTER", "GetCounterValue", {{"Key1", "bench"}});
    if (castra_test::ReplyResult(r) != "Success") ++failures;
  }
  state.counters["round_trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failures"] = benchmark::Counter(static_cast<double>(failures));
}
CastraServer* gOn = nullptr;
CastraServer* gOff = nullptr;
BENCHMARK_CAPTURE(BM_GetCounterValue, AutoTransferOn, &gOn)->UseRealTime();
BENCHMARK_CAPTURE(BM_GetCounterValue, AutoTransferOff, &gOff)->UseRealTime();

void Setup() {
  gScratch = std::make_unique<castra_test::FirebirdScratch>();
  const int port = castra_test::FreeTcpPort();
  CastraServer::Options a = Options("a", "127.0.0.1", port);
  a.Settings["Class/Transfer/JobExecTimerInterval"] = "1";
  a.Settings["Class/Transfer/SourceHost"] = "127.0.0.1";
  a.Settings["Class/Transfer/DestinationHost"] = "127.0.0.2";
  CastraServer::Options b = Options("b", "127.0.0.2", port);
  b.Settings["Class/Transfer/AutoOnline"] = "False";
  b.Settings["ServiceMain/AllowFileUpload"] = "True";
  CastraServer::Options hooked = Options("h", "", 0);
  hooked.Settings["Class/Transfer/AutoTransfer"] = "True";
  hooked.Settings["Class/Transfer/JobExecTimerInterval"] = "3600";  // the cache only grows
  Start(gA, a, true);
  Start(gB, b, false);
  Start(gHooked, hooked, true);
  gOn = gHooked.get();
  gOff = gA.get();
  // The store files the CONFIG targets name.
  for (int i = 0; i < kJobs; ++i) {
    kovel::Lines req;
    kovel::BuildCmdSkel("CONFIG", "WriteConfig", req, false);
    kovel::AddRequestNode("ConfigIndex", "cfg" + std::to_string(i), req);
    kovel::AppendXMLList({"  <Document>", "    <Viewer><Zoom>3</Zoom></Viewer>", "  </Document>"}, req);
    if (castra_test::ReplyResult(gA->Call(req)) != "Success") throw std::runtime_error("WriteConfig failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    Setup();
  } catch (const std::exception& e) {
    std::cerr << "bench_transfer: " << e.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  gHooked.reset();
  gA.reset();
  gB.reset();
  gScratch.reset();
  benchmark::Shutdown();
  return 0;
}
