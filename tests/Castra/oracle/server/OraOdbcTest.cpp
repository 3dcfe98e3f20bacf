// ORACLE through its site backend, ODBC, with PostgreSQL's ODBC driver
// (odbc-postgresql) standing in for Oracle's: the counters, a delayed
// increment and the restore run the same statements through unixODBC as
// at a site. The statements of the counters are the same in both SQLs, so
// no word of Oracle's reaches PostgreSQL here.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/CastraServer.h"
#include "support/PgScratch.h"

using namespace castra_test;

namespace {

// PostgreSQL's ODBC driver (odbc-postgresql), or "" when it is missing.
std::string OdbcDriver() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", "/usr/lib/odbc/psqlodbcw.so"}) {
    if (std::ifstream(p).good()) return p;
  }
  return "";
}

TEST(OracleOdbc, CountersAndDelayedTransactionsWorkThroughTheOdbcBackend) {
  const std::string driver = OdbcDriver();
  if (driver.empty()) GTEST_SKIP() << "odbc-postgresql is not installed (scripts/install-deps.sh)";
  PgScratch db;
  // The driver registered for this test alone, its communication log off.
  TempDir ini;
  std::ofstream(ini.Path() + "/odbcinst.ini") << "[Castra Test PostgreSQL]\nDriver=" << driver
                                              << "\nCommLog=0\nDebug=0\n";
  CastraServer::Options o;
  o.Environment["ODBCSYSINI"] = ini.Path();
  o.Settings = db.ServerSettings();
  o.Settings["Class/Oracle/Backend"] = "odbc";
  // The driver and where it finds the database; DBQ (ServerName) is
  // Oracle's attribute, which this driver passes over.
  o.Settings["Class/Oracle/ConnectString"] = "DRIVER={Castra Test PostgreSQL};Servername=" + PgScratch::Host() +
                                             ";Port=" + PgScratch::Port() + ";Database=" + db.Name();
  o.Settings["Class/Oracle/ServerName"] = "unused:1521/orcl";
  o.Settings["Class/Oracle/Password"] = PgScratch::Password();
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.WaitModule("ORACLE", "ONLINE"));

  auto call = [&](const std::string& command, const std::vector<std::pair<std::string, std::string>>& e = {},
                  const std::vector<std::string>& a = {}) { return s.Call("ORACLE", command, e, a); };
  ASSERT_EQ(ReplyResult(call("LoadRecords", {{"Counter1", "41"}, {"Counter2", "7"}})), "Success");
  kovel::Lines inc = call("OraIncCounter");
  ASSERT_EQ(ReplyResult(inc), "Success") << ReplyNode(inc, "ErrorText");
  EXPECT_EQ(db.Value("select str1 from counter"), ">>テスト[0000000042]試験<<");

  kovel::Lines held = call("OraDecCounter2", {{"Step", "2"}}, {"transaction=delay"});
  ASSERT_EQ(ReplyResult(held), "Success") << ReplyNode(held, "ErrorText");
  EXPECT_EQ(ReplyNode(call("OraGetCounter2"), "Counter"), "7");
  EXPECT_EQ(ReplyResult(call("OraIncCounter2")), "Fail");  // the row is held
  ASSERT_EQ(ReplyResult(call("DelayCommit", {{"UsedDB", ReplyNode(held, "UsedDB")}})), "Success");

  kovel::Lines dump = call("SelectRecords");
  EXPECT_EQ(ReplyNode(dump, "Counter1"), "42");
  EXPECT_EQ(ReplyNode(dump, "Counter2"), "5");
  EXPECT_FALSE(s.Log().Contains("PWD="));
}

}  // namespace
