// USER's login and searches against their floor (StoreFloor.h): through
// the protocol against a running server, beside one bare exchange with the
// same server (GetServerInfo) and the same statements and file work run in
// this process through the session pool on the same USER.IB, each with 1
// and 8 client threads, the sides alternating in rounds.
//
// BM_FloorLoginUser: each client logs in a user of its own. Inside the
// server one login is three requests (SearchUser, GetUser, CreateSession)
// and the write of the login's time (the index column and the document);
// its direct side runs the same: the search statement, the document's
// lookup and read, the locking lookup, the login time's update and the
// document written and renamed into place, for users of its own. The
// session the server makes lives in memory and has no statement.
// BM_FloorSearchUser*: SearchUser over an index of 10,000 users: a part
// match on the name (the whole table is read, 50 rows listed), an exact
// login name (one row), and the first 50 rows of everything; the direct
// side runs the search statement and reads every column of the rows the
// reply lists.
//
// Needs the local Firebird server (scripts/start-services.sh). The 10,000
// index rows are written straight into USER.IB; the logins use users made
// through CreateUser. The database is written without forced writes, as
// bench_counter's (bench_counter_setup.h says why).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "Castra/data/IBPSessionPool.h"
#include "Castra/data/IBPWorker.h"
#include "Castra/user/UserDocument.h"
#include "Castra/user/UserRecordFiles.h"
#include "StoreFloorCalls.h"
#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "kovel/XmlLines.h"
#include "platform/firebird/FbConnection.h"
#include "platform/firebird/FbStatement.h"
#include "platform/firebird/FbTransaction.h"
#include "platform/text/Cp932.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"

namespace {

constexpr int kIndexedUsers = 10000;
constexpr int kLoginUsers = 8;

std::unique_ptr<castra_test::FirebirdScratch> gScratch;
std::unique_ptr<castra_test::CastraServer> gServer;
std::unique_ptr<store_floor::TFloorServer> gUser;
std::unique_ptr<castra::TIBPSessionPool> gPool;
std::string gDataFolder;
int gServerPid = -1;

kovel::Lines UserRequest(const std::string& Command, const store_floor::TElements& Elements,
                         const std::vector<std::string>& Attrs = {}) {
  return gUser->Request(Command, Elements, Attrs);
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

// Logins and searches take milliseconds each: fewer calls and rounds than
// the stores' benchmarks.
store_floor::TFloorRun Run(benchmark::State& state, int OneClient, int EightClients) {
  store_floor::TFloorRun run = gUser->Run(static_cast<int>(state.range(0)), gServerPid, 0);
  run.Rounds = 7;
  run.WarmUpCalls = 8;
  run.CallsPerRound = run.Clients == 1 ? OneClient : EightClients;
  return run;
}

castra::TIBPWorkerOptions Worker(const char* Name, bool ReadWrite) {
  castra::TIBPWorkerOptions opt;
  opt.Name = Name;
  opt.Module = "BENCH";
  opt.ReadWrite = ReadWrite;
  opt.LogException = false;
  return opt;
}

// Runs the search (the columns with Where, Param bound to Value) and reads
// every column of at most MaxList rows into item rows, as the reply lists
// them; returns the UID of the first row.
std::string Search(const std::string& Where, const std::string& Param, const std::string& Value, int MaxList) {
  std::string first;
  castra::RunIBPWorker(*gPool, Worker("IBSearchFileIndex", false), [&](castra::TIBPWorkerContext& w) {
    std::vector<std::string> sql = castra::UserIndexSelect();
    if (!Where.empty()) sql.push_back(Where);
    auto q = w.Statement();
    q->Prepare(sql);
    if (!Param.empty()) q->SetString(Param, Value);
    q->Execute();
    pugi::xml_document reply;
    pugi::xml_node records = reply.append_child("List").append_child("Records");
    for (int written = 0; q->Fetch(); ++written) {
      if (written >= MaxList) {
        q->Close();
        break;
      }
      pugi::xml_node item = records.append_child("Item");
      for (int i = 0; i < q->FieldCount(); ++i) {
        item.append_child(q->FieldName(i).c_str()).text().set(q->AsString(i).c_str());
      }
      if (first.empty()) first = q->AsString(0);
    }
  });
  return first;
}

// One login's statements and file work, for the user LoginName.
void DirectLogin(const std::string& LoginName) {
  const std::string uid = Search(" where ( LOGINNAME = :p_LOGINNAME )", "p_LOGINNAME", LoginName, 1);
  if (uid.empty()) throw std::runtime_error("user not found");
  // GetUser: the record's folder, then its document.
  std::string folder;
  castra::RunIBPWorker(*gPool, Worker("IBGetFilePath", false), [&](castra::TIBPWorkerContext& w) {
    auto q = w.Statement();
    castra::PrepareRecordLookup(*q, uid, false);
    q->Execute();
    while (q->Fetch()) folder = q->AsString(0);
  });
  const castra::TUserRecordFiles files(gDataFolder, folder, uid);
  pugi::xml_document doc;
  kovel::LoadBytes(doc, files.ReadData());
  pugi::xml_node user = castra::UserOfRecord(doc);
  std::string encoded;
  if (!kovel::NVEncodeString(platform::Utf8ToCp932("pw"), encoded) ||
      encoded != user.child("Login").child("EncryptedPassword").text().get()) {
    throw std::runtime_error("incorrect password");
  }
  const std::string stamp = castra::UserStampText(castra::UserStampNow());
  // The login's time: the locking lookup, the index column, the stored
  // document with that one time changed, written beside the old one, the
  // commit, the rename.
  castra::RunIBPWorker(*gPool, Worker("IBFileLoginStamp", true), [&](castra::TIBPWorkerContext& w) {
    auto q = w.Statement();
    castra::PrepareRecordLookup(*q, uid, true);
    q->Execute();
    while (q->Fetch()) {
    }
    castra::RunLoginTimeUpdate(*w.Statement(), uid, "LastLoginTimeStamp", castra::UserStampFromText(stamp));
    pugi::xml_document stored;
    kovel::LoadBytes(stored, files.ReadData());
    castra::SetLoginTime(castra::UserOfRecord(stored), "LastLoginTimeStamp", stamp);
    files.WritePending(kovel::SaveBytes(stored));
  });
  files.PromotePending();
}

void BM_FloorLoginUser(benchmark::State& state) {
  std::vector<kovel::Lines> requests;
  for (int c = 0; c < kLoginUsers; ++c) {
    requests.push_back(UserRequest("LoginUser", {{"LoginName", "bench" + std::to_string(c)},
                                                 {"Password", "pw"},
                                                 {"ApplicationName", "bench"}}));
  }
  store_floor::MeasureFloor(
      state, Run(state, 30, 120), [&](int c, std::string& Why) { return gUser->Send(requests[c], Why); }, gUser->Exchange(),
      [](int c, std::string& Why) {
        return store_floor::DirectOutcome(Why, [c] { DirectLogin("direct" + std::to_string(c)); });
      });
}

// A search through the protocol (Request) and directly (Where with Param
// bound to Value, at most 50 rows read).
void FloorSearch(benchmark::State& state, const kovel::Lines& Request, const std::string& Where,
                 const std::string& Param, const std::string& Value) {
  store_floor::MeasureFloor(
      state, Run(state, 40, 160), [&](int, std::string& Why) { return gUser->Send(Request, Why); }, gUser->Exchange(),
      [&](int, std::string& Why) { return store_floor::DirectOutcome(Why, [&] { Search(Where, Param, Value, 50); }); });
}

void BM_FloorSearchUserNamePart(benchmark::State& state) {
  FloorSearch(state, UserRequest("SearchUser", {{"Name", "user01"}}), " where ( NAME like :p_NAME )", "p_NAME",
              "%user01%");
}

void BM_FloorSearchUserLoginExact(benchmark::State& state) {
  FloorSearch(state, UserRequest("SearchUser", {{"LoginName", "login04711"}}, {"exact_name_match=yes"}),
              " where ( LOGINNAME = :p_LOGINNAME )", "p_LOGINNAME", "login04711");
}

void BM_FloorSearchUserFirst50(benchmark::State& state) {
  FloorSearch(state, UserRequest("SearchUser", {}), "", "", "");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  store_floor::RegisterFloor("BM_FloorLoginUser", BM_FloorLoginUser);
  store_floor::RegisterFloor("BM_FloorSearchUserNamePart", BM_FloorSearchUserNamePart);
  store_floor::RegisterFloor("BM_FloorSearchUserLoginExact", BM_FloorSearchUserLoginExact);
  store_floor::RegisterFloor("BM_FloorSearchUserFirst50", BM_FloorSearchUserFirst50);
  try {
    gScratch = std::make_unique<castra_test::FirebirdScratch>();
    const std::string db = gScratch->File("USER.IB");
    if (castra_test::FirebirdScratch::DbInit(db) != 0) throw std::runtime_error("castra-dbinit failed");
    platform::fb::TFbConnection::ForcedWrites("localhost:" + db, false);
    FillIndex(db);
    gDataFolder = gScratch->File("users");
    castra_test::CastraServer::Options o;
    o.Firebird = "localhost:3050";
    o.Quiet = true;
    o.Settings["Class/User/DatabaseFile"] = db;
    o.Settings["Class/User/SessionPool"] = "10";
    o.Settings["Class/User/DataFolder"] = gDataFolder;
    // Every login opens a session that stays.
    o.Settings["Class/Session/MaxSessionCount"] = "100000000";
    gServer = std::make_unique<castra_test::CastraServer>(o);
    gServer->Start();
    if (!gServer->WaitModule("USER", "ONLINE")) throw std::runtime_error("USER did not start");
    gUser = std::make_unique<store_floor::TFloorServer>(*gServer, "USER");
    gServerPid = bench_net::ChildPid("Castra");
    for (int i = 0; i < kLoginUsers; ++i) {
      std::string n = std::to_string(i);
      for (const char* who : {"bench", "direct"}) {
        kovel::Lines r = gServer->Call(CreateRequest(std::string(who) + "UID" + n, who + n));
        if (castra_test::ReplyResult(r) != "Success") throw std::runtime_error("CreateUser failed");
      }
    }
    gPool = std::make_unique<castra::TIBPSessionPool>(10, "localhost:" + db, "BenchNVUserSvc", "");
    if (!gPool->InitPool()) throw std::runtime_error(gPool->LastErrorMessage());
  } catch (const std::exception& e) {
    std::cerr << "bench_user: " << e.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  gPool.reset();
  gUser.reset();
  gServer.reset();
  gScratch.reset();
  benchmark::Shutdown();
  return 0;
}
