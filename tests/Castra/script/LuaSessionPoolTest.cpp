// The pool of Lua states: building (preload scripts, globals), runs and
// their failures, signals and the kill that a script cannot escape, and
// stopping without freeing a state under a running script.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Castra/script/PeerSend.h"
#include "Castra/script/ScriptFunction.h"
#include "ScriptTestSupport.h"
#include "kovel/Identifiers.h"

using namespace script_test;
using castra::TLUASessionPool;
using castra::script::TScriptFunction;

namespace {

// t_hold(): blocks until the test opens the gate, deaf to kills.
std::mutex gGateMutex;
std::condition_variable gGateWake;
bool gGateOpen = false;
std::atomic<int> gHolding{0};

CASTRA_SCRIPT_FUNCTION(t_hold) {
  ++gHolding;
  std::unique_lock<std::mutex> lk(gGateMutex);
  gGateWake.wait(lk, [] { return gGateOpen; });
  --gHolding;
  return 0;
}

void SetGate(bool Open) {
  std::lock_guard<std::mutex> lk(gGateMutex);
  gGateOpen = Open;
  gGateWake.notify_all();
}

// t_ask(port): sends a line to a peer on 127.0.0.1 and waits for its
// answer, as the send commands do on the thread of the script that calls
// them in-process.
CASTRA_SCRIPT_FUNCTION(t_ask) {
  castra::script::TMySocketStreamClient client(F.Int(1), "127.0.0.1");
  std::string answer;
  F.PushInt(client.SendAndReceive("ping", "utf8", answer, false, true));
  return 1;
}

std::vector<TScriptFunction> Functions() {
  std::vector<TScriptFunction> f = castra::script::ScriptFunctionTable();
  f.push_back({"t_note", &t_note});
  f.push_back({"t_hold", &t_hold});
  f.push_back({"t_ask", &t_ask});
  return f;
}

class Pool : public ::testing::Test {
 protected:
  std::shared_ptr<TLUASessionPool> Make(int States) {
    auto pool = std::make_shared<TLUASessionPool>(States, folder.Path(), Functions(), nullptr, log.Sink());
    EXPECT_TRUE(pool->InitPool()) << pool->FLastErrorMessage;
    return pool;
  }
  void SetUp() override { TakeNotes(); }

  TScriptFolder folder;
  TLogLines log;
};

// Runs Source on a thread of its own; the future holds the failure text.
std::future<std::string> Start(TLUASessionPool& P, const castra::script::TRunRequest& Run) {
  return std::async(std::launch::async, [&P, Run] { return RunText(P, Run); });
}

}  // namespace

TEST_F(Pool, PreloadScriptsRunInEveryStateInOrderBeforeTheStateGlobals) {
  folder.Write("preload/b.lua", "order = (order or '') .. 'b' seen = g_hostname");
  folder.Write("preload/A.LUA", "order = (order or '') .. 'A'");
  folder.Write("preload/sub/c.Lua", "order = (order or '') .. 'c'");
  folder.Write("preload/notes.txt", "this is not lua");
  auto pool = Make(2);
  ASSERT_EQ(pool->LibFileList().size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(RunText(*pool, RunOf("t_note(order) t_note(tostring(seen)) t_note(g_hostname) "
                                   "t_note(tostring(#g_startup))")),
              "");
  }
  std::string host = kovel::XmtGetHostName();
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"Abc", "nil", host, "19", "Abc", "nil", host, "19"}));
}

TEST_F(Pool, APreloadScriptThatFailsStopsTheBuildNamingTheFile) {
  struct Case {
    std::string source, text;
  } cases[] = {
      {"this is not lua", "luaL_loadfile failed, file = "},
      {"error('at load')", "lua_pcall error detected, file = "},
  };
  for (const auto& c : cases) {
    TScriptFolder f;
    f.Write("preload/bad.lua", c.source);
    TLUASessionPool pool(3, f.Path(), Functions(), nullptr, log.Sink());
    EXPECT_FALSE(pool.InitPool());
    EXPECT_EQ(pool.FLastErrorMessage, c.text + f.Path() + "/preload/bad.lua");
    EXPECT_EQ(pool.Count(), 0);
  }
  EXPECT_TRUE(log.Contains("at load"));
}

TEST_F(Pool, RunGlobalsAndStateMemory) {
  auto pool = Make(1);
  auto run = RunOf("t_note(g_params.a .. g_params['x y']) t_note(g_taskid) t_note(tostring(g_tasknumber)) "
                   "t_note(g_sender) t_note(g_script) t_note(type(g_mutex_handles)) kept = 'yes'",
                   "sub/job");
  run.Params = {{"a", "1"}, {"x y", "&2"}};
  EXPECT_EQ(RunText(*pool, run), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"1&2", run.TaskID, "0", "tester", "sub/job", "table"}));
  // What a script leaves in its globals the next run in that state sees.
  EXPECT_EQ(RunText(*pool, RunOf("t_note(kept) t_note(tostring(g_params.a))")), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"yes", "nil"}));
}

// A state keeps what it compiled; a run again must still behave as a
// fresh compilation of exactly the bytes it was given.
TEST_F(Pool, ARunAgainRunsItsOwnBytesInFreshGlobals) {
  auto pool = Make(1);
  // Changed bytes under the same file, back and forth.
  for (const char* word : {"one", "two", "one"}) {
    EXPECT_EQ(RunText(*pool, RunOf(std::string("t_note('") + word + "')")), "");
  }
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"one", "two", "one"}));
  // A run that gives its chunk other globals leaves the next run of the
  // same bytes the state's globals.
  const std::string private_env = "t_note(tostring(marker)) setfenv(1, {t_note = t_note, marker = 'private'})";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(RunText(*pool, RunOf(private_env)), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"nil", "nil"}));
  // More files than a state keeps, and a file larger than it keeps: each
  // run still runs its own file.
  const std::string large = "t_note('large')" + std::string(600 * 1024, ' ');
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(RunText(*pool, RunOf("t_note('" + std::to_string(i) + "')", "s" + std::to_string(i))), "");
    }
    EXPECT_EQ(RunText(*pool, RunOf(large, "large")), "");
  }
  std::vector<std::string> expected;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) expected.push_back(std::to_string(i));
    expected.push_back("large");
  }
  EXPECT_EQ(TakeNotes(), expected);
  // A file that does not compile after one that did fails as ever.
  EXPECT_EQ(RunText(*pool, RunOf("this is not lua")), "luaL_loadfile failed");
}

TEST_F(Pool, FailedRunsReleaseTheirStateAndLogTheLuaMessage) {
  auto pool = Make(1);
  EXPECT_EQ(RunText(*pool, RunOf("this is not lua")), "luaL_loadfile failed");
  EXPECT_TRUE(log.Contains("SCRIPT|ExecuteScript:*ERROR* /scripts/test.lua:1:"));
  EXPECT_EQ(RunText(*pool, RunOf("local t = nil\nerror('broken on purpose')")), "lua_pcall error detected");
  EXPECT_TRUE(log.Contains("SCRIPT|ExecuteScript:*ERROR* [test] /scripts/test.lua:2: broken on purpose"));
  // xpcall still hands an ordinary error to the script's handler.
  EXPECT_EQ(RunText(*pool, RunOf("local ok, e = xpcall(function() error('x', 0) end, "
                                 "function(m) return 'handled ' .. m end) t_note(tostring(ok) .. ' ' .. e) "
                                 "t_note(tostring(select(2, xpcall(function() return 7 end, print))))")),
            "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false handled x", "7"}));
}

TEST_F(Pool, AnEmptyPoolFailsEveryRunAfterOneSecond) {
  auto pool = Make(0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(RunText(*pool, RunOf("")), "WaitForSingleObject() timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_TRUE(log.Contains("LUASessionPool|SelectFreeLUA: could not find the free index."));
}

TEST_F(Pool, ABusyPoolHandsOverAStateReleasedWithinTheWait) {
  auto pool = Make(1);
  auto busy = Start(*pool, RunOf("wait_time(300)"));
  ASSERT_TRUE(WaitUntil([&] { return pool->Item(0).Running(); }));
  EXPECT_EQ(RunText(*pool, RunOf("t_note('second')")), "");
  EXPECT_EQ(busy.get(), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"second"}));
}

// Signal 9 ends every kind of endless script, by task id or by index, and
// the script cannot catch it: not with pcall, not in a coroutine, not by
// overwriting the globals the hook might have read, not inside a wait.
TEST_F(Pool, SignalNineEndsRunsThatTryToSurviveIt) {
  struct Case {
    const char* name;
    const char* source;
    bool byIndex;
  } cases[] = {
      {"loop", "while true do end", false},
      {"pcall", "while true do pcall(function() while true do end end) end", false},
      {"pcall-error-handler", "while true do xpcall(function() while true do end end, function() while true do end end) end", true},
      {"coroutine", "while true do local co = coroutine.create(function() while true do end end) "
                    "coroutine.resume(co) end", false},
      {"globals", "g_tasknumber = 99 g_taskid = 'nobody' while true do pcall(error) end", true},
      {"wait", "while true do pcall(wait_time, 60000) end", false},
      {"event", "while true do pcall(event_wait, 'never-set', -1) end", false},
  };
  auto pool = Make(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = RunOf(c.source, c.name);
    auto done = Start(*pool, run);
    ASSERT_TRUE(WaitUntil([&] { return pool->Item(0).TaskID() == run.TaskID; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (c.byIndex) {
      pool->SetSignalByIDX(0, 9);
    } else {
      EXPECT_TRUE(pool->SetSignalByTaskID(run.TaskID, 9));
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(done.get(), "lua_pcall error detected");
    EXPECT_TRUE(log.Contains("signal[9] received, g_taskid = " + run.TaskID));
    EXPECT_FALSE(pool->Item(0).Running());
  }
  // The states work as before.
  EXPECT_EQ(RunText(*pool, RunOf("local n = 0 for i = 1, 100000 do n = n + i end t_note(tostring(n))")), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"5000050000"}));
}

// A peer that never answers holds a socket read for 10 s; a kill ends the
// read, and with it the run, at once.
TEST_F(Pool, AKillEndsASocketWaitOfTheRun) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(listener, 4);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  auto pool = Make(1);
  auto run = RunOf("t_note(t_ask(" + std::to_string(ntohs(a.sin_port)) + "))");
  auto done = Start(*pool, run);
  ASSERT_TRUE(WaitUntil([&] { return pool->Item(0).Running(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(pool->SetSignalByTaskID(run.TaskID, 9));
  EXPECT_EQ(done.get(), "lua_pcall error detected");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(TakeNotes().empty());
  close(listener);
}

TEST_F(Pool, OtherSignalsAreLoggedOrKept) {
  auto pool = Make(1);
  // 1 to 8: logged once and cleared; the script goes on to its end.
  auto run = RunOf("local t = os.clock() while os.clock() - t < 0.3 do end t_note('finished')");
  auto done = Start(*pool, run);
  ASSERT_TRUE(WaitUntil([&] { return pool->Item(0).Running(); }));
  pool->SetSignalByIDX(0, 5);
  EXPECT_TRUE(WaitUntil([&] { return pool->GetSignalByIDX(0) == 0; }));
  EXPECT_EQ(done.get(), "");
  EXPECT_EQ(log.Count("signal[5] received, g_taskid = " + run.TaskID), 1u);
  // 10 to 255 stay visible until the run ends, which clears them.
  done = Start(*pool, RunOf("wait_time(300) t_note('finished')"));
  ASSERT_TRUE(WaitUntil([&] { return pool->Item(0).Running(); }));
  pool->SetSignalByIDX(0, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(pool->GetSignalByIDX(0), 200);
  EXPECT_EQ(done.get(), "");
  EXPECT_EQ(pool->GetSignalByIDX(0), 0);
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"finished", "finished"}));
  // Indexes and task ids that name no state.
  EXPECT_THROW(pool->SetSignalByIDX(1, 9), castra::ELUASessionCtrlError);
  EXPECT_THROW(pool->SetSignalByIDX(-1, 9), castra::ELUASessionCtrlError);
  EXPECT_FALSE(pool->SetSignalByTaskID("LUA0000", 9));
}

TEST_F(Pool, MutexesLeftHeldAreReleasedWithAWarningEach) {
  auto pool = Make(2);
  auto run = RunOf("local ok1, h1 = critical_session_enter('pool-test-a', 1000) "
                   "local ok2, h2 = critical_session_enter('pool-test-b', 1000) "
                   "t_note(tostring(g_mutex_handles[h1]) .. tostring(g_mutex_handles[h2]))");
  EXPECT_EQ(RunText(*pool, run), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"truetrue"}));
  EXPECT_EQ(log.Count("SCRIPT|ExecuteScript:*WARNING* removed g_mutex_handles["), 2u);
  // Another thread can take them now.
  platform::NamedMutex a("pool-test-a");
  EXPECT_EQ(a.Wait(0), platform::WaitResult::Signalled);
  a.Release();
  // Left by the script itself: no warning; a handle it does not hold.
  EXPECT_EQ(RunText(*pool, RunOf("local ok, h = critical_section_enter('pool-test-a', 1000) "
                                 "t_note(critical_section_leave(h), tostring(g_mutex_handles[h])) "
                                 "t_note(critical_session_leave(h))")),
            "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "nil", "false"}));
  EXPECT_EQ(log.Count("removed g_mutex_handles["), 2u);
  EXPECT_TRUE(log.Contains("critical_session_leave:*EXCEPTION* ReleaseMutex() failed"));
  // Held by one run, another waits for it in vain.
  auto holder = Start(*pool, RunOf("critical_session_enter('pool-test-a', 0) wait_time(400)"));
  ASSERT_TRUE(WaitUntil([&] { return pool->Item(0).Running() || pool->Item(1).Running(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(RunText(*pool, RunOf("t_note(critical_session_enter('pool-test-a', 100))")), "");
  EXPECT_EQ(holder.get(), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false"}));
  // The next run starts with an empty table of its own.
  EXPECT_EQ(RunText(*pool, RunOf("t_note(tostring(next(g_mutex_handles)))")), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"nil"}));
}

TEST_F(Pool, StoppingRefusesNewRunsEndsRunningOnesAndClosesOnlyFreeStates) {
  auto pool = Make(3);
  auto loop = Start(*pool, RunOf("while true do end", "loop"));
  SetGate(false);
  auto heldRun = RunOf("t_hold() t_note('after hold')", "held");
  auto held = Start(*pool, heldRun);
  ASSERT_TRUE(WaitUntil([&] { return gHolding.load() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return pool->Item(0).Running() && pool->Item(1).Running(); }));
  const int heldIndex = pool->Item(0).TaskID() == heldRun.TaskID ? 0 : 1;

  pool->BeginStop();
  EXPECT_EQ(loop.get(), "lua_pcall error detected");
  EXPECT_EQ(RunText(*pool, RunOf("")), "script service is stopping");
  // The held run is deaf to the kill until its function returns.
  EXPECT_FALSE(pool->WaitAllFree(std::chrono::milliseconds(200)));
  pool->Close();
  EXPECT_EQ(pool->Item(1 - heldIndex).State(), nullptr);
  EXPECT_EQ(pool->Item(2).State(), nullptr);
  EXPECT_NE(pool->Item(heldIndex).State(), nullptr);

  SetGate(true);
  // It notices the kill when its function returns, and its state goes with it.
  EXPECT_EQ(held.get(), "lua_pcall error detected");
  EXPECT_TRUE(TakeNotes().empty());
  EXPECT_TRUE(pool->WaitAllFree(std::chrono::seconds(1)));
  EXPECT_EQ(pool->Item(heldIndex).State(), nullptr);
}

// Runs started in the same millisecond must not share a task id: the
// results and the kills of one would reach the other.
TEST(TaskID, IdsDrawnAtOnceOnManyThreadsDiffer) {
  std::vector<std::vector<std::string>> drawn(8);
  std::vector<std::thread> threads;
  for (auto& ids : drawn) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 3000; ++i) ids.push_back(castra::script::NewTaskID());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& ids : drawn) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), 8u * 3000u);
  EXPECT_EQ(all.begin()->size(), 17u);
}
