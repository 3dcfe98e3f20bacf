// The module control client against a listener whose handler plays a small
// BASIC service: GetServerInfo lists module states in a Document/Modules
// block; StartupModules and ShutdownModules flip a module's state after a
// few status queries, as a module monitor would on its next tick.
#include <chrono>
#include <map>
#include <string>

#include "TransportSupport.h"
#include "kovel/NVUtils.h"

namespace kovel::test {
namespace {

using namespace std::chrono_literals;

class FakeBasic {
 public:
  void operator()(void*, Lines& in, Lines& out, const std::string&) {
    pugi::xml_document doc;
    LoadLines(doc, in);
    const std::string command = GetPathText(doc, "Request/Command");
    const std::string target = GetPathText(doc, "Request/TargetClass");
    BuildReplySkel(GetPathText(doc, "Header/MsgID"), out);
    std::lock_guard<std::mutex> lock(mu_);
    if (refuse || (command != "GetServerInfo" && !states_.count(target))) {
      SetReplyResult(out, "Fail", "refused", "ERR01001");
      return;
    }
    if (command == "GetServerInfo") {
      ++queries_;
      // The monitor's tick: a pending switch lands after two queries.
      if (!pendingModule_.empty() && queries_ >= pendingAt_) {
        states_[pendingModule_] = pendingState_;
        pendingModule_.clear();
      }
      Lines block{"  <Document>", "    <Modules>"};
      for (const auto& [name, state] : states_)
        block.push_back("      <" + name + ">" + state + "</" + name + ">");
      block.insert(block.end(), {"    </Modules>", "  </Document>"});
      SetReplyResult(out, "Success", "", "");
      AppendXMLList(block, out);
      return;
    }
    ++switches_;
    if (target == stuck) {  // a module the monitor never stops
      SetReplyResult(out, "Success", "", "");
      return;
    }
    pendingModule_ = target;
    pendingState_ = command == "StartupModules" ? "ONLINE" : "OFFLINE";
    pendingAt_ = queries_ + 2;
    SetReplyResult(out, "Success", "", "");
  }

  void Set(const std::string& module, const std::string& state) {
    std::lock_guard<std::mutex> lock(mu_);
    states_[module] = state;
  }
  int switches() {
    std::lock_guard<std::mutex> lock(mu_);
    return switches_;
  }
  std::atomic<bool> refuse{false};
  std::string stuck = "MAIL";

 private:
  std::mutex mu_;
  std::map<std::string, std::string> states_{
      {"BASIC", "ONLINE"}, {"SESSION", "ONLINE"}, {"USER", "OFFLINE"}};
  std::string pendingModule_, pendingState_;
  int pendingAt_ = 0, queries_ = 0, switches_ = 0;
};

class NVUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseShortClientWaits();
    server_ = std::make_unique<TKOVELServer>(0, "127.0.0.1");
    // Every request must come encrypted: the plain ones would go unanswered.
    server_->CryptMessageOnly = true;
    basic_ = std::make_shared<FakeBasic>();
    auto basic = basic_;
    server_->SetServiceHandler(
        [basic](void* s, Lines& in, Lines& out, const std::string& p) { (*basic)(s, in, out, p); });
  }
  int port() const { return server_->Port(); }

  std::unique_ptr<TKOVELServer> server_;
  std::shared_ptr<FakeBasic> basic_;
};

TEST_F(NVUtilsTest, ModuleStatus) {
  EXPECT_EQ(NVGetModuleStatus("127.0.0.1", port(), "SESSION"), "ONLINE");
  EXPECT_EQ(NVGetModuleStatus("127.0.0.1", port(), "USER"), "OFFLINE");
  EXPECT_EQ(NVGetModuleStatus("127.0.0.1", port(), "NOSUCH"), "");
  struct Case {
    const char* name;
    std::string module;
    bool refuse;
    const char* message;
  } cases[] = {
      {"empty name", "", false, "ModuleName is null"},
      {"refused request", "BASIC", true, "GetServerInfo failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    basic_->refuse = c.refuse;
    try {
      NVGetModuleStatus("127.0.0.1", port(), c.module);
      ADD_FAILURE() << "no exception";
    } catch (const ENVUtilsError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(NVUtilsTest, StartupAndShutdown) {
  EXPECT_TRUE(NVStartupModule("127.0.0.1", port(), "USER"));
  EXPECT_TRUE(WaitUntil([&] { return NVGetModuleStatus("127.0.0.1", port(), "USER") == "ONLINE"; }));

  // Shutdown waits until the module reports "OFFLINE".
  EXPECT_TRUE(NVShutdownModule("127.0.0.1", port(), "SESSION", 10s, 20ms));
  EXPECT_EQ(NVGetModuleStatus("127.0.0.1", port(), "SESSION"), "OFFLINE");

  // A module that is already offline ends the wait at the first query.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(NVShutdownModule("127.0.0.1", port(), "SESSION"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(NVUtilsTest, RefusalsReturnFalseWithoutWaiting) {
  const int before = basic_->switches();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(NVStartupModule("127.0.0.1", port(), ""));
  EXPECT_FALSE(NVShutdownModule("127.0.0.1", port(), ""));
  EXPECT_FALSE(NVStartupModule("127.0.0.1", port(), "NOSUCH"));
  EXPECT_FALSE(NVShutdownModule("127.0.0.1", port(), "NOSUCH"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(basic_->switches(), before);
}

// A module that never reports "OFFLINE" ends the wait at its bound.
TEST_F(NVUtilsTest, ShutdownWaitIsBounded) {
  basic_->Set("MAIL", "ONLINE");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(NVShutdownModule("127.0.0.1", port(), "MAIL", 300ms, 20ms));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
}

TEST_F(NVUtilsTest, UnreachableServer) {
  const int closedPort = port();
  server_->Destroy();
  EXPECT_FALSE(NVStartupModule("127.0.0.1", closedPort, "USER"));
  EXPECT_THROW(NVGetModuleStatus("127.0.0.1", closedPort, "USER"), ENVUtilsError);
}

}  // namespace
}  // namespace kovel::test
