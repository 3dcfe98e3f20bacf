// USER: what a login and a search cost, beside the server's cheapest
// request in the same run.
//
// BM_GetServerInfo: BASIC GetServerInfo, the baseline round trip (protocol,
// encryption, dispatcher, no database).
// BM_LoginUser: LoginUser round trips from 1 and 8 clients, each client
// logging in a user of its own. One login is five requests inside the
// server (SearchUser, GetUser, ReplaceUser, CreateSession, and the index
// and file writes of the replace).
// BM_SearchUser*: SearchUser over an index of 10,000 users: a part match
// on the name (the whole table is read, 50 rows listed), an exact login
// name (one row), and the first 50 rows of everything.
//
// Needs the local Firebird server (scripts/start-services.sh). The 10,000
// index rows are written straight into USER.IB; the logins use users made
// through CreateUser.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "kovel/XmlLines.h"
#include "platform/firebird/FbConnection.h"
#include "platform/firebird/FbStatement.h"
#include "platform/firebird/FbTransaction.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"

namespace {

constexpr int kIndexedUsers = 10000;
constexpr int kLoginUsers = 8;

std::unique_ptr<castra_test::FirebirdScratch> gScratch;
std::unique_ptr<castra_test::CastraServer> gServer;

void Report(benchmark::State& state, long long failures) {
  state.counters["round_trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failures"] = benchmark::Counter(static_cast<double>(failures));
}

kovel::Lines UserRequest(const std::string& Command, const std::vector<std::pair<std::string, std::string>>& Elements,
                         const std::vector<std::string>& Attrs = {}) {
  kovel::Lines req;
  kovel::BuildCmdSkel2("USER", Command, req, Attrs);
  for (const auto& [k, v] : Elements) kovel::AddRequestNode(k, v, req);
  return req;
}

// A CreateUser of a user whose password is "pw".
kovel::Lines CreateRequest(const std::string& UID, const std::string& LoginName) {
  std::string password;
  if (!kovel::NVEncodeString("pw", password)) throw std::runtime_error("NVEncodeString failed");
  kovel::Lines req = UserRequest("CreateUser", {});
  pugi::xml_document d;
  kovel::LoadLines(d, req);
  pugi::xml_node user = d.document_element().append_child("Document").append_child("User");
  pugi::xml_node account = user.append_child("Account");
  account.append_child("UID").text().set(UID.c_str());
  account.append_child("Name").text().set(LoginName.c_str());
  user.append_child("Permission").append_child("AllowLogin").text().set("Yes");
  pugi::xml_node login = user.append_child("Login");
  login.append_child("LoginName").text().set(LoginName.c_str());
  login.append_child("EncryptedPassword").text().set(password.c_str());
  return kovel::SaveLines(d);
}

// The index rows of the search benchmarks, in one transaction.
void FillIndex(const std::string& DbFile) {
  platform::fb::TFbConnection db;
  db.Attach("localhost:" + DbFile);
  platform::fb::TFbTransaction tr(db);
  tr.Start();
  platform::fb::TFbStatement q(db, tr);
  q.Prepare(
      "insert into users (recorduid, lastupdate, loginname, name, department, section, allowlogin, "
      "lockinfo, datafolder) values (:p_uid, current_timestamp, :p_login, :p_name, :p_dept, :p_sect, 'Y', '', "
      "'/nowhere')");
  char buf[32];
  for (int i = 0; i < kIndexedUsers; ++i) {
    std::snprintf(buf, sizeof buf, "%05d", i);
    q.SetString("p_uid", std::string("IDX") + buf);
    q.SetString("p_login", std::string("login") + buf);
    q.SetString("p_name", std::string("user") + buf);
    q.SetString("p_dept", "Dept" + std::to_string(i % 20));
    q.SetString("p_sect", "Sect" + std::to_string(i % 7));
    q.Execute();
  }
  tr.Commit();
}

void BM_GetServerInfo(benchmark::State& state) {
  kovel::Lines req;
  kovel::BuildCmdSkel("BASIC", "GetServerInfo", req, false);
  long long failures = 0;
  for (auto _ : state) {
    if (castra_test::ReplyResult(gServer->Call(req)) != "Success") ++failures;
  }
  Report(state, failures);
}
BENCHMARK(BM_GetServerInfo)->Threads(1)->Threads(8)->UseRealTime();

void BM_LoginUser(benchmark::State& state) {
  kovel::Lines req = UserRequest("LoginUser", {{"LoginName", "bench" + std::to_string(state.thread_index())},
                                               {"Password", "pw"},
                                               {"ApplicationName", "bench"}});
  long long failures = 0;
  for (auto _ : state) {
    kovel::Lines r = gServer->Call(req);
    if (castra_test::ReplyResult(r) != "Success") ++failures;
  }
  Report(state, failures);
}
BENCHMARK(BM_LoginUser)->Threads(1)->Threads(8)->UseRealTime();

void SearchBench(benchmark::State& state, const kovel::Lines& req, size_t Rows) {
  long long failures = 0;
  for (auto _ : state) {
    kovel::Lines r = gServer->Call(req);
    if (castra_test::ReplyResult(r) != "Success") ++failures;
  }
  Report(state, failures);
  state.counters["rows_asked"] = benchmark::Counter(static_cast<double>(Rows));
}

void BM_SearchUserNamePart(benchmark::State& state) {
  SearchBench(state, UserRequest("SearchUser", {{"Name", "user01"}}), 50);
}
BENCHMARK(BM_SearchUserNamePart)->Threads(1)->Threads(8)->UseRealTime();

void BM_SearchUserLoginExact(benchmark::State& state) {
  SearchBench(state, UserRequest("SearchUser", {{"LoginName", "login04711"}}, {"exact_name_match=yes"}), 1);
}
BENCHMARK(BM_SearchUserLoginExact)->Threads(1)->Threads(8)->UseRealTime();

void BM_SearchUserFirst50(benchmark::State& state) {
  SearchBench(state, UserRequest("SearchUser", {}), 50);
}
BENCHMARK(BM_SearchUserFirst50)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    gScratch = std::make_unique<castra_test::FirebirdScratch>();
    const std::string db = gScratch->File("USER.IB");
    if (castra_test::FirebirdScratch::DbInit(db) != 0) throw std::runtime_error("castra-dbinit failed");
    FillIndex(db);
    castra_test::CastraServer::Options o;
    o.Firebird = "localhost:3050";
    o.Quiet = true;
    o.Settings["Class/User/DatabaseFile"] = db;
    o.Settings["Class/User/SessionPool"] = "10";
    // Every login opens a session that stays.
    o.Settings["Class/Session/MaxSessionCount"] = "100000000";
    gServer = std::make_unique<castra_test::CastraServer>(o);
    gServer->Start();
    if (!gServer->WaitModule("USER", "ONLINE")) throw std::runtime_error("USER did not start");
    for (int i = 0; i < kLoginUsers; ++i) {
      std::string n = std::to_string(i);
      kovel::Lines r = gServer->Call(CreateRequest("BENCH" + n, "bench" + n));
      if (castra_test::ReplyResult(r) != "Success") throw std::runtime_error("CreateUser failed");
    }
  } catch (const std::exception& e) {
    std::cerr << "bench_user: " << e.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  gServer.reset();
  gScratch.reset();
  benchmark::Shutdown();
  return 0;
}
