// CSVIF's counter packets on the running server and the local Firebird
// server: COUNTER_GET advances the counter of its keys, COUNTER_ERASE
// removes it.
#include "support/CsvifTest.h"
#include "support/FirebirdScratch.h"

using namespace csvif_test;
using namespace castra_test;

TEST_F(CsvifServer, CounterPackets) {
  FirebirdScratch scratch;
  CastraServer::Options o;
  o.Firebird = "localhost:3050";
  o.Settings["Class/Counter/DatabaseFile"] = scratch.MakeCounterDb();
  o.Settings["Class/Counter/SessionPool"] = "3";
  o.Settings["Class/Convert/AutoOnline"] = "False";
  StartServer(o);
  ASSERT_TRUE(Server->WaitModule("COUNTER", "ONLINE"));

  // No titles: the three keys are empty.
  TCsvAnswer r = Packet("COUNTER_GET", {});
  ASSERT_EQ(r.Status(), "Success") << r.Error();
  EXPECT_EQ(r.Items.Titles(), (kovel::Lines{"ResultStatus", "ErrorMessage", "Value"}));
  EXPECT_EQ(r["Value"], "00001");
  EXPECT_EQ(Packet("COUNTER_GET", {})["Value"], "00002");
  const TCsvItems keys = Items({{"Key1", "Line A"}, {"KEY2", "日本"}});
  EXPECT_EQ(Packet("COUNTER_GET", keys)["Value"], "00001");
  EXPECT_EQ(Packet("COUNTER_GET", keys)["Value"], "00002");

  EXPECT_EQ(Packet("COUNTER_ERASE", keys).Status(), "Success");
  EXPECT_EQ(Packet("COUNTER_GET", keys)["Value"], "00001");
  EXPECT_EQ(Packet("COUNTER_GET", {})["Value"], "00003");
}
