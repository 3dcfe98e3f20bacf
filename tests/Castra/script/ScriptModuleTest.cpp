// SCRIPT inside a service object with BASIC and SESSION: the run commands
// and their result records, the task commands, forked and periodic runs,
// the folder commands, and the module's stop under running scripts.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/script/EventScript.h"
#include "Castra/script/ScriptSvcMod.h"
#include "Castra/session/UserSessionMod.h"
#include "ScriptTestSupport.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "support/ModuleService.h"

namespace fs = std::filesystem;
using castra::TCallResult;
using kovel::TNameValue;
using castra_test::DocText;
using castra_test::ReplyNode;
using castra_test::ReplyResult;

namespace {

// Runs the SCRIPT module in a real service with BASIC and SESSION, all in one process. SetUp
// writes a configuration into a temporary home and starts the modules; Exec and Call then send
// request documents through service->Send and get the reply back, while the log catcher collects
// what the scripts and the module log. SetUp reads periodic and scriptSettings, so a derived
// fixture has to set them in its constructor.
class ScriptModule : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path cfg = fs::path(home.Path()) / "Norvane";
    fs::create_directories(cfg);
    // The port number is known only inside the callback, so the configuration file is written
    // there. SessionPool is 3, and the FreeCount, Total and IDX checks of the tests below rest on
    // that number.
    service = castra_test::StartServiceOnFreePort(home.Path(), log.Port(), {&basic, &session, &script}, basic,
                                                  [&](int Port) {
      std::ofstream(cfg / "NVAppService.xml")
          << "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<Document xmlns=\"" << kovel::KOVEL_NAMESPACE
          << "\">\r\n  <ServiceMain>\r\n    <PortNumber>" << Port
          << "</PortNumber>\r\n    <AllowFileUpload>True</AllowFileUpload>\r\n  </ServiceMain>\r\n"
             "  <Class>\r\n    <MessageBackup>\r\n      <AutoOnline>False</AutoOnline>\r\n    </MessageBackup>\r\n"
             "    <Script>\r\n      <ScriptFolder>"
          << scripts.Path() << "</ScriptFolder>\r\n      <SessionPool>3</SessionPool>\r\n"
          << "      <UsePeriodicTimer>" << (periodic ? "True" : "False") << "</UsePeriodicTimer>\r\n"
          << scriptSettings << "    </Script>\r\n  </Class>\r\n</Document>\r\n";
    });
    // SESSION holds the global parameters in which SCRIPT keeps its result records, so it is
    // started first.
    session.StartupFromConfig(*service);
    // The interval and the stop limit are set before the module starts. At 100 ms several ticks
    // fall into the 350 ms run of the periodic test, and the stop test measures Shutdown against
    // the 3000 ms.
    script.PeriodicIntervalMs = 100;
    script.StopWait = std::chrono::milliseconds(3000);
    script.StartupFromConfig(*service);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when service may still be
    // null.
    if (service) service->ServiceStop();
  }

  // ExecuteScript (or another run command) with parameters, in-process.
  TCallResult Exec(const std::string& Name, const std::vector<kovel::TNameValue>& Params = {},
                   const std::vector<std::string>& Attrs = {}, const std::string& Command = "ExecuteScript") {
    // The request is built as for an event script, then parsed again so that the command name can
    // be replaced and attributes added to the Command node. This lets one helper serve both
    // ExecuteScript and ForkExecuteScript.
    kovel::Lines q = castra::script::EventScriptRequest(Name, Params, false).Lines();
    pugi::xml_document d;
    kovel::LoadLines(d, q);
    pugi::xml_node cmd = kovel::FindPath(d, "Request/Command");
    cmd.text().set(Command.c_str());
    for (const auto& a : Attrs) {
      // Each attribute is given as name=value and is split at the first '=', so the value may hold
      // further ones, but the entry needs at least one.
      size_t eq = a.find('=');
      cmd.append_attribute(a.substr(0, eq).c_str()) = a.substr(eq + 1).c_str();
    }
    q = kovel::SaveLines(d);
    return service->Send("localhost", q);
  }
  TCallResult Call(const std::string& Command, const std::vector<kovel::TNameValue>& Elements = {},
                   const std::vector<kovel::TNameValue>& Attrs = {}) {
    kovel::Lines q = castra::BuildRequest("SCRIPT", Command, Elements, Attrs);
    return service->Send("localhost", q);
  }
  // The global parameters left behind.
  std::vector<std::string> GlobalKeys() {
    // Each entry comes back as one "key=value" text. A reply without List/GlobalParams gives an
    // empty vector, because iterating over a null pugixml node ends at once.
    kovel::Lines q = castra::BuildRequest("SESSION", "ListGlobalParams");
    TCallResult r = service->Send("localhost", q);
    std::vector<std::string> keys;
    pugi::xml_document d;
    kovel::LoadLines(d, r.Reply);
    for (pugi::xml_node n = kovel::FindPath(d, "List/GlobalParams").first_child(); n; n = n.next_sibling())
      keys.push_back(n.text().get());
    return keys;
  }

  bool periodic = false;
  std::string scriptSettings;  // more lines of Class/Script
  castra_test::TempDir home;
  script_test::TScriptFolder scripts;
  castra_test::EventLogCatcher log;
  castra::TBasicSvcMod basic;
  castra::TUserSessionMod session;
  castra::TScriptSvcMod script;
  // Declared last and so destroyed first: the service was given pointers to the three modules
  // above and must not outlive them.
  std::unique_ptr<castra::TNVAppService> service;
};

}  // namespace

TEST_F(ScriptModule, ExecuteScriptRunsWithItsParametersAndHandsBackItsResults) {
  // Parameter b is sent twice and the later value wins, so the first result ends in |2. The
  // parameter with the empty name never reaches the script, which is why g_params[''] prints as
  // nil.
  scripts.Write("sub/job.lua",
                "script_result(g_taskid, 'first', g_params.a .. '|' .. g_params.b) "
                "script_result(g_taskid, 'sec&ond', tostring(g_params['']) .. '|' .. g_sender)");
  TCallResult r = Exec("/sub/job", {{"a", "x&y<z"}, {"b", "1"}, {"b", "2"}, {"", "dropped"}}, {"result_records=yes"});
  ASSERT_TRUE(r.Ok) << r.ErrorText;
  EXPECT_EQ(ReplyNode(r.Reply, "UsedLUA").size(), 1u);
  std::string task = ReplyNode(r.Reply, "TaskID");
  EXPECT_EQ(task.substr(0, 3), "LUA");
  // A task id is "LUA" and 14 more characters, 17 in all.
  EXPECT_EQ(task.size(), 17u);
  pugi::xml_document d;
  kovel::LoadLines(d, r.Reply);
  std::vector<std::string> pairs;
  for (pugi::xml_node i = kovel::FindPath(d, "List/ResultRecords").first_child(); i; i = i.next_sibling())
    pairs.push_back(std::string(i.child("Key").text().get()) + "=" + i.child("Value").text().get());
  // Records come back in the order the script made them. In the reply & is written as @#38; and <
  // as @#60;, in keys as well as in values: x&y<z becomes x@#38;y@#60;z.
  EXPECT_EQ(pairs, (std::vector<std::string>{"first=x@#38;y@#60;z|2",
                                             "sec@#38;ond=nil|" + kovel::XmtGetHostName()}));
  // Handing the records back also removes them from SESSION, so a synchronous run leaves no global
  // parameters behind.
  EXPECT_TRUE(GlobalKeys().empty());

  // Without result_records the records are only removed; the name is
  // found without regard to letter case; failed runs leave none either.
  r = Exec("SUB/JOB", {{"a", "1"}, {"b", "2"}});
  ASSERT_TRUE(r.Ok) << r.ErrorText;
  pugi::xml_document d2;
  kovel::LoadLines(d2, r.Reply);
  EXPECT_TRUE(kovel::FindPath(d2, "List").empty());
  // The script records a result before it raises, so there is something to clean up when the run
  // fails.
  scripts.Write("fails.lua", "script_result(g_taskid, 'k', 'v') error('late')");
  EXPECT_FALSE(Exec("fails", {}, {"result_records=yes"}).Ok);
  EXPECT_TRUE(GlobalKeys().empty());
}

TEST_F(ScriptModule, FailuresOfARun) {
  scripts.Write("syntax.lua", "this is not lua");
  scripts.Write("raises.lua", "error('raised on purpose')");
  scripts.Write("badresult.lua", "script_result(g_taskid, 'k', '')");
  // A wrong argument count ends the whole run even under pcall: the error is not handed to the
  // script, and the second log_msg is never reached.
  scripts.Write("badcount.lua", "pcall(log_msg) log_msg('never')");
  // The first two cases both have an empty name; with agent_only set, that refusal comes before
  // the check of the name. Each text is expected in the reply and in the log.
  struct Case {
    std::string name;
    std::vector<std::string> attrs;
    std::string text;
  } cases[] = {
      {"", {"agent_only=yes"}, "agent_only is specified"},
      {"", {}, "parameter error"},
      {"missing", {}, "script not found"},
      {"../etc/passwd", {}, "invalid script name"},
      {"syntax", {}, "luaL_loadfile failed"},
      {"raises", {}, "lua_pcall error detected"},
      {"badresult", {}, "parameter error (script_result)"},
      {"badcount", {}, "incorrect argument (log_msg)"},
  };
  for (const auto& c : cases) {
    TCallResult r = Exec(c.name, {}, c.attrs);
    EXPECT_FALSE(r.Ok) << c.name;
    EXPECT_EQ(ReplyNode(r.Reply, "ErrorText"), c.text) << c.name;
    EXPECT_EQ(ReplyNode(r.Reply, "ErrorCode"), "ERR01001") << c.name;
    // Log lines reach the catcher through a port and may arrive after the reply, so the test waits
    // for them.
    EXPECT_TRUE(log.WaitFor("ExecuteScript:*EXCEPTION* [" + c.name + "] " + c.text)) << c.name;
  }
  // The reply carries only the general text; the file, the line number and Lua's own message are
  // found in the log.
  EXPECT_TRUE(log.Contains("ExecuteScript:*ERROR* " + scripts.Path() + "/syntax.lua:1:"));
  EXPECT_TRUE(log.Contains("ExecuteScript:*ERROR* [raises] " + scripts.Path() + "/raises.lua:1: raised on purpose"));
  EXPECT_FALSE(log.Contains("never"));
  // Every state is free again.
  EXPECT_EQ(ReplyNode(Call("FreeCount").Reply, "FreeCount"), "3");
}

TEST_F(ScriptModule, TaskListAndKill) {
  scripts.Write("loop.lua", "while true do end");
  TCallResult r = Call("JobRoster", {}, {{"active_only", "yes"}});
  ASSERT_TRUE(r.Ok);
  // Total counts all states of the pool, busy or not, while active_only limits the records that
  // are listed. An idle pool therefore gives 3 and an empty list.
  EXPECT_EQ(ReplyNode(r.Reply, "Total"), "3");
  EXPECT_EQ(DocText(r.Reply, "List/Records"), "");

  // ExecuteScript answers only when the script has ended, and this one loops forever, so it needs
  // a thread of its own.
  auto running = std::async(std::launch::async, [this] { return Exec("loop"); });
  std::string task;
  // The task id can't come from the reply, which is still outstanding, so it is polled from the
  // roster until the run shows up there.
  ASSERT_TRUE(script_test::WaitUntil([&] {
    TCallResult roster = Call("JobRoster", {}, {{"active_only", "yes"}});
    task = DocText(roster.Reply, "List/Records/Item/TaskID");
    return !task.empty();
  }));
  r = Call("JobRoster");
  EXPECT_EQ(DocText(r.Reply, "List/Records/Item/ShortName"), "loop");
  EXPECT_EQ(DocText(r.Reply, "List/Records/Item/ScriptName"), scripts.Path() + "/loop.lua");
  EXPECT_EQ(DocText(r.Reply, "List/Records/Item/Active"), "Yes");
  EXPECT_EQ(ReplyNode(Call("FreeCount").Reply, "FreeCount"), "2");

  // States are numbered from 0, so with a pool of three IDX 3 is the first invalid one. An unknown
  // task id fails with an empty error text. A signal that is no number is refused before it
  // reaches the run. Signal 5 is accepted and only logged, so the run is still there for signal 9
  // afterwards.
  struct Case {
    std::vector<kovel::TNameValue> elements;
    bool ok;
    std::string text;
  } cases[] = {
      {{}, false, "parameter error"},
      {{{"TaskID", "LUA00000000000000"}, {"Signal", "9"}}, false, ""},
      {{{"TaskID", task}, {"Signal", "nine"}}, false, "'nine' is not a valid integer value"},
      {{{"IDX", "3"}, {"Signal", "9"}}, false, "invalid IDX parameter"},
      {{{"TaskID", task}, {"Signal", "5"}}, true, ""},
  };
  for (const auto& c : cases) {
    r = Call("KillTask", c.elements);
    EXPECT_EQ(r.Ok, c.ok) << c.text;
    EXPECT_EQ(ReplyNode(r.Reply, "ErrorText"), c.text);
  }
  EXPECT_TRUE(log.WaitFor("signal[5] received, g_taskid = " + task));
  // Signal 9 breaks the loop with a Lua error, so the waiting ExecuteScript call gets the same
  // error text as for a script that raises by itself.
  ASSERT_TRUE(Call("KillTask", {{"TaskID", task}, {"Signal", "9"}}).Ok);
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  r = running.get();
  EXPECT_EQ(ReplyNode(r.Reply, "ErrorText"), "lua_pcall error detected");
  // The killed run has to give its state back, or the pool would shrink with each kill.
  EXPECT_EQ(ReplyNode(Call("FreeCount").Reply, "FreeCount"), "3");
}

TEST_F(ScriptModule, ForkedRunsAnswerAtOnceAndAreNeverLostSilently) {
  // The record is made before the wait and the log line comes last, so once "fork done" is seen
  // the record must be in the store.
  scripts.Write("fork.lua", "script_result(g_taskid, 'k', 'v') wait_time(200) log_msg('fork done ' .. g_taskid)");
  scripts.Write("hold.lua", "wait_time(1500)");
  auto t0 = std::chrono::steady_clock::now();
  // A fork drops the extension of the name it is given before it adds .lua, so fork.old runs
  // fork.lua.
  TCallResult r = Exec("fork.old", {}, {}, "ForkExecuteScript");
  ASSERT_TRUE(r.Ok) << r.ErrorText;
  // The script waits 200 ms, so a reply within 150 ms can't have waited for its end.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
  std::string task = ReplyNode(r.Reply, "TaskID");
  EXPECT_TRUE(log.WaitFor("fork done " + task));
  // What a forked run records stays for the caller that holds its task id.
  kovel::Lines get = castra::BuildRequest("SESSION", "GetGlobalParam", {{"Key", "$R$" + task}});
  EXPECT_EQ(ReplyNode(service->Send("localhost", get).Reply, "Value"), "1");
  // One record takes two parameters, $RKey$ and $RVal$ with the task id and a number from 1, and
  // $R$ with the task id holds how many records there are.
  EXPECT_EQ(GlobalKeys(),
            (std::vector<std::string>{"$R$" + task + "=1", "$RKey$" + task + "_1=k", "$RVal$" + task + "_1=v"}));

  EXPECT_EQ(ReplyNode(Exec("fork", {}, {"agent_only=yes"}, "ForkExecuteScript").Reply, "ErrorText"),
            "agent_only is specified");
  // The file is looked up before the reply is sent, so a missing script fails in the reply itself
  // and not only later in the log.
  EXPECT_EQ(ReplyNode(Exec("missing", {}, {}, "ForkExecuteScript").Reply, "ErrorText"), "script not found");
  EXPECT_TRUE(log.WaitFor("ForkExecuteScript:*EXCEPTION* [missing.lua] script not found"));

  // Every state busy for longer than a fork waits: the fork is lost, and
  // says so with its task id.
  std::vector<std::future<TCallResult>> holds;
  for (int i = 0; i < 3; ++i) holds.push_back(std::async(std::launch::async, [this] { return Exec("hold"); }));
  // The fork may be sent only when no state is free; otherwise it would take one and simply run.
  ASSERT_TRUE(script_test::WaitUntil([&] { return ReplyNode(Call("FreeCount").Reply, "FreeCount") == "0"; }));
  r = Exec("fork", {}, {}, "ForkExecuteScript");
  // The reply is Ok because it is sent before the fork gets a state. The loss comes later, so only
  // the log can report it.
  ASSERT_TRUE(r.Ok);
  EXPECT_TRUE(log.WaitFor("TForkScriptExecThread:*ERROR* forked run lost, g_taskid = " + ReplyNode(r.Reply, "TaskID") +
                          ": WaitForSingleObject() timeout"));
  for (auto& h : holds) EXPECT_TRUE(h.get().Ok);
}

// SCRIPT with the main loop running, so that its timers tick.
class TimedScriptModule : public ScriptModule {
 protected:
  void SetUp() override {
    ScriptModule::SetUp();
    // The base SetUp has to come first, as it creates the service whose loop is run here.
    loop = std::thread([this] { service->MainLoop().Run(); });
  }
  // The module is shut down while the loop still runs. Then the loop is told to quit and joined,
  // so that its thread is gone before the base stops the service and before loop is destroyed;
  // destroying a joinable std::thread would end the process.
  void TearDown() override {
    script.Shutdown();
    service->MainLoop().Quit();
    loop.join();
    ScriptModule::TearDown();
  }
  std::thread loop;
};

// The records of forked runs go once their lifetime has passed, removed by
// the module's timer with one line per sweep; runs still going and
// synchronous runs keep theirs as before.
class ForkResultLifetime : public TimedScriptModule {
 protected:
  // Set in the constructor because SetUp writes the configuration. The value is in seconds.
  ForkResultLifetime() { scriptSettings = "      <ForkResultLifetime>2</ForkResultLifetime>\r\n"; }
};

TEST_F(ForkResultLifetime, ForkedRecordsGoAfterTheirLifetime) {
  scripts.Write("fork.lua",
                "script_result(g_taskid, 'a', '1') script_result(g_taskid, 'b', '2') log_msg('fork done ' .. g_taskid)");
  // The 4000 ms wait is twice the lifetime, so this run is still going when the records of the
  // short forks expire.
  scripts.Write("long.lua", "script_result(g_taskid, 'k', 'v') wait_time(4000) log_msg('long done ' .. g_taskid)");
  scripts.Write("none.lua", "log_msg('none done ' .. g_taskid)");
  const std::string longTask = ReplyNode(Exec("long", {}, {}, "ForkExecuteScript").Reply, "TaskID");
  std::vector<std::string> tasks;
  // Before the last fork is asked for, so before it ends: its lifetime
  // counts from its end, and the test sees that end only some time later.
  std::chrono::steady_clock::time_point lastForkAsked;
  for (const char* name : {"fork", "fork", "none"}) {
    // One task in the list means that the second "fork" is about to be asked for. The run of
    // "none" comes later but makes no records, so it doesn't matter for the time.
    if (tasks.size() == 1) lastForkAsked = std::chrono::steady_clock::now();
    TCallResult r = Exec(name, {}, {}, "ForkExecuteScript");
    ASSERT_TRUE(r.Ok) << r.ErrorText;
    tasks.push_back(ReplyNode(r.Reply, "TaskID"));
  }
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(log.WaitFor("fork done " + tasks[i]));
  EXPECT_TRUE(log.WaitFor("none done " + tasks[2]));
  auto has = [this](const std::string& Key) {  // the store lists "key=value"
    const auto lines = GlobalKeys();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(Key + "=", 0) == 0; });
  };
  // Each fork makes two records, so finding the second value shows that the full set was kept.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(has("$RVal$" + tasks[i] + "_2")) << tasks[i];
  // The ended forks go after their lifetime, within one tick of it.
  ASSERT_TRUE(script_test::WaitUntil([&] { return !has("$R$" + tasks[0]) && !has("$R$" + tasks[1]); },
                                     std::chrono::seconds(6)));
  // Counted from before the second fork was asked for, at least the full 2 s must have passed; the
  // missing 100 ms are slack.
  EXPECT_GE(std::chrono::steady_clock::now() - lastForkAsked, std::chrono::milliseconds(1900));
  EXPECT_FALSE(has("$RKey$" + tasks[0] + "_1"));
  // The run that is still going keeps its record; it goes a lifetime after
  // that run ends.
  EXPECT_TRUE(has("$RVal$" + longTask + "_1"));
  EXPECT_TRUE(log.WaitFor("long done " + longTask, std::chrono::seconds(10)));
  // The long run began well over a lifetime ago, yet its records are still there right after it
  // ends, as the lifetime starts at the end of a run.
  EXPECT_TRUE(has("$R$" + longTask));
  ASSERT_TRUE(script_test::WaitUntil([&] { return GlobalKeys().empty(); }, std::chrono::seconds(6)));
  // One line per sweep, counting the runs (the one without records is not
  // among them).
  const std::regex swept(R"(ForkResultTimerTimer: removed the result records of (\d+) forked run\(s\) older than 2 s)");
  int runs = 0, sweeps = 0;
  // The counts start from zero on each poll because log.Lines() is read from the beginning again.
  // The result of the wait is not checked; the comparisons below then show the numbers reached.
  script_test::WaitUntil([&] {  // the last line's datagram may come late
    runs = sweeps = 0;
    for (const std::string& line : log.Lines()) {
      std::smatch m;
      if (!std::regex_search(line, m, swept)) continue;
      ++sweeps;
      runs += std::stoi(m[1]);
    }
    return runs >= 3;
  }, std::chrono::seconds(2));
  // Two short forks and the long one make 3; with "none" counted it would be 4.
  EXPECT_EQ(runs, 3);
  EXPECT_GE(sweeps, 2);  // the long run ended seconds after the others
}

// The time points are passed in, so the test needs no sleeping and the limits can be checked
// exactly.
TEST(ForkResults, ExpireInTheOrderTheirRunsEndedAndNeverWithoutALifetime) {
  using namespace std::chrono_literals;
  castra::TForkResults kept;
  const auto t0 = castra::TForkResults::TClock::now();
  kept.Ended("LUA0", t0);  // no lifetime: not tracked at all
  EXPECT_TRUE(kept.Expired(t0 + 24h * 365 * 10).empty());
  kept.SetLifetime(5s);
  kept.Ended("LUA1", t0);
  kept.Ended("LUA2", t0 + 3s);
  EXPECT_TRUE(kept.Expired(t0 + 4s).empty());
  // An entry expires when its age reaches the lifetime, not only after it. LUA0 is absent although
  // it is older than 5 s by now or just as old: setting a lifetime later doesn't bring back runs
  // that ended before.
  EXPECT_EQ(kept.Expired(t0 + 5s), std::vector<std::string>{"LUA1"});
  EXPECT_TRUE(kept.Expired(t0 + 7s).empty());
  // LUA2 ended at 3 s, so it is kept at 7 s (age 4 s) and gone at 9 s (age 6 s). LUA1 is not
  // returned again: Expired takes out what it reports.
  EXPECT_EQ(kept.Expired(t0 + 9s), std::vector<std::string>{"LUA2"});
  kept.Ended("LUA3", t0 + 10s);
  kept.SetLifetime(0s);  // switched off: what is listed stays
  EXPECT_TRUE(kept.Expired(t0 + 24h).empty());
}

TEST_F(ScriptModule, EventScriptsPostedByOtherModulesRun) {
  scripts.Write("DEVICE_EVENT.lua", "log_msg('event ' .. g_params.port .. ' ' .. g_params.data)");
  // The module's own PostEventScript and the request sent by RunEventScript lead to the same
  // script. Markup characters such as & and < reach it unchanged in both cases.
  EXPECT_TRUE(script.PostEventScript("DEVICE_EVENT", {{"port", "COM3"}, {"data", "a&b"}}));
  EXPECT_TRUE(log.WaitFor("event COM3 a&b"));
  kovel::TSubReply r = castra::script::RunEventScript(*service, "DEVICE_EVENT", {{"port", "X"}, {"data", "<1>"}});
  EXPECT_TRUE(r.Ok) << r.ErrorText;
  EXPECT_TRUE(log.WaitFor("event X <1>"));
}

TEST_F(ScriptModule, FolderCommands) {
  scripts.Write("a.lua", "");
  scripts.Write("sub/b.lua", "");
  scripts.Write("preload/p.lua", "");
  scripts.Write("notes.txt", "");
  scripts.Write("x&y.lua", "");
  TCallResult r = Call("SelectAllScript");
  ASSERT_TRUE(r.Ok) << r.ErrorText;
  EXPECT_EQ(ReplyNode(r.Reply, "ScriptFolder"), scripts.Path());
  EXPECT_EQ(ReplyNode(r.Reply, "FolderSeparator"), "\\");
  pugi::xml_document d;
  kovel::LoadLines(d, r.Reply);
  std::vector<std::string> names;
  for (pugi::xml_node n = kovel::FindPath(d, "List/Records").first_child(); n; n = n.next_sibling())
    names.push_back(n.text().get());
  // Names are relative to the script folder, sorted and without their extension, whatever it is:
  // notes.txt is listed as notes.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "notes", "preload/p", "sub/b", "x@#38;y"}));
  // When a folder is given, names are relative to that folder, so sub/b becomes b; /SUB finds sub
  // in spite of its letter case.
  EXPECT_EQ(DocText(Call("SelectAllScript", {{"ScriptFolder", "/SUB"}}).Reply, "List/Records/Script"), "b");
  r = Call("SelectAllScript", {{"ScriptFolder", "sub/../.."}});
  EXPECT_EQ(ReplyNode(r.Reply, "ErrorText"), "invalid script name");

  // With omit_file_part the last part is left out even when a slash follows it, so /n1/n2/c.lua/
  // makes only n1/n2.
  r = Call("CreateScriptSubFolders", {{"FolderPath", "/n1/n2/c.lua/"}}, {{"omit_file_part", "yes"}});
  EXPECT_TRUE(r.Ok) << r.ErrorText;
  EXPECT_TRUE(fs::is_directory(scripts.Path() + "/n1/n2"));
  EXPECT_FALSE(fs::exists(scripts.Path() + "/n1/n2/c.lua"));
  EXPECT_EQ(ReplyNode(Call("CreateScriptSubFolders", {{"FolderPath", "../up"}}).Reply, "ErrorText"),
            "invalid script name");
  EXPECT_FALSE(fs::exists(scripts.Path() + "/../up"));
  // The configuration allowed uploads; changing the member takes effect on the next command
  // without a restart.
  script.AllowFileUpload = false;
  EXPECT_EQ(ReplyNode(Call("CreateScriptSubFolders", {{"FolderPath", "n3"}}).Reply, "ErrorText"),
            "AllowFileUpload failed");
  EXPECT_FALSE(fs::exists(scripts.Path() + "/n3"));
}

// Stopping the module ends every kind of running script, and frees the
// states only once they are back.
TEST_F(ScriptModule, StopEndsRunningScriptsBeforeItClosesTheStates) {
  // The outer loop catches each error and starts over, so a single error raised into the script
  // would not end it. The stop has to get past the script's own pcall.
  scripts.Write("loop.lua", "while true do pcall(function() while true do end end) end");
  // This run sits in a wait of 60 s, which the stop has to cut short.
  scripts.Write("wait.lua", "wait_time(60000)");
  auto loop = std::async(std::launch::async, [this] { return Exec("loop"); });
  auto wait = std::async(std::launch::async, [this] { return Exec("wait"); });
  ASSERT_TRUE(Exec("loop", {}, {}, "ForkExecuteScript").Ok);
  // Two synchronous runs and one fork fill the three states; the stop is tested only once all of
  // them are busy.
  ASSERT_TRUE(script_test::WaitUntil([&] { return ReplyNode(Call("FreeCount").Reply, "FreeCount") == "0"; }));
  // A weak pointer watches the pool without keeping it alive, so expired() below proves that the
  // last owner has let go.
  std::weak_ptr<castra::TLUASessionPool> pool = script.Pool();

  auto t0 = std::chrono::steady_clock::now();
  script.Shutdown();
  // Staying under 3 s, the value of StopWait, shows that the runs ended by themselves and the
  // limit was not used up.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_FALSE(script.Online());
  EXPECT_EQ(ReplyNode(loop.get().Reply, "ErrorText"), "lua_pcall error detected");
  EXPECT_EQ(ReplyNode(wait.get().Reply, "ErrorText"), "lua_pcall error detected");
  EXPECT_TRUE(pool.expired());
  EXPECT_TRUE(log.WaitFor("SCRIPT shutdown."));
  // Checked after the shutdown line has arrived, so that a warning logged before it would be there
  // too.
  EXPECT_FALSE(log.Contains("still in use"));
  EXPECT_EQ(ReplyNode(Exec("loop").Reply, "ErrorText"), "service not ready");
  // And it starts again with fresh states.
  script.StartupFromConfig(*service);
  scripts.Write("ok.lua", "");
  EXPECT_TRUE(Exec("ok").Ok);
}

class PeriodicScript : public TimedScriptModule {
 protected:
  // Set in the constructor, since SetUp turns it into UsePeriodicTimer.
  PeriodicScript() { periodic = true; }
};

TEST_F(PeriodicScript, ASlowPeriodicScriptIsNeverStartedTwice) {
  // The section is entered with a wait of 0, so a second run at the same time would fail at once
  // and log the overlap. The script never leaves the section itself, so later runs also depend on
  // it being freed when a run ends.
  scripts.Write("PERIODIC_TIMER.lua",
                "local ok = critical_session_enter('periodic-once', 0) "
                "if not ok then log_msg('periodic overlap') end "
                "wait_time(350) log_msg('periodic ran')");
  EXPECT_TRUE(log.WaitFor("PeriodicTimerTimer:*WARNING* PERIODIC_TIMER still runs; this tick is skipped"));
  EXPECT_TRUE(log.WaitFor("periodic ran"));
  // Leaves time for further ticks and runs, so that an overlap after the first run would show as
  // well.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_FALSE(log.Contains("periodic overlap"));
}
