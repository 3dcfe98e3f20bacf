// Replication between two real servers on one port number: A on 127.0.0.1
// replicates its changes to B on 127.0.0.2, each with its own databases.
// The job runner's retries and errors, refused targets, and a stop while a
// transfer waits on a destination that never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/TransferCalls.h"
#include "support/UserCalls.h"
#include "kovel/StringLists.h"
#include "support/PgScratch.h"
#include "support/TestSupport.h"

using namespace castra_test;
using namespace transfer_test;

namespace {

// A TCP peer that accepts connections and never says a word.
class SilentPeer {
 public:
  // The socket is listening before the thread starts, so a client can connect as soon as the
  // constructor returns. A negative descriptor throws before the thread exists; the destructor
  // does not run for an object whose constructor threw, so there is nothing to join.
  SilentPeer(const std::string& Address, int Port) {
    FSock = castra_test::ListenTcp(Address, Port);
    if (FSock < 0) throw std::runtime_error("silent peer cannot listen");
    FThread = std::thread([this] {
      for (;;) {
        int c = accept(FSock, nullptr, nullptr);
        // The only way out of the loop: accept fails once the destructor has shut the listening
        // socket down.
        if (c < 0) return;
        // The connection is kept open on purpose. Closing it here would give the client an end of
        // stream, and its wait for an answer would be over at once.
        FAccepted.push_back(c);
        ++FConnections;
      }
    });
  }
  ~SilentPeer() {
    // The shutdown wakes the thread blocked in accept; without it the join could wait forever. The
    // accepted sockets are closed only after the join, because until then the thread may still
    // append to FAccepted, which has no lock.
    shutdown(FSock, SHUT_RDWR);
    close(FSock);
    FThread.join();
    for (int c : FAccepted) close(c);
  }
  int Connections() const { return FConnections.load(); }

 private:
  int FSock = -1;
  std::thread FThread;
  std::vector<int> FAccepted;
  // Raised by the accepting thread while the test polls it through Connections(), hence atomic.
  // FAccepted needs no such care, as it is read only after the join.
  std::atomic<int> FConnections{0};
};

CastraServer::Options ServerA(FirebirdScratch& Scratch, int Port, const std::string& Destination) {
  CastraServer::Options o = TransferOptions(MakeDb(Scratch, "a", "TRANSFER.IB"));
  o.BindAddress = "127.0.0.1";
  o.Port = Port;
  // The Replication tests never send StartTransfer, so they rely on the server to queue and run
  // its jobs by itself under these settings.
  o.Settings["Class/Transfer/AutoTransfer"] = "True";
  o.Settings["Class/Transfer/JobExecTimerInterval"] = "1";
  o.Settings["Class/Transfer/SourceHost"] = "127.0.0.1";
  o.Settings["Class/Transfer/DestinationHost"] = Destination;
  return o;
}

// The data services on their own databases in Sub.
void WithDataServices(CastraServer::Options& o, FirebirdScratch& Scratch, const std::string& Sub) {
  // One section name serves twice: "Counter" gives the keys under Class/Counter/ and, in upper
  // case, the database file COUNTER.IB.
  for (const char* section : {"Counter", "Convert", "User"}) {
    const std::string name = kovel::XmtUpperCase(section) + ".IB";
    o.Settings[std::string("Class/") + section + "/AutoOnline"] = "True";
    o.Settings[std::string("Class/") + section + "/DatabaseFile"] = MakeDb(Scratch, Sub, name);
  }
  // Outside the loop because ALARM is given no database file here.
  o.Settings["Class/Alarm/AutoOnline"] = "True";
}

class Replication : public ::testing::Test {
 protected:
  void SetUp() override {
    const int port = ServerTcpPort();
    CastraServer::Options a = ServerA(scratch_, port, "127.0.0.2");
    WithDataServices(a, scratch_, "a");
    CastraServer::Options b = TransferOptions(MakeDb(scratch_, "b", "TRANSFER.IB"));
    // TRANSFER does not come online by itself on B, which is why SetUp waits for that module on A
    // alone. B only receives.
    b.Settings["Class/Transfer/AutoOnline"] = "False";
    b.BindAddress = "127.0.0.2";
    b.Port = port;
    // The configuration and master files arrive as file uploads.
    b.Settings["ServiceMain/AllowFileUpload"] = "True";
    WithDataServices(b, scratch_, "b");
    a_ = std::make_unique<CastraServer>(a);
    b_ = std::make_unique<CastraServer>(b);
    // Both servers are started before either is waited for, so their start-up times overlap
    // instead of adding up.
    a_->Start();
    b_->Start();
    for (CastraServer* s : {a_.get(), b_.get()}) {
      // Two servers open five databases each at once: their module
      // monitors' first passes end (LAST online) before the modules are
      // looked at, however long a loaded machine makes them.
      ASSERT_TRUE(s->WaitSettled(std::chrono::seconds(120))) << s->StderrText();
      for (const char* m : {"COUNTER", "USER", "CONVERT", "CONFIG", "MASTERS", "ALARM"}) {
        ASSERT_TRUE(s->WaitModule(m, "ONLINE")) << m << s->StderrText();
      }
    }
    ASSERT_TRUE(a_->WaitModule("TRANSFER", "ONLINE"));
  }

  // True once A has submitted and transferred everything: nothing cached,
  // nothing waiting, no run in progress.
  bool Drained() {
    // The status is fetched once and tested first; the queue is fetched only when the cache is
    // empty and both run flags are off.
    kovel::Lines st = a_->Call(TransferRequest("ShowTransferStatus"));
    if (DocText(st, "Document/JobCache/RequestJobCacheCount") != "0") return false;
    if (DocText(st, "Document/TransferStatusFlag/JobRunningFlag") != "False") return false;
    if (DocText(st, "Document/TransferStatusFlag/JobRunningSwitch") != "False") return false;
    // Only READY and RETRY hold the drain back. A job in ERROR counts as finished, so the wait
    // ends early and ExpectAllTransferred names the job instead of running into its timeout.
    for (const std::string& j : Queue(*a_)) {
      if (j.find("|READY|") != std::string::npos || j.find("|RETRY|") != std::string::npos) return false;
    }
    return true;
  }
  // Waits for the queue to drain and expects every job COMPLETE.
  void ExpectAllTransferred() {
    ASSERT_TRUE(WaitUntil([&] { return Drained(); }, std::chrono::seconds(60)));
    // A queue row reads class|UID|action|state|tries, so this asks for success at the first try: a
    // job that failed once and then went through is reported as well.
    for (const std::string& j : Queue(*a_)) EXPECT_NE(j.find("|COMPLETE|1"), std::string::npos) << j;
  }

  // Declared before the servers so that it is destroyed after them: members go in reverse order,
  // and both processes have their databases here.
  FirebirdScratch scratch_;
  std::unique_ptr<CastraServer> a_, b_;
};

TEST_F(Replication, ChangesOnAReachB) {
  // COUNTER: both counters and every numbering counter.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ReplyResult(a_->Call("COUNTER", "IncCounter")), "Success");
  // The step of 7 against three single increments leaves the two counters at 7 and 3, so a copy
  // that swapped them would show on B.
  ASSERT_EQ(ReplyResult(a_->Call("COUNTER", "IncCounter2", {{"Step", "7"}})), "Success");
  // Sixty different keys, k0 to k59, give sixty numbering counters, more than the 50 that a copy
  // limited to a first batch would carry over.
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(ReplyResult(a_->Call("COUNTER", "GetCounterValue", {{"Key1", "k" + std::to_string(i)}})), "Success");
  }
  // CONFIG, MASTERS, USER, CONVERT.
  ASSERT_EQ(ReplyResult(a_->Call(WriteConfigRequest("station1", "Viewer", "A&B"))), "Success");
  // station2 serves the delete part further down, where B loses its copy before A does.
  ASSERT_EQ(ReplyResult(a_->Call(WriteConfigRequest("station2", "Viewer", "2"))), "Success");
  // BuildCmdSkel2 yields the request as lines, so the item is added by parsing them, appending
  // Document/Item and turning the tree back into lines.
  kovel::Lines item = [] {
    kovel::Lines req;
    kovel::BuildCmdSkel2("MASTERS", "AddMasterItem", req, {});
    kovel::AddRequestNode("MasterName", "Sample", req);
    pugi::xml_document d;
    kovel::LoadLines(d, req);
    pugi::xml_node it = d.document_element().append_child("Document").append_child("Item");
    it.append_child("Entry1").text().set("replicated");
    return kovel::SaveLines(d);
  }();
  ASSERT_EQ(ReplyResult(a_->Call(item)), "Success");
  kovel::Lines user = a_->Call(user_test::Request("CreateUser", {}, {}, user_test::UserDoc("U1", "tanaka")));
  ASSERT_EQ(ReplyResult(user), "Success") << ReplyNode(user, "ErrorText");
  kovel::Lines post = [] {
    kovel::Lines req;
    kovel::BuildCmdSkel2("CONVERT", "UpdatePostCode", req, {});
    pugi::xml_document d;
    kovel::LoadLines(d, req);
    pugi::xml_node pc = d.document_element().append_child("Document").append_child("PostCode");
    for (const auto& [k, v] : Fields{{"UID", "P1"}, {"LocalCode", "13101"}, {"PostCode5", "100"},
                                     {"PostCode7", "1000001"}, {"PrefectureName", "東京都"},
                                     {"CityName", "千代田区"}, {"TownName", "千代田"}}) {
      pc.append_child(k.c_str()).text().set(v.c_str());
    }
    return kovel::SaveLines(d);
  }();
  // The streamed text is evaluated only when the check fails, so UpdatePostCode is sent a second
  // time only then, to get at its error text.
  ASSERT_EQ(ReplyResult(a_->Call(post)), "Success") << ReplyNode(a_->Call(post), "ErrorText");
  // Replication runs behind the replies A has already given, so B may be read only after the queue
  // has drained.
  ExpectAllTransferred();

  EXPECT_EQ(ReplyNode(b_->Call("COUNTER", "GetCounter"), "Counter"), "3");
  EXPECT_EQ(ReplyNode(b_->Call("COUNTER", "GetCounter2"), "Counter"), "7");
  kovel::Lines dump = b_->Call("COUNTER", "SelectRecords", {}, {"maxlist=1000"});
  pugi::xml_document dd;
  kovel::LoadLines(dd, dump);
  EXPECT_EQ(std::distance(kovel::FindPath(dd, "List/Records").children("Item").begin(),
                          kovel::FindPath(dd, "List/Records").children("Item").end()),
            60) << "every numbering counter, not only the first 50";
  // The ampersand must survive being escaped and parsed at each step of the way: B has to give
  // back "A&B" and not an escaped form.
  EXPECT_EQ(DocText(b_->Call("CONFIG", "ReadConfig", {{"Application", "Viewer"}, {"ConfigIndex", "station1"}}),
                    "Document/Viewer/Value"),
            "A&B");
  kovel::Lines master = b_->Call("MASTERS", "GetMaster", {{"MasterName", "Sample"}});
  pugi::xml_document md;
  kovel::LoadLines(md, master);
  // The added item is expected as the last child of the list, so entries that stand before it do
  // not matter.
  EXPECT_EQ(std::string(kovel::FindPath(md, "Document/Master/List").last_child().child_value("Entry1")), "replicated");
  EXPECT_EQ(DocText(b_->Call(user_test::Request("GetUser", {{"UID", "U1"}})), "Document/User/Login/LoginName"),
            "tanaka");
  EXPECT_EQ(DocText(b_->Call("CONVERT", "GetPostCode", {{"UID", "P1"}}), "Document/PostCode/CityName"), "千代田区");

  // Deletes follow; a delete of what B no longer holds succeeds unsent.
  ASSERT_EQ(ReplyResult(a_->Call("CONFIG", "DeleteConfig", {{"ConfigIndex", "station1"}})), "Success");
  ASSERT_EQ(ReplyResult(a_->Call(user_test::Request("DeleteUser", {{"UID", "U1"}}))), "Success");
  ASSERT_EQ(ReplyResult(a_->Call("CONVERT", "DeletePostCode", {{"UID", "P1"}})), "Success");
  // B drops station2 on its own before A deletes it, so A's DELETE job finds nothing at the
  // destination. ExpectAllTransferred still wants that job COMPLETE at its first try.
  ASSERT_EQ(ReplyResult(b_->Call("CONFIG", "DeleteConfig", {{"ConfigIndex", "station2"}})), "Success");
  ASSERT_EQ(ReplyResult(a_->Call("CONFIG", "DeleteConfig", {{"ConfigIndex", "station2"}})), "Success");
  ExpectAllTransferred();
  EXPECT_EQ(ReplyResult(b_->Call("CONFIG", "ReadConfig", {{"Application", "Viewer"}, {"ConfigIndex", "station1"}})),
            "Fail");
  EXPECT_EQ(ReplyResult(b_->Call(user_test::Request("GetUser", {{"UID", "U1"}}))), "Fail");
  EXPECT_EQ(ReplyResult(b_->Call("CONVERT", "GetPostCode", {{"UID", "P1"}})), "Fail");
  EXPECT_FALSE(a_->Log().Contains("transfer failed"));
}

TEST_F(Replication, AlarmDeviceListIsCopiedAndTheModuleRestarted) {
  kovel::Lines list = a_->Call("ALARM", "GetAlarmDeviceList", {}, {"with_cache=no"});
  ASSERT_EQ(ReplyResult(list), "Success");
  pugi::xml_document d;
  kovel::LoadLines(d, list);
  pugi::xml_node doc = kovel::FindPath(d, "Document");
  doc.child("AlarmDeviceList").child("Item").child("Name").text().set("Replicated ALARM");
  kovel::Lines req;
  kovel::BuildCmdSkel2("ALARM", "ReplaceAlarmDeviceList", req, {"delete_cache=yes"});
  pugi::xml_document r;
  kovel::LoadLines(r, req);
  // A pugixml node belongs to its document, so the edited tree is copied into the request. Apart
  // from the one changed name, the list goes back just as it was read.
  r.document_element().append_copy(doc);
  ASSERT_EQ(ReplyResult(a_->Call(kovel::SaveLines(r))), "Success");
  ExpectAllTransferred();
  // The shutdown line shows that the copy made B restart the module. The list is read only after
  // it, so the answer cannot date from before the replacement.
  EXPECT_TRUE(b_->Log().WaitFor("ALARM shutdown."));
  EXPECT_EQ(DocText(b_->Call("ALARM", "GetAlarmDeviceList", {}, {"with_cache=no"}),
                    "Document/AlarmDeviceList/Item/Name"),
            "Replicated ALARM");
  EXPECT_EQ(b_->Call("BASIC", "GetServerInfo").empty(), false);
}

TEST(ReplicationOracle, BothCountersAreCopied) {
  FirebirdScratch scratch;
  PgScratch dbA, dbB;
  const int port = ServerTcpPort();
  CastraServer::Options a = ServerA(scratch, port, "127.0.0.2");
  CastraServer::Options b = TransferOptions(MakeDb(scratch, "b", "TRANSFER.IB"));
  b.Settings["Class/Transfer/AutoOnline"] = "False";
  b.BindAddress = "127.0.0.2";
  b.Port = port;
  // The pairs hold pointers, so the settings land in a and b themselves. Only keys that begin with
  // Class/Oracle/ are taken over; the rest of ServerSettings() must not override the transfer
  // options built above.
  for (auto [o, db] : {std::pair{&a, &dbA}, std::pair{&b, &dbB}}) {
    for (const auto& [k, v] : db->ServerSettings()) {
      if (k.rfind("Class/Oracle/", 0) == 0) o->Settings[k] = v;
    }
  }
  CastraServer sa(a), sb(b);
  sa.Start();
  sb.Start();
  ASSERT_TRUE(sa.WaitModule("ORACLE", "ONLINE") && sb.WaitModule("ORACLE", "ONLINE"));
  ASSERT_TRUE(sa.WaitModule("TRANSFER", "ONLINE"));
  ASSERT_EQ(ReplyResult(sa.Call("ORACLE", "LoadRecords", {{"Counter1", "5"}, {"Counter2", "9"}})), "Success");
  // Never made by the hook, but taken from any client.
  ASSERT_EQ(ReplyResult(sa.Call(CacheRequest({{"ORACLE"}}, true))), "Success");
  // The whole queue is compared, which also shows that LoadRecords left no job of its own: the
  // single row is the one cached by request.
  ASSERT_TRUE(WaitUntil([&] { return Queue(sa) == std::vector<std::string>{"ORACLE||UPDATE|COMPLETE|1"}; }));
  EXPECT_EQ(ReplyNode(sb.Call("ORACLE", "OraGetCounter"), "Counter"), "5");
  EXPECT_EQ(ReplyNode(sb.Call("ORACLE", "OraGetCounter2"), "Counter"), "9");
}

// A alone, replicating to a destination that is not there.
class ReplicationFailures : public ::testing::Test {
 protected:
  // Not SetUp, because each test names its own destination.
  void Start(const std::string& Destination) {
    port_ = ServerTcpPort();
    CastraServer::Options o = ServerA(scratch_, port_, Destination);
    o.Settings["Class/Counter/AutoOnline"] = "True";
    o.Settings["Class/Counter/DatabaseFile"] = MakeDb(scratch_, "a", "COUNTER.IB");
    // The server's temporary files, to see that none is left behind.
    std::filesystem::create_directories(tmp_.Path() + "/tmp");
    o.Environment["TMPDIR"] = tmp_.Path() + "/tmp";
    a_ = std::make_unique<CastraServer>(o);
    a_->Start();
    ASSERT_TRUE(a_->WaitModule("TRANSFER", "ONLINE"));
    ASSERT_TRUE(a_->WaitModule("COUNTER", "ONLINE"));
  }
  bool TempFilesLeft() { return !std::filesystem::is_empty(tmp_.Path() + "/tmp"); }
  // Starts one run and waits for its end.
  void Run() {
    // The log keeps the lines of earlier runs, so the end of this run is seen as a rise in the
    // count. On the second run the count starts at 1 and the wait ends at 2. It must be taken
    // before StartTransfer, or a quick run could end unnoticed.
    const std::size_t before = Count("TransferJobMain: transfer job completed.");
    ASSERT_EQ(ReplyResult(a_->Call(TransferRequest("StartTransfer"))), "Success");
    ASSERT_TRUE(WaitUntil([&] { return Count("TransferJobMain: transfer job completed.") > before; }));
  }
  std::size_t Count(const std::string& Needle) {
    std::size_t n = 0;
    // The comparison adds 0 or 1, so lines are counted, not occurrences within a line.
    for (const auto& l : a_->Log().Lines()) n += l.find(Needle) != std::string::npos;
    return n;
  }

  FirebirdScratch scratch_;
  TempDir tmp_;
  std::unique_ptr<CastraServer> a_;
  int port_ = 0;
};

TEST_F(ReplicationFailures, RetriesTurnIntoErrorsAndParameterErrorsAreNotRetried) {
  Start("127.0.0.3");
  // An entry is class, UID and action; a missing UID stays empty and a missing action becomes
  // UPDATE, so {"COUNTER"} is queued as COUNTER||UPDATE.
  ASSERT_EQ(ReplyResult(a_->Call(CacheRequest(
                {{"COUNTER"}, {"NOPE"}, {"CONFIG", "../etc/x"}, {"CONFIG", "a\\b", "DELETE"}, {"USER"},
                 {"CONFIG", "c1"}, {"MASTERS"}}))),
            "Success");
  Run();
  // Jobs with bad parameters go to ERROR at once, while those that fail at the destination go to
  // RETRY. USER needs a UID and is an error without one; COUNTER and MASTERS have none either, yet
  // are retried.
  EXPECT_EQ(Queue(*a_), (std::vector<std::string>{"COUNTER||UPDATE|RETRY|1", "NOPE||UPDATE|ERROR|1",
                                                  "CONFIG|../etc/x|UPDATE|ERROR|1", "CONFIG|a\\b|DELETE|ERROR|1",
                                                  "USER||UPDATE|ERROR|1", "CONFIG|c1|UPDATE|RETRY|1",
                                                  "MASTERS||UPDATE|RETRY|1"}));
  // The copies through files failed with their temporary files removed.
  EXPECT_TRUE(a_->Log().Contains("TransferDocument:*EXCEPTION* GetConfigStorePath (destination) failed"));
  EXPECT_TRUE(a_->Log().Contains("TransferDocument:*EXCEPTION* GetMasterFileName (destination) failed"));
  EXPECT_FALSE(TempFilesLeft());
  EXPECT_TRUE(a_->Log().Contains("TransferDocument:*EXCEPTION* parameter error, TargetClass: NOPE unknown"));
  EXPECT_TRUE(a_->Log().Contains("TransferDocument:*EXCEPTION* parameter error, TargetUID is null"));
  EXPECT_TRUE(a_->Log().Contains("TransferDocument:*EXCEPTION* LoadRecords failed"));
  // The COUNTER job goes from RETRY with 1 try to RETRY with 2, and the third failure turns it
  // into ERROR with 3.
  Run();
  EXPECT_EQ(Queue(*a_)[0], "COUNTER||UPDATE|RETRY|2");
  Run();
  EXPECT_EQ(Queue(*a_)[0], "COUNTER||UPDATE|ERROR|3");
  EXPECT_TRUE(a_->Log().Contains("TransferJobMain: retry-over records selected."));

  // Errors go back to READY on request.
  ASSERT_EQ(ReplyResult(a_->Call(TransferRequest("ErrorRecordsReset", {{"TargetClass", "COUNTER"}}))), "Success");
  // The reset clears the tries too, from 3 back to 0, so the job has its full number of attempts
  // again.
  EXPECT_EQ(Queue(*a_)[0], "COUNTER||UPDATE|READY|0");
}

TEST_F(ReplicationFailures, ADestinationThatIsThisServerIsRefused) {
  Start("127.0.0.2");
  struct Case {
    std::string source, destination, error;
  };
  const Case cases[] = {
      {"127.0.0.1", "", "parameter error, DestinationHost is null"},
      {"", "127.0.0.2", "parameter error, SourceHost is null"},
      {"127.0.0.1", "localhost", "parameter error, DestinationHost: localhost is this server"},
      {"127.0.0.1", "127.0.0.1", "parameter error, DestinationHost: 127.0.0.1 is this server"},
      {"127.0.0.5", "127.0.0.5", "parameter error, DestinationHost: 127.0.0.5 is this server"},
  };
  for (const Case& c : cases) {
    kovel::Lines r = a_->Call(TransferRequest(
        "TransferDocument",
        {{"TargetClass", "COUNTER"}, {"SourceHost", c.source}, {"DestinationHost", c.destination}}));
    EXPECT_EQ(Outcome(r), "Fail|" + c.error + "|ERR01001") << c.destination;
  }
  EXPECT_EQ(Outcome(a_->Call(TransferRequest("TransferDocument", {{"SourceHost", "a"}, {"DestinationHost", "b"}}))),
            "Fail|parameter error, TargetClass is null|ERR01001");
}

TEST_F(ReplicationFailures, AStopEndsATransferWaitingOnASilentDestination) {
  // The server and the peer share one port number, as servers do.
  port_ = ServerTcpPort();
  // The peer listens before the server starts, so the first connection is accepted and not
  // refused. It needs the port number beforehand, which is why this test sets the server up by
  // hand: Start() would pick a port itself.
  SilentPeer peer("127.0.0.3", port_);
  CastraServer::Options o = ServerA(scratch_, port_, "127.0.0.3");
  o.Settings["Class/Counter/AutoOnline"] = "True";
  o.Settings["Class/Counter/DatabaseFile"] = MakeDb(scratch_, "a", "COUNTER.IB");
  a_ = std::make_unique<CastraServer>(o);
  a_->Start();
  ASSERT_TRUE(a_->WaitModule("COUNTER", "ONLINE"));
  ASSERT_TRUE(a_->WaitModule("TRANSFER", "ONLINE"));
  ASSERT_EQ(ReplyResult(a_->Call("COUNTER", "IncCounter")), "Success");
  // The stop must come only after the transfer has connected; before that there would be no
  // waiting job to abort.
  ASSERT_TRUE(WaitUntil([&] { return peer.Connections() > 0; })) << a_->StderrText();

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(a_->Stop(), 0);
  // Far below the client's answer wait (60 s for the first answer).
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_TRUE(a_->Log().Contains("transfer job is now running, abort request submitted."));
  EXPECT_TRUE(a_->Log().Contains("TransferJobMain: transfer job was stopped, normal end."));

  // The job is still queued for the next run.
  a_->Start();
  ASSERT_TRUE(a_->WaitModule("TRANSFER", "ONLINE"));
  std::vector<std::string> q = Queue(*a_);
  ASSERT_EQ(q.size(), 1u);
  // Only class and action are compared. The server is running again, so the state and the number
  // of tries may already have moved on.
  EXPECT_EQ(q[0].rfind("COUNTER||UPDATE|", 0), 0u) << q[0];
}

}  // namespace
