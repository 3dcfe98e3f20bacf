// TRANSFER on one real server: the job queue in TRANSFER.IB and its
// commands, the job cache and its submission (nothing lost when the queue
// cannot be written, nothing lost at a stop), the change journal, and the
// post-command hook that turns data-changing requests into targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "support/DelayFinishCases.h"
#include "support/FieldWidths.h"
#include "support/Simultaneous.h"
#include "support/TransferCalls.h"

using namespace castra_test;
using namespace transfer_test;

namespace {

// Each test runs against its own server and its own scratch database. Call sends one request to
// TRANSFER, while Put, Stored and Cache turn replies into short bar-separated strings, so that a
// whole row or cache entry is compared at once. A test that needs other settings calls Start
// again, which replaces the server SetUp started.
class TransferQueue : public ::testing::Test {
 protected:
  void SetUp() override { Start(TransferOptions(MakeDb(scratch_, "a", "TRANSFER.IB"))); }

  // The new server object is built before the assignment destroys the old one, so a second Start
  // in a test takes options with a database made under another name. The ASSERT below returns only
  // from Start: a calling test goes on after it, whereas a failure inside SetUp keeps the test
  // body from running.
  void Start(CastraServer::Options Options) {
    server_ = std::make_unique<CastraServer>(std::move(Options));
    server_->Start();
    // Requests are sent only once the module reports ONLINE; the server's error output is printed
    // if it does not.
    ASSERT_TRUE(server_->WaitModule("TRANSFER", "ONLINE")) << server_->StderrText();
  }

  // Returns the raw reply and checks nothing, so that refusals can be tested through the same path
  // as successes.
  kovel::Lines Call(const std::string& Command, const Fields& Elements = {},
                    const std::vector<std::string>& Attrs = {}, const Fields& Target = {}) {
    return server_->Call(TransferRequest(Command, Elements, Attrs, Target));
  }
  // Writes a job and returns its uid.
  std::string Put(const Fields& Target) {
    kovel::Lines r = Call("UpdateJob", {}, {}, Target);
    // EXPECT is used because ASSERT macros cannot stand in a function that returns a value. After
    // a failure the test goes on with whatever UID the reply holds.
    EXPECT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
    return ReplyNode(r, "UID");
  }
  // Reads a job back through GetJob as seven fields, each followed by a bar, so the text ends in
  // "|". A refusal comes back as its error text in parentheses, which lets a test compare a
  // missing row in the same way, as in "(record not found or db-error)".
  std::string Stored(const std::string& UID) {
    kovel::Lines r = Call("GetJob", {{"UID", UID}});
    if (ReplyResult(r) != "Success") return "(" + ReplyNode(r, "ErrorText") + ")";
    std::string out;
    for (const char* f : {"TargetClass", "TargetUID", "SyncMode", "RequestTimeStamp", "TransferStatus", "RetryCount",
                          "OrderNumber"}) {
      out += DocText(r, std::string("Document/Target/") + f) + "|";
    }
    return out;
  }
  // The cache as "class|uid|mode" lines, and whether the reply was cut.
  std::vector<std::string> Cache(const std::vector<std::string>& Attrs = {"cache_contents=yes", "maxlist=1000"},
                                 std::string* BreakList = nullptr) {
    // Asking for the status does not empty the cache, so tests may look at it between requests.
    // The default maxlist=1000 is far above what these tests cache; a caller that passes its own
    // attributes must include cache_contents=yes to get any records.
    kovel::Lines r = Call("ShowTransferStatus", {}, Attrs);
    EXPECT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
    if (BreakList != nullptr) *BreakList = ReplyNode(r, "BreakList");
    pugi::xml_document d;
    kovel::LoadLines(d, r);
    std::vector<std::string> out;
    for (pugi::xml_node t : kovel::FindPath(d, "Document/JobCache/Records").children("Target")) {
      // A target without a uid keeps its empty place, as in "COUNTER||UPDATE".
      out.push_back(std::string(t.child_value("TargetClass")) + "|" + t.child_value("TargetUID") + "|" +
                    t.child_value("SyncMode"));
    }
    return out;
  }

  // Members are destroyed in reverse order, so the server goes before the scratch databases it has
  // open. Keep scratch_ declared first.
  FirebirdScratch scratch_;
  std::unique_ptr<CastraServer> server_;
};

TEST_F(TransferQueue, UpdateJobInsertsReplacesAndLeavesTheRowOnFailure) {
  // With an empty uid the service makes one up and returns it, which Put hands on.
  const std::string uid = Put(Job("", "USER", "U1", "UPDATE", "READY", "0", "5"));
  // rfind with start position 0 matches only at the beginning, so this is a test for the prefix.
  ASSERT_EQ(uid.rfind("JOB", 0), 0u) << uid;
  EXPECT_EQ(uid.size(), 3u + 17 + 5);
  EXPECT_TRUE(server_->Log().WaitFor("UpdateDocument:New UID = " + uid));
  // Job was given no time stamp here; the helper's default is 2024/05/06 07:08:09, and many
  // expected strings below rely on it.
  EXPECT_EQ(Stored(uid), "USER|U1|UPDATE|2024/05/06 07:08:09|READY|0|5|");

  // The same uid replaces the row.
  EXPECT_EQ(Put(Job(uid, "USER", "U1", "DELETE", "RETRY", "2", "6", "2024/05/07 00:00:00")), uid);
  // All the changed fields arrive together: mode, time stamp, status, retry count and order
  // number. A replacement that kept any old value would show here.
  EXPECT_EQ(Stored(uid), "USER|U1|DELETE|2024/05/07 00:00:00|RETRY|2|6|");
  EXPECT_TRUE(server_->Log().WaitFor("IBFileUpdate: existing record found, uid = " + uid +
                                     " OldRequestTimeStamp = 2024/05/06 07:08:09"));

  // A job that does not write leaves the row as it was (one transaction).
  struct Case {
    Fields target;
    std::string error;
  };
  // Each case spoils a single field of an otherwise valid job and reuses the stored uid, so a
  // partial write would damage a row that can be checked. An empty TargetUID or TransferStatus is
  // not listed, because other tests here write jobs with them and succeed.
  const Case cases[] = {
      {Job(uid, "", "U1", "UPDATE", "READY", "0", "1"), "TargetClass is null"},
      {Job(uid, "USER", "U1", "", "READY", "0", "1"), "SyncMode is null"},
      {Job(uid, "USER", "U1", "UPDATE", "READY", "", "1"), "RetryCount is null"},
      {Job(uid, "USER", "U1", "UPDATE", "READY", "0", ""), "OrderNumber is null"},
      {Job(uid, "USER", "U1", "UPDATE", "READY", "0", "1", ""), "RequestTimeStamp is null"},
      {Job(uid, "USER", "U1", "UPDATE", "READY", "x", "1"), "'x' is not a valid integer value"},
      {Job(uid, "USER", "U1", "UPDATE", "READY", "0", "1", "yesterday"), "'yesterday' is not a valid date and time"},
  };
  for (const Case& c : cases) {
    kovel::Lines r = Call("UpdateJob", {}, {}, c.target);
    // Outcome gives result, error text and error code. The closing bar is an empty code: these
    // UpdateJob refusals carry none, while the GetJob refusal at the end of this test carries
    // ERR01001.
    EXPECT_EQ(Outcome(r), "Fail|" + c.error + "|") << c.error;
    // The row must still be the DELETE/RETRY one after each refusal, not only after the last, so
    // the failing case is named.
    EXPECT_EQ(Stored(uid), "USER|U1|DELETE|2024/05/07 00:00:00|RETRY|2|6|") << c.error;
  }
  EXPECT_TRUE(server_->Log().WaitFor("UpdateDocument:*EXCEPTION* RetryCount is null"));
  EXPECT_TRUE(server_->Log().WaitFor("IBFileUpdate: transaction rollback completed."));

  // no_log: neither the new uid nor the replaced row is logged.
  kovel::Lines quiet = Call("UpdateJob", {}, {"no_log=yes"}, Job("", "COUNTER", "", "UPDATE", "READY", "0", "7"));
  ASSERT_EQ(ReplyResult(quiet), "Success");
  EXPECT_FALSE(server_->Log().Contains("New UID = " + ReplyNode(quiet, "UID")));
  EXPECT_EQ(Stored("JOB00000000000000000000"), "(record not found or db-error)");
  EXPECT_EQ(Outcome(Call("GetJob")), "Fail|UID parameter error|ERR01001");
}

TEST_F(TransferQueue, DeleteSearchAndStatusRules) {
  // An empty queue answers 0 rather than failing, so numbering can start from it.
  EXPECT_EQ(ReplyNode(Call("GetMaxOrderNumber"), "ResultValue"), "0");
  // The order numbers 3, 1, 2, 4 differ from the order of writing, so a sorted search must give b,
  // c, a, d and cannot pass by returning rows as they were inserted. The retry counts 3, 2, 5, 4
  // serve the limit tests below.
  const std::string a = Put(Job("", "USER", "U1", "UPDATE", "READY", "3", "3"));
  const std::string b = Put(Job("", "USER", "U2", "UPDATE", "RETRY", "2", "1"));
  const std::string c = Put(Job("", "CONFIG", "C1", "DELETE", "COMPLETE", "5", "2"));
  const std::string d = Put(Job("", "CONFIG", "C2", "UPDATE", "ERROR", "4", "4"));
  EXPECT_EQ(ReplyNode(Call("GetMaxOrderNumber"), "ResultValue"), "4");

  // Searches: the conditions, the order, the limit.
  EXPECT_EQ(Records(Call("SearchJob", {}, {"uid_only=yes", "sort_by_ordernumber=yes"})),
            (std::vector<std::string>{b, c, a, d}));
  // Three of four matching jobs fit, so the list is cut after a and BreakList says so.
  kovel::Lines cut = Call("SearchJob", {}, {"uid_only=yes", "sort_by_ordernumber=yes", "maxlist=3"});
  EXPECT_EQ(Records(cut), (std::vector<std::string>{b, c, a}));
  EXPECT_EQ(ReplyNode(cut, "BreakList"), "True");
  // Exactly two USER jobs exist and the limit is two. BreakList must stay empty: it reports that
  // something was left out, not that the limit was reached.
  kovel::Lines exact = Call("SearchJob", {{"TargetClass", "USER"}}, {"uid_only=yes", "maxlist=2"});
  EXPECT_EQ(Records(exact).size(), 2u);
  EXPECT_EQ(ReplyNode(exact, "BreakList"), "");
  // Despite the element's name the limit itself matches: job a with count 3 is found, and only b
  // with count 2 is left out.
  EXPECT_EQ(Records(Call("SearchJob", {{"RetryCountGreaterThan", "3"}}, {"sort_by_ordernumber=yes"})),
            (std::vector<std::string>{c + "|CONFIG|C1|DELETE|COMPLETE|5|2", a + "|USER|U1|UPDATE|READY|3|3",
                                      d + "|CONFIG|C2|UPDATE|ERROR|4|4"}));
  // The request is built in a lambda called on the spot, because the or_list attribute belongs to
  // the TransferStatus element and Fields carries only names and values.
  kovel::Lines orList = server_->Call([&] {
    kovel::Lines req = TransferRequest("SearchJob", {}, {"uid_only=yes", "sort_by_ordernumber=yes"});
    // One value is bare and the other is quoted after a space; both must be understood, since the
    // search has to find READY job a and RETRY job b.
    kovel::AddRequestNode2("TransferStatus", "READY, \"RETRY\"", req, {"or_list=yes"});
    return req;
  }());
  EXPECT_EQ(Records(orList), (std::vector<std::string>{b, a}));
  // Four jobs, but two classes: each class is listed once.
  EXPECT_EQ(Records(Call("ListAllClassesInJobQueue")).size(), 2u);

  // Retry-over: counts equal to the limit count too; finished jobs stay.
  ASSERT_EQ(ReplyResult(Call("RetryOverRecordsUpdate", {{"NewTransferStatus", "ERROR"}, {"RetryCountGreaterThan", "3"}})),
            "Success");
  // Job a with count 3 turns from READY to ERROR and keeps its count. Job b with 2 is under the
  // limit, and c stays COMPLETE although its count is 5.
  EXPECT_EQ(Queue(*server_), (std::vector<std::string>{"USER|U2|UPDATE|RETRY|2", "CONFIG|C1|DELETE|COMPLETE|5",
                                                       "USER|U1|UPDATE|ERROR|3", "CONFIG|C2|UPDATE|ERROR|4"}));
  // Without a limit the request is refused; it is not taken to mean every job.
  EXPECT_EQ(Outcome(Call("RetryOverRecordsUpdate", {{"NewTransferStatus", "ERROR"}})), "Fail|parameter error|");

  // Error reset by class; a class text is a value, never SQL.
  ASSERT_EQ(ReplyResult(Call("ErrorRecordsReset", {{"TargetClass", "X' or targetclass <> 'X"}})), "Success");
  ASSERT_EQ(ReplyResult(Call("ErrorRecordsReset", {{"TargetClass", "CONFIG"}})), "Success");
  // The first reset succeeded but matched no class. Had its text become part of the SQL, the
  // condition would also have covered USER, and job a would no longer be in ERROR. Only CONFIG's
  // failed job went back to READY with count 0; the finished one keeps its 5.
  EXPECT_EQ(Queue(*server_), (std::vector<std::string>{"USER|U2|UPDATE|RETRY|2", "CONFIG|C1|DELETE|COMPLETE|5",
                                                       "USER|U1|UPDATE|ERROR|3", "CONFIG|C2|UPDATE|READY|0"}));

  // Deletes: refused without a condition, else by every condition given.
  EXPECT_EQ(Outcome(Call("DeleteJob")), "Fail|parameter error|ERR01001");
  kovel::Lines completed = Call("DeleteJob", {{"TransferStatus", "COMPLETE"}});
  ASSERT_EQ(ReplyResult(completed), "Success");
  // Only a delete that names a uid answers with one; a delete by status leaves the node empty.
  EXPECT_EQ(ReplyNode(completed, "UID"), "");
  kovel::Lines quoted = server_->Call([&] {
    kovel::Lines req = TransferRequest("DeleteJob");
    // As in the class test above, the quotes in this text must stay part of the value. The request
    // succeeds and deletes nothing.
    kovel::AddRequestNode2("TransferStatus", "RETRY') or ('1'='1", req, {"or_list=yes"});
    return req;
  }());
  ASSERT_EQ(ReplyResult(quoted), "Success");
  // Jobs a, b and d remain. Job b is in RETRY, so it would be gone if the list text had been cut
  // at its quote.
  EXPECT_EQ(Queue(*server_).size(), 3u);
  // Both conditions hold for job a alone; U2 shares the class but not the uid and has to survive.
  kovel::Lines one = Call("DeleteJob", {{"UID", a}, {"TargetClass", "USER"}});
  EXPECT_EQ(ReplyNode(one, "UID"), a);
  EXPECT_EQ(Queue(*server_), (std::vector<std::string>{"USER|U2|UPDATE|RETRY|2", "CONFIG|C2|UPDATE|READY|0"}));
  // Emptying the queue takes this explicit attribute, since a request with no condition at all was
  // refused above.
  ASSERT_EQ(ReplyResult(Call("DeleteJob", {}, {"all_records=yes"})), "Success");
  EXPECT_TRUE(Queue(*server_).empty());
}

// A text longer than its queue column is refused by its element's name and
// limit before the database sees it, logged as a refusal; a text at the
// limit, counted in characters, is stored whole.
TEST_F(TransferQueue, OverlongTextsAreRefusedByName) {
  const std::string uid = Put(Job("", "USER", "U1", "UPDATE", "READY", "0", "1"));
  // The character takes three bytes in UTF-8, so 64 of them make 192 bytes. A limit counted in
  // bytes would refuse this text, which the end of the test expects to be stored.
  const std::string kanji64 = Repeated(64, "転");
  const std::string c65(65, 'C'), s17(17, 'S');
  const std::string too64 = " is too long (at most 64 characters)", too16 = " is too long (at most 16 characters)";
  // The outcome leaves out the leading "Fail|", which the loop adds; line is the message expected
  // in TRANSFER's log.
  struct Case {
    std::string command;
    Fields elements;
    Fields target;
    std::string outcome;  // "text|code"
    std::string line;
  };
  // Texts are one character over their limits: 65, 256 or 17. The codes and log prefixes differ by
  // command: the updating commands share the UpdateDocument prefix and carry no error code,
  // whereas the deletes, searches and status requests answer ERR01001.
  const Case cases[] = {
      {"UpdateJob", {}, Job("", c65, "U1", "UPDATE", "READY", "0", "1"), "TargetClass" + too64 + "|",
       "UpdateDocument:*WARNING* refused: TargetClass" + too64},
      {"UpdateJob", {}, Job(kanji64 + "x", "USER", "U1", "UPDATE", "READY", "0", "1"), "UID" + too64 + "|",
       "UpdateDocument:*WARNING* refused: UID" + too64},
      {"UpdateJob", {}, Job(uid, "USER", std::string(256, 'u'), "UPDATE", "READY", "0", "1"),
       "TargetUID is too long (at most 255 characters)|",
       "UpdateDocument:*WARNING* refused: TargetUID is too long (at most 255 characters)"},
      {"UpdateJob", {}, Job(uid, "USER", "U1", s17, "READY", "0", "1"), "SyncMode" + too16 + "|",
       "UpdateDocument:*WARNING* refused: SyncMode" + too16},
      {"UpdateJob", {}, Job(uid, "USER", "U1", "UPDATE", s17, "0", "1"), "TransferStatus" + too16 + "|",
       "UpdateDocument:*WARNING* refused: TransferStatus" + too16},
      {"RetryOverRecordsUpdate", {{"NewTransferStatus", s17}, {"RetryCountGreaterThan", "0"}}, {},
       "NewTransferStatus" + too16 + "|", "UpdateDocument:*WARNING* refused: NewTransferStatus" + too16},
      {"ErrorRecordsReset", {{"TargetClass", c65}}, {}, "TargetClass" + too64 + "|",
       "UpdateDocument:*WARNING* refused: TargetClass" + too64},
      {"DeleteJob", {{"TargetClass", c65}}, {}, "TargetClass" + too64 + "|ERR01001",
       "DeleteDocument:*WARNING* refused: TargetClass" + too64},
      {"SearchJob", {{"TransferStatus", s17}}, {}, "TransferStatus" + too16 + "|ERR01001",
       "SelectDocument:*WARNING* refused: TransferStatus" + too16},
      {"GetJob", {{"UID", c65}}, {}, "UID" + too64 + "|ERR01001", "SelectDocument:*WARNING* refused: UID" + too64},
      {"ShowTransferStatus", {{"TargetClass", c65}}, {}, "TargetClass" + too64 + "|ERR01001",
       "ShowTransferStatus:*WARNING* refused: TargetClass" + too64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(Call(c.command, c.elements, {}, c.target)), "Fail|" + c.outcome) << c.line;
    // The line in the log names the refused element too, so both the client and the log reader
    // learn which text was too long.
    EXPECT_TRUE(server_->Log().WaitForLine("TRANSFER", c.line)) << c.line;
  }
  // A cache request with one target the queue cannot hold caches none.
  EXPECT_EQ(Outcome(server_->Call(CacheRequest({{"USER", "A"}, {c65, "B"}}))),
            "Fail|TargetClass" + too64 + "|ERR01001");
  // Target A was valid and came first, yet it is not cached either: lengths are checked for the
  // whole request before anything is added. This differs from a target without a class, which
  // leaves the earlier ones in the cache.
  EXPECT_TRUE(Cache().empty());
  // Refusals are logged as warnings. An exception line here would mean that an overlong text got
  // past the check.
  EXPECT_EQ(ExceptionLines(server_->Log(), "TRANSFER"), std::vector<std::string>{});
  // Several refused cases used this uid, and the row is still the one first written.
  EXPECT_EQ(Stored(uid), "USER|U1|UPDATE|2024/05/06 07:08:09|READY|0|1|");

  // At the limit, in kanji: stored and found whole.
  const std::string full = Put(Job(kanji64, kanji64, "U2", "UPDATE", "READY", "0", "2"));
  // The caller's own uid is returned unchanged, not shortened or replaced by a generated one.
  EXPECT_EQ(full, kanji64);
  EXPECT_EQ(Stored(full), kanji64 + "|U2|UPDATE|2024/05/06 07:08:09|READY|0|2|");
  EXPECT_EQ(Records(Call("SearchJob", {{"TargetClass", kanji64}}, {"uid_only=yes"})),
            std::vector<std::string>{kanji64});
}

TEST_F(TransferQueue, OptimizeKeepsTheNewestWaitingJobPerTarget) {
  Put(Job("", "USER", "U1", "UPDATE", "READY", "0", "5"));
  // Order number 7 beats the waiting job with 5. The ERROR job of the same target goes as well
  // once a waiting job is kept.
  const std::string newest = Put(Job("", "USER", "U1", "DELETE", "RETRY", "1", "7"));
  Put(Job("", "USER", "U1", "UPDATE", "ERROR", "3", "2"));
  // Two waiting jobs of one target with one order number: the greater uid stays.
  Put(Job("JOBB", "COUNTER", "", "UPDATE", "READY", "0", "9"));
  // JOBA is written after JOBB, so a rule that kept the latest write would keep the wrong one; the
  // tie is settled by uid alone.
  Put(Job("JOBA", "COUNTER", "", "UPDATE", "READY", "0", "9"));
  // A target with nothing waiting is left alone.
  Put(Job("", "CONFIG", "C1", "UPDATE", "ERROR", "3", "1"));
  ASSERT_EQ(ReplyResult(Call("OptimizeTransferQueue", {}, {"no_limit=yes"})), "Success");
  // The CONFIG job's uid is generated, so its expected line is read back from the queue. It comes
  // first because its order number is 1, followed by 7 and 9.
  EXPECT_EQ(Records(Call("SearchJob", {}, {"sort_by_ordernumber=yes"})),
            (std::vector<std::string>{Records(Call("SearchJob", {{"TargetClass", "CONFIG"}}))[0],
                                      newest + "|USER|U1|DELETE|RETRY|1|7", "JOBB|COUNTER||UPDATE|READY|0|9"}));
}

TEST_F(TransferQueue, DelayedWritesStayInvisibleUntilDelayCommit) {
  // The reply's UsedDB names the session that holds the open transaction. It must be kept, because
  // DelayCommit and DelayRollback finish the write by it.
  kovel::Lines held = Call("UpdateJob", {}, {"transaction=delay"}, Job("JOBD", "USER", "U1", "UPDATE", "READY", "0", "1"));
  ASSERT_EQ(ReplyResult(held), "Success") << ReplyNode(held, "ErrorText");
  // The write was reported as a success but is not committed, so a reader gets the same answer as
  // for a job that does not exist.
  EXPECT_EQ(Stored("JOBD"), "(record not found or db-error)");
  ASSERT_EQ(ReplyResult(Call("DelayCommit", {{"UsedDB", ReplyNode(held, "UsedDB")}})), "Success");
  EXPECT_EQ(Stored("JOBD"), "USER|U1|UPDATE|2024/05/06 07:08:09|READY|0|1|");

  kovel::Lines gone = Call("DeleteJob", {{"UID", "JOBD"}}, {"transaction=delay"});
  ASSERT_EQ(ReplyResult(gone), "Success");
  // Rolling back a delayed delete must bring the row back with all its fields.
  ASSERT_EQ(ReplyResult(Call("DelayRollback", {{"UsedDB", ReplyNode(gone, "UsedDB")}})), "Success");
  EXPECT_EQ(Stored("JOBD"), "USER|U1|UPDATE|2024/05/06 07:08:09|READY|0|1|");

  EXPECT_EQ(Outcome(Call("DelayCommit", {{"UsedDB", "x"}})), "Fail|Invalid session index|ERR01001");
  // Both delayed writes are finished by now, so a well-formed number that names no open one is
  // refused like the malformed "x".
  EXPECT_EQ(ReplyResult(Call("DelayRollback", {{"UsedDB", "2"}})), "Fail");
}

// A finish sent again, by its own client or after a restart, with a pool
// of one session: it names its own delayed write alone and never finishes
// another client's on that session (support/DelayFinishCases.h). The
// queue's pool has no time-out check.
TEST_F(TransferQueue, EachFinishNamesItsOwnDelayedWrite) {
  CastraServer::Options o = TransferOptions(MakeDb(scratch_, "one", "TRANSFER.IB"));
  // With one session in the pool every delayed write gets the same one, so the session alone
  // cannot tell one client's write from another's.
  o.Settings["Class/Transfer/SessionPool"] = "1";
  Start(o);
  // Clients A and B write one job; each busy client a job of its own.
  TDelayedWrites w;
  w.Service = "TRANSFER";
  w.PoolModule = "IBPSessionPool";
  w.Write = [&](const std::string& Client, const std::string& Value) {
    // One-letter clients, A and B, share the job JOBAB; a longer name such as "C1" would get its
    // own, "JOBC1", and does not compete for that row.
    const std::string uid = Client.size() == 1 ? "JOBAB" : "JOB" + Client;
    return Call("UpdateJob", {}, {"transaction=delay"}, Job(uid, "USER", Value, "UPDATE", "READY", "0", "1"));
  };
  w.Finish = [](const kovel::Lines& Written) { return Fields{{"UsedDB", ReplyNode(Written, "UsedDB")}}; };
  // The client's name is ignored because only the shared job is looked at: the value written went
  // into TargetUID, so that field tells whose write was committed.
  w.Stored = [&](const std::string&, const std::string& Value) {
    return DocText(Call("GetJob", {{"UID", "JOBAB"}}), "Document/Target/TargetUID") == Value;
  };
  ExpectEachFinishNamesItsOwnDelayedWrite(*server_, w, std::chrono::seconds(0));
}

TEST_F(TransferQueue, CacheSubmitAndChangeJournal) {
  // A caller without a journal value is told "True" and given the current one. Sending that value
  // back answers "False" until the queue changes.
  kovel::Lines first = Call("CheckChangeJournal");
  EXPECT_EQ(ReplyNode(first, "Changed"), "True");
  const std::string journal = ReplyNode(first, "ChangeJournal");
  EXPECT_NE(journal.find(",INIT,UNKNOWN"), std::string::npos) << journal;
  EXPECT_EQ(ReplyNode(Call("CheckChangeJournal", {{"ChangeJournal", journal}}), "Changed"), "False");

  // A target may leave out its uid and mode; the mode then becomes UPDATE, as the listing below
  // shows for COUNTER.
  ASSERT_EQ(ReplyResult(server_->Call(CacheRequest({{"CONFIG", "A", "DELETE"}, {"COUNTER"}}))), "Success");
  // A target without a class fails the request; those before it stay.
  EXPECT_EQ(Outcome(server_->Call(CacheRequest({{"USER", "B", "UPDATE"}, {"", "X"}, {"USER", "C"}}))),
            "Fail|target class is null|ERR01001");
  std::string breakList;
  // Three targets are cached: A, COUNTER and B from the failed request. With maxlist=2 the list
  // stops before B and BreakList is set.
  EXPECT_EQ(Cache({"cache_contents=yes", "maxlist=2"}, &breakList),
            (std::vector<std::string>{"CONFIG|A|DELETE", "COUNTER||UPDATE"}));
  EXPECT_EQ(breakList, "True");
  kovel::Lines counts = Call("ShowTransferStatus");
  // The count is 3 and not 4: target C stood after the one without a class and was never reached.
  EXPECT_EQ(DocText(counts, "Document/JobCache/RequestJobCacheCount"), "3");
  EXPECT_EQ(DocText(counts, "Document/JobCache/Records"), "");
  EXPECT_EQ(DocText(counts, "Document/TransferStatusFlag/JobRunningSwitch"), "False");

  // The queue numbers the entries in cache order, after what it holds.
  Put(Job("", "ALARM", "", "UPDATE", "ERROR", "3", "10"));
  // The highest number in the queue is 10, from the ALARM job, so the three cached targets get 11,
  // 12 and 13. An ERROR job counts for the numbering too.
  ASSERT_EQ(ReplyResult(Call("SubmitJobs")), "Success");
  EXPECT_TRUE(Cache().empty());
  EXPECT_EQ(Records(Call("SearchJob", {{"TransferStatus", "READY"}}, {"sort_by_ordernumber=yes"})).size(), 3u);
  std::vector<std::string> numbered;
  for (const auto& line : Records(Call("SearchJob", {}, {"sort_by_ordernumber=yes"}))) {
    // The generated uid before the first bar cannot be predicted and is cut off. The order number
    // at the end of the line stays, as it is what this check is about.
    numbered.push_back(line.substr(line.find('|') + 1));
  }
  EXPECT_EQ(numbered, (std::vector<std::string>{"ALARM||UPDATE|ERROR|3|10", "CONFIG|A|DELETE|READY|0|11",
                                                "COUNTER||UPDATE|READY|0|12", "USER|B|UPDATE|READY|0|13"}));
  // The value taken at the start of the test is now out of date, because the queue was written
  // since.
  kovel::Lines changed = Call("CheckChangeJournal", {{"ChangeJournal", journal}});
  EXPECT_EQ(ReplyNode(changed, "Changed"), "True");
  EXPECT_NE(ReplyNode(changed, "ChangeJournal").find(",UPDATE,tmp"), std::string::npos);
  // An empty cache submits nothing and succeeds.
  ASSERT_EQ(ReplyResult(Call("SubmitJobs")), "Success");
  // Still the ALARM job and the three submitted ones: submitted entries left the cache and are not
  // queued a second time.
  EXPECT_EQ(Queue(*server_).size(), 4u);

  // start_transfer sets the running switch; StopTransfer sets the abort flag.
  ASSERT_EQ(ReplyResult(server_->Call(CacheRequest({{"MASTERS"}}, true))), "Success");
  EXPECT_EQ(DocText(Call("ShowTransferStatus"), "Document/TransferStatusFlag/JobRunningSwitch"), "True");
  ASSERT_EQ(ReplyResult(Call("StopTransfer")), "Success");
  // One status reply is used for both flags, so they are seen at the same moment: the stop clears
  // the running switch and raises the abort flag.
  kovel::Lines stopped = Call("ShowTransferStatus");
  EXPECT_EQ(DocText(stopped, "Document/TransferStatusFlag/JobRunningSwitch"), "False");
  EXPECT_EQ(DocText(stopped, "Document/TransferStatusFlag/JobAbortFlag"), "True");
  ASSERT_EQ(ReplyResult(Call("ClearJobCache")), "Success");
  EXPECT_TRUE(Cache().empty());
}

TEST_F(TransferQueue, ASubmissionThatCannotWriteKeepsTheCache) {
  ASSERT_EQ(ReplyResult(server_->Call(CacheRequest({{"USER", "A"}, {"USER", "B", "DELETE"}}))), "Success");
  // Every session of the queue's pool is held by a delayed write.
  std::vector<std::string> held;
  // Four must be the size of the pool. With one session free SubmitJobs would succeed and the test
  // would show nothing. Each write has its own uid, so they do not block each other on a row.
  for (int i = 0; i < 4; ++i) {
    kovel::Lines r = Call("UpdateJob", {}, {"transaction=delay"}, Job("JOBH" + std::to_string(i), "X", "", "UPDATE", "", "0", "1"));
    ASSERT_EQ(ReplyResult(r), "Success");
    held.push_back(ReplyNode(r, "UsedDB"));
  }
  kovel::Lines failed = Call("SubmitJobs");
  // The submission gives up after waiting for a session, and the client is told so.
  EXPECT_EQ(Outcome(failed), "Fail|WaitForSingleObject() timeout|ERR01001");
  EXPECT_TRUE(server_->Log().WaitFor("SubmitJobs:*EXCEPTION* WaitForSingleObject() timeout"));
  // The cache goes on taking requests while the queue cannot be written.
  ASSERT_EQ(ReplyResult(server_->Call(CacheRequest({{"USER", "C"}}))), "Success");
  // Rolling back frees the sessions and also keeps the JOBH jobs out of the queue, which is
  // compared as a whole below.
  for (const auto& idx : held) ASSERT_EQ(ReplyResult(Call("DelayRollback", {{"UsedDB", idx}})), "Success");
  // The entries of the failed submission keep their place ahead of C, which came later, so the
  // queue will number them in the order they were requested.
  EXPECT_EQ(Cache(), (std::vector<std::string>{"USER|A|UPDATE", "USER|B|DELETE", "USER|C|UPDATE"}));
  ASSERT_EQ(ReplyResult(Call("SubmitJobs")), "Success");
  EXPECT_TRUE(Cache().empty());
  EXPECT_EQ(Queue(*server_), (std::vector<std::string>{"USER|A|UPDATE|READY|0", "USER|B|DELETE|READY|0",
                                                       "USER|C|UPDATE|READY|0"}));

  // What the queue could never hold does not enter the cache.
  const std::string tooLong(256, 'x');
  EXPECT_EQ(Outcome(server_->Call(CacheRequest({{"USER", tooLong}}))), "Fail|TargetUID is too long (at most 255 characters)|ERR01001");
  // 255 characters is the limit itself: it must pass both the cache's check and the write to the
  // queue.
  EXPECT_EQ(ReplyResult(server_->Call(CacheRequest({{"USER", std::string(255, 'x')}}))), "Success");
  EXPECT_EQ(ReplyResult(Call("SubmitJobs")), "Success");
}

TEST_F(TransferQueue, AFullCacheRefusesAndLogsWhatItDrops) {
  CastraServer::Options o = TransferOptions(MakeDb(scratch_, "b", "TRANSFER.IB"));
  o.Settings["Class/Transfer/JobCacheLimit"] = "2";
  Start(o);
  // The request fails as a whole, but A and B were cached before the limit was met and stay there.
  // Only C is dropped, and the log names it so that the loss can be traced.
  EXPECT_EQ(Outcome(server_->Call(CacheRequest({{"USER", "A"}, {"USER", "B"}, {"USER", "C"}}))),
            "Fail|job cache is full, limit = 2|ERR01001");
  EXPECT_TRUE(server_->Log().WaitFor(
      "RequestJobCache:*WARNING* job cache is full, limit = 2, target dropped, class = USER uid = C"));
  EXPECT_EQ(Cache(), (std::vector<std::string>{"USER|A|UPDATE", "USER|B|UPDATE"}));
  // Submitting makes room again.
  ASSERT_EQ(ReplyResult(Call("SubmitJobs")), "Success");
  EXPECT_EQ(ReplyResult(server_->Call(CacheRequest({{"USER", "C"}}))), "Success");
}

// Many clients write one job at once: writes that meet each other are
// tried again, each answers "Success" or, when its retries ran out on a
// busy machine, the service's own refusal, and the stored job is whole,
// one of those sent. A write beside a delayed one of the same job is
// refused by the service once its retries are spent.
TEST_F(TransferQueue, SimultaneousWritesOfOneJobAnswerInTheServicesWords) {
  // The stored form of each job that will be sent. Target and order number carry the same number,
  // so a row mixed from two writes, such as U3 with order 4, matches none of them.
  std::vector<std::string> sent;
  for (int i = 0; i < 16; ++i) {
    sent.push_back("USER|U" + std::to_string(i) + "|UPDATE|2024/05/06 07:08:09|READY|0|" + std::to_string(i) + "|");
  }
  // A new job, then one that is stored.
  for (int round = 0; round < 2; ++round) {
    int stored = 0;
    for (const kovel::Lines& r : AtOnce(16, [&](int i) {
           const std::string n = std::to_string(i);
           return Call("UpdateJob", {}, {}, Job("JOBS", "USER", "U" + n, "UPDATE", "READY", "0", n));
         })) {
      if (ReplyResult(r) == "Success") {
        ++stored;
      } else {
        EXPECT_EQ(Outcome(r), "Fail|record is being changed by another transaction, recordUID = JOBS|");
      }
    }
    // Refusals are allowed, but at least one of the 16 must get through; otherwise the row check
    // below would have nothing new to judge.
    EXPECT_GT(stored, 0);
    EXPECT_NE(std::find(sent.begin(), sent.end(), Stored("JOBS")), sent.end()) << Stored("JOBS");
    // The first round races inserts of one new uid, the second races replacements. Neither may
    // leave more than one row.
    EXPECT_EQ(Queue(*server_).size(), 1u);
  }

  // This transaction stays open and holds the row, so the next two requests cannot win however
  // often they are tried again.
  kovel::Lines held = Call("UpdateJob", {}, {"transaction=delay"}, Job("JOBS", "USER", "UD", "UPDATE", "READY", "0", "99"));
  ASSERT_EQ(ReplyResult(held), "Success") << ReplyNode(held, "ErrorText");
  EXPECT_EQ(Outcome(Call("UpdateJob", {}, {}, Job("JOBS", "USER", "UX", "UPDATE", "READY", "0", "98"))),
            "Fail|record is being changed by another transaction, recordUID = JOBS|");
  EXPECT_EQ(Outcome(Call("DeleteJob", {{"UID", "JOBS"}})),
            "Fail|record is being changed by another transaction, recordUID = JOBS|ERR01001");
  ASSERT_EQ(ReplyResult(Call("DelayCommit", {{"UsedDB", ReplyNode(held, "UsedDB")}})), "Success");
  // The delayed write is the one that lands; the refused update with order 98 and the refused
  // delete left no trace.
  EXPECT_EQ(Stored("JOBS"), "USER|UD|UPDATE|2024/05/06 07:08:09|READY|0|99|");
  // The log is held to the same rule as the replies: no line of the module may match
  // DatabaseWords.
  for (const std::string& line : server_->Log().Messages("TRANSFER")) EXPECT_FALSE(DatabaseWords(line)) << line;
}

TEST_F(TransferQueue, RacingSubmissionsNeitherShareOrderNumbersNorRepeatJobs) {
  constexpr int kClients = 4, kRounds = 10;
  std::vector<std::thread> clients;
  // Failures are counted and checked after the join, because an ASSERT in a thread would end only
  // that thread's function and not the test.
  std::atomic<int> failures{0};
  for (int c = 0; c < kClients; ++c) {
    // The client number is captured by value: the loop changes it while the thread runs, and it is
    // gone once the loop ends.
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRounds; ++i) {
        // The uid joins client and round, as in "2-7", so all 40 targets differ and a repeated one
        // can only come from a double submission.
        const std::string uid = std::to_string(c) + "-" + std::to_string(i);
        if (ReplyResult(server_->Call(CacheRequest({{"USER", uid}}))) != "Success") ++failures;
        // A submission may take entries that other clients cached, or find the cache already
        // emptied by one. Both must answer "Success".
        if (ReplyResult(server_->Call(TransferRequest("SubmitJobs"))) != "Success") ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  std::set<std::string> orders, targets;
  for (const std::string& line : Records(Call("SearchJob", {}, {"maxlist=1000"}))) {
    // The order number is the text after the last bar of a record.
    orders.insert(line.substr(line.rfind('|') + 1));
    targets.insert(line.substr(0, line.find('|')));
  }
  const std::vector<std::string> queue = Queue(*server_);
  // All 4 * 10 targets arrived. Together with the two checks below this rules out lost jobs,
  // shared numbers and repeats.
  EXPECT_EQ(queue.size(), static_cast<std::size_t>(kClients * kRounds));
  EXPECT_EQ(orders.size(), queue.size()) << "two jobs share an order number";
  EXPECT_EQ(std::set<std::string>(queue.begin(), queue.end()).size(), queue.size()) << "a target was queued twice";
}

TEST_F(TransferQueue, AStopSubmitsTheCacheInsteadOfLosingIt) {
  ASSERT_EQ(ReplyResult(server_->Call(CacheRequest({{"CONFIG", "A"}, {"USER", "B", "DELETE"}}))), "Success");
  // The test never calls SubmitJobs, so the entries can reach the queue only through the stop
  // itself.
  ASSERT_EQ(server_->Stop(), 0);
  EXPECT_FALSE(server_->Log().Contains("cache entries will be lost"));
  server_->Start();
  ASSERT_TRUE(server_->WaitModule("TRANSFER", "ONLINE"));
  // The restarted server finds both jobs in its database, in cache order and with the modes they
  // were cached with.
  EXPECT_EQ(Queue(*server_), (std::vector<std::string>{"CONFIG|A|UPDATE|READY|0", "USER|B|DELETE|READY|0"}));
}

// The post-command hook, on a server that replicates its changes.
class TransferHook : public TransferQueue {
 protected:
  // Replaces the base SetUp instead of calling it, so only one server is started, with
  // AutoTransfer on from the beginning.
  void SetUp() override {
    CastraServer::Options o = TransferOptions(MakeDb(scratch_, "a", "TRANSFER.IB"));
    o.Settings["Class/Transfer/AutoTransfer"] = "True";
    o.Settings["Class/Counter/AutoOnline"] = "True";
    o.Settings["Class/Counter/DatabaseFile"] = MakeDb(scratch_, "a", "COUNTER.IB");
    Start(o);
    // Start waits for TRANSFER only; COUNTER must be waited for here, since most cases send their
    // requests to it.
    ASSERT_TRUE(server_->WaitModule("COUNTER", "ONLINE"));
  }
};

TEST_F(TransferHook, SuccessfulChangesBecomeTargetsAndNothingElseDoes) {
  struct Case {
    std::string cls, command;
    Fields elements;
    std::vector<std::string> cached;  // the cache after the request
  };
  // Stands for an empty cache in the table.
  const std::vector<std::string> none;
  const Case cases[] = {
      {"COUNTER", "IncCounter2", {}, {"COUNTER||UPDATE"}},
      // Its own IncCounter, sent in-process, passes the hook too.
      {"COUNTER", "IncCounterDelayCommit", {}, {"COUNTER||UPDATE", "COUNTER||UPDATE"}},
      {"COUNTER", "GetCounterValue", {{"Key1", "k"}}, {"COUNTER||UPDATE"}},
      {"COUNTER", "GetCounter", {}, none},                         // reads change nothing
      {"COUNTER", "DecCounter", {{"Step", "x"}}, none},            // a failed change
      {"counter", "IncCounter", {}, none},                         // served, but not the class as written
      {"CONFIG", "DeleteConfig", {{"ConfigIndex", "missing"}}, none},
      {"TRANSFER", "ClearJobCache", {}, none},
      {"BASIC", "EchoDocument", {}, none},
  };
  for (const Case& c : cases) {
    // The cache is emptied before each case, so the expected list holds only what that one request
    // caused.
    ASSERT_EQ(ReplyResult(Call("ClearJobCache")), "Success");
    // The reply is not checked because some cases are meant to fail; what counts is what the hook
    // cached.
    server_->Call(c.cls, c.command, c.elements);
    EXPECT_EQ(Cache(), c.cached) << c.cls << " " << c.command;
  }
  ASSERT_EQ(ReplyResult(Call("ClearJobCache")), "Success");
  ASSERT_EQ(ReplyResult(server_->Call(WriteConfigRequest("cfg1", "Viewer", "1"))), "Success");
  ASSERT_EQ(ReplyResult(server_->Call("CONFIG", "DeleteConfig", {{"ConfigIndex", "cfg1"}})), "Success");
  // A configuration change carries its index as the target uid, and the command decides the mode.
  // The delete is cached here because cfg1 existed, unlike the delete of "missing" in the table.
  EXPECT_EQ(Cache(), (std::vector<std::string>{"CONFIG|cfg1|UPDATE", "CONFIG|cfg1|DELETE"}));
  // The hook's RequestJobCache asks for a run.
  EXPECT_EQ(DocText(Call("ShowTransferStatus"), "Document/TransferStatusFlag/JobRunningSwitch"), "True");
}

}  // namespace
