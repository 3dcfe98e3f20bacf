// The steps of the COUNTER store handlers in the module frame, with
// workers of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "Castra/core/ServiceModule.h"
#include "Castra/data/StoreHandlerFrame.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/sync/NamedObjects.h"
#include "support/CastraServer.h"

using namespace castra;

namespace {

// Each test builds a COUNTER request, sends it through a short-lived module whose single handler
// calls RunStoreWork, and checks the reply lines that come back. The worker lambda stands in for a
// real store: its captured variables show whether it ran and which command it was given, and what
// it returns or throws decides the reply. A test may also pass a named mutex, which a second
// thread then opens by the same name to see when it is held.
pugi::xml_document Request(const std::string& command, const kovel::Lines& attrs = {}) {
  kovel::Lines lines;
  kovel::BuildCmdSkel2("COUNTER", command, lines, attrs);
  pugi::xml_document doc;
  kovel::LoadLines(doc, lines);
  return doc;
}

// A stand-in module (class COUNTER, no host) whose one handler runs the
// store steps, the way the module's store handlers do.
class TStoreMod : public TServiceModule {
 public:
  // The handler copies the worker but keeps only the mutex pointer, so the mutex has to outlive
  // the module. A null pointer is how a test runs the steps without a mutex.
  TStoreMod(const char* Prefix, platform::NamedMutex* ModuleMutex, TStoreWorker Worker)
      : TServiceModule("COUNTER") {
    AddHandler(
        Prefix,
        [this, ModuleMutex, Worker](const TRequestView& q, TReplyWriter& r) {
          RunStoreWork(q, r, SenderPermitted(q), ModuleMutex, Worker);
        },
        {Prefix});
    // RunStoreHandler calls the handler straight after construction, without StartupFromConfig, so
    // the module is put online here.
    SetOnline(true);
  }
  void StartupFromConfig(TModuleHost&) override {}
  void Shutdown() override {}
};

// Runs one store handler named Prefix and returns its reply.
void RunStoreHandler(pugi::xml_document& Request, kovel::Lines& Reply, const char* Prefix,
                     platform::NamedMutex* ModuleMutex, const TStoreWorker& Worker) {
  TStoreMod mod(Prefix, ModuleMutex, Worker);
  pugi::xml_document doc;
  TReplyWriter writer(doc);
  // A failed assertion returns from this helper only. Reply then keeps its former contents and the
  // calling test goes on to its own checks.
  ASSERT_TRUE(mod.CallHandler(Prefix, TRequestView(Request), writer));
  Reply = writer.Lines();
}

TEST(StoreHandlerFrame, SuccessRepliesUsedDBThenTheStoresElementsAndBlock) {
  // The request's command differs on purpose from the name the handler is registered under: the
  // worker must be given CountSeriesString, not SearchSeriesString.
  auto req = Request("CountSeriesString");
  kovel::Lines reply;
  std::string seen;
  RunStoreHandler(req, reply, "SearchSeriesString", nullptr,
                  [&](const TRequestView&, const std::string& command, TStoreResult& out) {
                    seen = command;
                    out.Nodes = {{"Count", "3"}, {"BreakList", "True"}};
                    out.List().Add("Records").Add("Item", "a");
                    // The worker's return value is what the reply shows as UsedDB, here 4.
                    return 4;
                  });
  EXPECT_EQ(seen, "CountSeriesString");
  EXPECT_EQ(castra_test::ReplyResult(reply), "Success");
  EXPECT_EQ(castra_test::ReplyNode(reply, "UsedDB"), "4");
  EXPECT_EQ(castra_test::ReplyNode(reply, "Count"), "3");
  EXPECT_EQ(castra_test::DocText(reply, "List/Records/Item"), "a");
  // UsedDB comes first among the store's elements.
  std::string all;
  // Joining the lines turns element order into a comparison of offsets. A missing UsedDB or Count
  // would give npos, the largest offset, and fail the comparison where it stands on the left.
  for (const auto& l : reply) all += l + "\n";
  EXPECT_LT(all.find("<UsedDB>"), all.find("<Count>"));
  EXPECT_LT(all.find("<Count>"), all.find("<BreakList>"));
}

TEST(StoreHandlerFrame, FailuresBecomeFailRepliesWithoutTheWorkersElements) {
  struct Case {
    const char* name;
    kovel::Lines attrs;
    bool workerThrows;
    const char* text;
    bool workerRuns;
  };
  const Case cases[] = {
      {"worker raises", {}, true, "table is on fire", true},
      // No HostsEquiv can be read here, so every asking sender is refused.
      {"unlisted sender", {"inquire_permission=yes"}, false, "sender-host is not authorized", false},
  };
  for (const Case& c : cases) {
    auto req = Request("AddSeriesString", c.attrs);
    kovel::Lines reply;
    bool ran = false;
    RunStoreHandler(req, reply, "UpdateSeriesString", nullptr,
                    [&](const TRequestView&, const std::string&, TStoreResult& out) -> int {
                      ran = true;
                      // The element is set before the throw, so its absence from the reply shows
                      // that a partly filled result is discarded.
                      out.Nodes = {{"Count", "1"}};
                      if (c.workerThrows) throw std::runtime_error("table is on fire");
                      return 0;
                    });
    // Both cases end in Fail with the same code, so this flag and the error text tell a refusal
    // before the worker from a failure inside it.
    EXPECT_EQ(ran, c.workerRuns) << c.name;
    EXPECT_EQ(castra_test::ReplyResult(reply), "Fail") << c.name;
    EXPECT_EQ(castra_test::ReplyNode(reply, "ErrorText"), c.text) << c.name;
    EXPECT_EQ(castra_test::ReplyNode(reply, "ErrorCode"), "ERR01001") << c.name;
    EXPECT_EQ(castra_test::ReplyNode(reply, "UsedDB"), "") << c.name;
    EXPECT_EQ(castra_test::ReplyNode(reply, "Count"), "") << c.name;
  }
}

TEST(StoreHandlerFrame, TheModuleMutexIsHeldAroundTheWorkerAndWaitedThreeSeconds) {
  platform::NamedMutex mutex("TestFrameNVCntrDBCntr");
  auto req = Request("AddDBStringList");
  kovel::Lines reply;
  bool heldDuringWorker = false;
  RunStoreHandler(req, reply, "UpdateDBStringList", &mutex,
                  [&](const TRequestView&, const std::string&, TStoreResult&) {
                    // The probe runs on a second thread because a mutex belongs to the thread that
                    // took it. A wait of 0 answers at once instead of blocking the worker.
                    std::thread other([&] {
                      platform::NamedMutex m("TestFrameNVCntrDBCntr");
                      heldDuringWorker = m.Wait(0) == platform::WaitResult::TimedOut;
                    });
                    // Joining inside the worker makes the probe finish while the worker is still
                    // running, and makes the plain bool it wrote readable afterwards.
                    other.join();
                    return 1;
                  });
  EXPECT_TRUE(heldDuringWorker);
  EXPECT_EQ(castra_test::ReplyResult(reply), "Success");

  // Another thread keeps the mutex longer than the wait.
  std::atomic<bool> taken{false}, done{false};
  std::thread holder([&] {
    platform::NamedMutex m("TestFrameNVCntrDBCntr");
    m.Wait(-1);
    // Set only once the wait has returned, so the second request cannot start before the mutex is
    // taken.
    taken = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m.Release();
  });
  while (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool ran = false;
  // The holder lets go only after done is set, which happens after this call returns, so the call
  // can end only through its own timeout.
  RunStoreHandler(req, reply, "UpdateDBStringList", &mutex,
                  [&](const TRequestView&, const std::string&, TStoreResult&) {
                    ran = true;
                    return 1;
                  });
  // This must come before the join, since the holder loops until it sees the flag.
  done = true;
  holder.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(castra_test::ReplyResult(reply), "Fail");
  EXPECT_EQ(castra_test::ReplyNode(reply, "ErrorText"), "WaitForSingleObject() timeout");
}

}  // namespace
