// The script functions on the running server, one Lua script per family
// with a table of calls and the values they must give (tests/support/
// lua, run by the harness preloaded from check.lua), and a table of calls
// that must end the run with their texts. Databases are fresh per test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "support/ScriptTables.h"
#include "support/SessionCalls.h"
#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/PgScratch.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace castra_test;

namespace {

namespace tables = castra_test::tables;
using tables::Params;
using tables::Results;

// Which databases a test needs.
struct Needs {
  // Counter and Convert each mean a Firebird database file. With either set, Start gives the
  // server a Firebird address, and with both false it gives none. Each flag also decides whether
  // Start waits for that module to come online.
  bool Counter = false;
  bool Convert = false;
  bool Oracle = false;  // ORACLE on a PostgreSQL database of the test's own
};

// Every test calls Start before anything else, since the helpers below all go through S(). Members
// are destroyed in reverse order of declaration, so server_ stays last: the server object goes
// before the databases it was pointed at, and scratch_ goes at the very end.
class ScriptFunctionTables : public ::testing::Test {
 protected:
  // An ASSERT that fails in here leaves only Start, not the test that called it. A test that must
  // not go on after that wraps the call in ASSERT_NO_FATAL_FAILURE, while an exception thrown here
  // ends the test body by itself.
  void Start(Needs N) {
    CastraServer::Options o;
    if (N.Counter || N.Convert) o.Firebird = "localhost:3050";
    if (N.Counter) {
      // The path is kept in a member because SeriesStrings later writes rows straight into this
      // database, past the server.
      counterDb_ = scratch_.MakeCounterDb();
      o.Settings["Class/Counter/DatabaseFile"] = counterDb_;
      o.Settings["Class/Counter/SessionPool"] = "2";
    }
    if (N.Convert) {
      const std::string db = scratch_.File("CONVERT.IB");
      // Thrown rather than asserted, so the test body ends here too and does not go on with
      // server_ still null.
      if (FirebirdScratch::DbInit(db) != 0) throw std::runtime_error("castra-dbinit failed for " + db);
      o.Settings["Class/Convert/DatabaseFile"] = db;
      o.Settings["Class/Convert/SessionPool"] = "2";
    }
    if (N.Oracle) {
      oracle_ = std::make_unique<PgScratch>();
      for (const auto& [key, value] : oracle_->ServerSettings(2)) {
        // With a start position of 0, rfind can match only at the beginning of the key, so this is
        // a prefix test. PgScratch's settings for other classes are dropped and their modules stay
        // as this fixture set them.
        if (key.rfind("Class/Oracle/", 0) == 0) o.Settings[key] = value;
      }
    }
    // A fixed zone, nine hours ahead of UTC with no daylight saving, keeps local times in the
    // tables from depending on the machine or the season.
    o.Environment["TZ"] = "Asia/Tokyo";
    // The object comes first because WriteTableScripts takes it to find where the scripts go. The
    // process is started only further down, once settings, databases and scripts are all in place.
    server_ = std::make_unique<CastraServer>(o);
    const fs::path scripts = tables::WriteTableScripts(*server_);
    fs::create_directories(scripts / "sub" / "deep");
    WriteFileBytes(scripts / "sub" / "a.lua", "");
    WriteFileBytes(scripts / "sub" / "deep" / "b.lua", "");
    // Runs whatever text the caller passes as the parameter "code". On a syntax error loadstring
    // gives nil and a message, and assert turns that into an error, so a mistyped snippet fails
    // its run instead of doing nothing.
    WriteFileBytes(scripts / "code.lua", "assert(loadstring(g_params.code))()");
    server_->Start();
    for (const char* m : {"SCRIPT", "SESSION"}) {
      ASSERT_TRUE(server_->WaitModule(m, "ONLINE")) << m;
    }
    // These modules are waited for only when the test asked for their database. For any other test
    // they may stay offline without failing the start.
    if (N.Counter) {
      ASSERT_TRUE(server_->WaitModule("COUNTER", "ONLINE"));
    }
    if (N.Convert) {
      ASSERT_TRUE(server_->WaitModule("CONVERT", "ONLINE"));
    }
    if (N.Oracle) {
      ASSERT_TRUE(server_->WaitModule("ORACLE", "ONLINE"));
    }
  }

  // The server; a test whose start failed (a database that could not be
  // made) ends here rather than reaching for a server it has not got.
  CastraServer& S() {
    // An ASSERT cannot be used in a function that returns a value, so a missing server is reported
    // by an exception.
    if (!server_) throw std::runtime_error("the test's server was not started");
    return *server_;
  }

  // Hands back the reply as it came, failed runs included. Callers check ReplyResult or ErrorText
  // themselves, as the kill test does with a run it expects to fail.
  kovel::Lines Run(const std::string& Name, const Params& P = {}, const std::vector<std::string>& Attrs = {}) {
    return tables::RunScript(S(), Name, P, Attrs);
  }
  Results RunResults(const std::string& Name, const Params& P = {}) { return tables::RunResults(S(), Name, P); }
  Results CheckTable(const std::string& Name, const Params& P = {}) { return tables::CheckTable(S(), Name, P); }

  // Each call must end its run with the text given.
  void CheckRunEnds(const std::vector<std::pair<std::string, std::string>>& Cases) {
    tables::CheckRunEnds(S(), Cases);
  }

  // Makes a new session on each call, so two tables never share one by accident. It talks to the
  // server and therefore works only after Start.
  std::string NewToken() { return session_test::NewSession(S(), {{"LoginName", "tester"}}); }

  FirebirdScratch scratch_;
  std::string counterDb_;
  std::unique_ptr<PgScratch> oracle_;
  std::unique_ptr<CastraServer> server_;
};

}  // namespace

TEST_F(ScriptFunctionTables, RunsAndTasks) {
  Start({});
  Results r = CheckTable("runs");
  EXPECT_EQ(r["own"], "yes");
  EXPECT_EQ(r["from_child"], "reported");
  // A pair refused for an unknown task id left nothing behind.
  kovel::Lines params = S().Call("SESSION", "ListGlobalParams");
  // Looks for the id anywhere in each record rather than comparing whole keys, so a key or value
  // that merely contains it is caught as well.
  for (const std::string& line : session_test::ChildTexts(params, "List/Records")) {
    EXPECT_EQ(line.find("LUA12345678901234"), std::string::npos) << line;
  }
  // The case wrapped in pcall matters: the run must still end with the text, so a script cannot
  // catch this refusal and carry on. Where a table is followed by a further argument, the expected
  // text has the word "table" after the function's name.
  CheckRunEnds({
      {"script_exec('child')", "incorrect argument (script_exec)"},
      {"script_exec('child', 'a', 'b', 'c')", "incorrect argument (script_exec)"},
      {"script_exec('child', {}, 1)", "incorrect argument (script_exec table)"},
      {"script_exec2('child', {}, 1)", "incorrect argument (script_exec2 table)"},
      {"script_exec2('child', 'a')", "incorrect argument (script_exec2)"},
      {"script_fork_exec('child', {}, 1)", "incorrect argument (script_fork_exec table)"},
      {"script_fork_exec()", "incorrect argument (script_fork_exec)"},
      {"script_result(g_taskid, 'k', '')", "parameter error (script_result)"},
      {"pcall(script_result, '', 'k', 'v')", "parameter error (script_result)"},
      {"script_result(g_taskid, 'k')", "incorrect argument (script_result)"},
      {"script_kill()", "incorrect argument (script_kill)"},
      {"script_job_roster(1)", "incorrect argument (script_job_roster)"},
      {"script_file_list('a', 'b')", "incorrect argument (script_file_list)"},
  });
}

TEST_F(ScriptFunctionTables, ServicesLoggingAndLocks) {
  // Designated initializers must follow the order in which Needs declares its fields, so a new
  // field there has to keep its place here.
  Start({.Counter = false, .Convert = true});
  CheckTable("services");
  // Asked after the table has run: the module that ran those scripts must itself still be online
  // at the end.
  EXPECT_EQ(DocText(S().Call("BASIC", "GetServerInfo"), "Document/Modules/SCRIPT"), "ONLINE");
  // The texts are compared as the server gives them. A refused critical_section_enter or
  // critical_section_leave names its critical_session_ counterpart, so the name in the text is not
  // always the one the script called.
  CheckRunEnds({
      {"log_msg()", "incorrect argument (log_msg)"},
      {"log_msg('a', 'b', 'c')", "incorrect argument (log_msg)"},
      {"wait_time()", "incorrect argument (wait_time)"},
      {"perform_kovel('BASIC')", "incorrect argument (perform_kovel)"},
      {"perform_kovel('BASIC', 'GetServerName', 'Name')", "incorrect argument (perform_kovel)"},
      {"service_module_status(1)", "incorrect argument (service_module_status)"},
      {"service_module_restart()", "incorrect argument (service_module_restart)"},
      {"critical_session_enter('m')", "incorrect argument (critical_session_enter)"},
      {"critical_section_enter('m')", "incorrect argument (critical_session_enter)"},
      {"critical_section_leave()", "incorrect argument (critical_session_leave)"},
      {"event_set()", "incorrect argument (event_set)"},
      {"event_wait('e')", "incorrect argument (event_wait)"},
  });
}

TEST_F(ScriptFunctionTables, TextListCsvAndHex) {
  Start({});
  CheckTable("text");
  // Many cases sit just past a limit: 256 is one more than a byte holds, and 65536 one more than a
  // 16-bit length. In '00035859' the length 0003 promises three bytes but only 58 and 59 follow.
  // The yen case is joined from two Lua strings because a C++ hex escape takes in every hex digit
  // after it, so \xA5 directly before 100 would not compile as meant.
  CheckRunEnds({
      {"key_val_to_tbl()", "incorrect argument (key_val_to_tbl)"},
      {"ssv_to_tbl('a', 'b')", "incorrect argument (ssv_to_list)"},
      {"csv_to_tbl()", "incorrect argument (csv_to_list)"},
      {"list_to_str(65, 256)", "incorrect data format (list_to_str)"},
      {"list_to_str(-1)", "incorrect data format (list_to_str)"},
      {"tbl_to_str()", "incorrect argument (tbl_to_str)"},
      {"tbl_to_str('AB')", "invalid argument (tbl_to_str)"},
      {"tbl_to_str({300})", "incorrect data format (tbl_to_str)"},
      {"tbl_to_str({1.5})", "'1.5' is not a valid integer value"},
      {"pcall(tbl_to_str, {true})", "ParseParamTable:incorrect \"value\" type"},
      {"str_to_tbl()", "incorrect argument (str_to_tbl)"},
      // A character CP932 lacks, a look-alike too, has no bytes to give.
      {"str_to_tbl('a\xC2\xA5' .. '100')",
       "str convert error (str_to_tbl): the text holds a character that Shift_JIS lacks (U+00A5)"},
      {"str_to_tbl('\xF0\x9F\x98\x80')",
       "str convert error (str_to_tbl): the text holds a character that Shift_JIS lacks (U+1F600)"},
      {"list_to_hex(1, 256)", "incorrect data format (list_to_hex)"},
      {"tbl_to_hex(1)", "invalid argument (tbl_to_hex)"},
      {"tbl_to_hex({'zz'})", "'zz' is not a valid integer value"},
      {"hex_to_tbl()", "incorrect argument (hex_to_list)"},
      {"hex_to_tbl('ABC')", "incorrect hex format (hex_to_list)"},
      {"hex_to_tbl('0G')", "hex convert error (hex_to_list)"},
      {"writeUTF_hex(string.rep('x', 65536))", "str length error (writeUTF_hex)"},
      {"readUTF_hex('000')", "incorrect hex format (readUTF_hex)"},
      {"readUTF_hex('00')", "incorrect hex format (readUTF_hex)"},
      {"readUTF_hex('00035859')", "incorrect data format (readUTF_hex)"},
      {"readUTF_hex('0001ZZ')", "'$ZZ' is not a valid integer value"},
      {"readUTF_hex('00G1')", "'$00G1' is not a valid integer value"},
  });
}

TEST_F(ScriptFunctionTables, DatesBitsAndGps) {
  Start({.Counter = false, .Convert = true});
  CheckTable("datebitgps");
  // Most cases give one argument too few or too many. A refused bit_tohex is reported as
  // bin_tohex, and the table expects exactly that.
  CheckRunEnds({
      {"bit_and()", "incorrect argument (bit_and)"},
      {"bit_rshift(1)", "incorrect argument (bit_rshift)"},
      {"bit_not(1, 2)", "incorrect argument (bit_not)"},
      {"bit_tohex()", "incorrect argument (bin_tohex)"},
      {"bit_tohex(1, 2, 3)", "incorrect argument (bin_tohex)"},
      {"seconds_between(2000, 1, 1)", "incorrect argument (seconds_between)"},
      {"inc_day(1, 2000, 1)", "incorrect argument (inc_day)"},
      {"day_of_week(2000, 1)", "incorrect argument (day_of_week)"},
      {"str_to_datetime()", "incorrect argument (str_to_datetime)"},
      {"gps_coordinate_dmm('deg', 1, 2, 'N')", "incorrect argument (gps_coordinate_dmm)"},
      {"gps_coordinate_deg('deg', 1)", "incorrect argument (gps_coordinate_deg)"},
      {"gps_distance_course('deg', 1, 2, 3, 4, 5)", "incorrect argument (gps_distance_course)"},
      {"gps_utc_to_local('010100')", "incorrect argument (gps_utc_to_local)"},
  });
}

TEST_F(ScriptFunctionTables, SharedAndSessionData) {
  Start({});
  // The session has to exist before the script runs, so its token is made here and handed in as a
  // parameter.
  CheckTable("shared", {{"token", NewToken()}});
  CheckRunEnds({
      {"get_shared_data()", "incorrect argument (get_shared_data)"},
      {"set_shared_data('k')", "incorrect argument (set_shared_data)"},
      {"inc_shared_data('k', true, 1)", "incorrect argument (inc_shared_data)"},
      {"dec_shared_data()", "incorrect argument (dec_shared_data)"},
      {"get_session_data('t')", "incorrect argument (get_session_data)"},
      {"set_session_data('t', 'k')", "incorrect argument (set_session_data)"},
      {"set_all_session_data('k')", "incorrect argument (set_all_session_data)"},
  });
}

TEST_F(ScriptFunctionTables, StringLists) {
  Start({.Counter = true, .Convert = false});
  CheckTable("strlist", {{"token", NewToken()}});
  // Where a function takes optional arguments the cases try both ends: add_shared_strlist is
  // refused with one argument and again with five.
  CheckRunEnds({
      {"add_shared_strlist('c')", "incorrect argument (add_shared_strlist)"},
      {"add_shared_strlist('c', 's', true, 3, 4)", "incorrect argument (add_shared_strlist)"},
      {"get_shared_strlist()", "incorrect argument (get_shared_strlist)"},
      {"list_shared_strlist('a', 'b')", "incorrect argument (list_shared_strlist)"},
      {"add_session_strlist('t', 'c')", "incorrect argument (add_session_strlist)"},
      {"clear_all_session_strlist('t')", "incorrect argument (clear_all_session_strlist)"},
      {"add_permanent_strlist('c', 's', true, 1)", "incorrect argument (add_permanent_strlist)"},
      {"count_permanent_strlist()", "incorrect argument (count_permanent_strlist)"},
  });
}

// Waits that a script asks for: a negative wait_time does not wait, a huge
// one (or one beyond 32 bits) does not wrap round to a short or endless
// wait, and a kill ends every kind of wait at once.
TEST_F(ScriptFunctionTables, WaitsAreClampedAndEndedByAKill) {
  Start({});
  const fs::path scripts = fs::path(S().ConfigFolder()) / "Scripts";
  // The same text as code.lua under a name of its own, so that the task lookup by script name
  // finds the waiting run and no other.
  WriteFileBytes(scripts / "waiting.lua", "assert(loadstring(g_params.code))()");
  // The order inside the script counts. It sets 'held' only after it has the mutex, so a reader
  // who sees 'y' knows the mutex is taken. It then waits for an event nobody sets, which keeps the
  // run alive until it is killed.
  WriteFileBytes(scripts / "holder.lua",
                 "critical_session_enter('waits.held', 0) set_shared_data('held', 'y', true) "
                 "event_wait('never.set', -1)");
  auto t0 = std::chrono::steady_clock::now();
  // Three counts that must not wait: a plain negative one, one far below any integer type's range,
  // and 0/0, which is not a number and compares false with everything. All three together have to
  // finish within the two seconds checked next.
  EXPECT_EQ(ReplyResult(Run("code", {{"code", "wait_time(-5) wait_time(-1e300) wait_time(0/0)"}})), "Success");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

  // The task id of the running script Name, once it runs.
  auto taskOf = [this](const std::string& Name) { return WaitActiveTask(S(), Name); };
  auto kill = [this](const std::string& Task) {
    return ReplyResult(S().Call("SCRIPT", "KillTask", {{"TaskID", Task}, {"Signal", "9"}}));
  };

  // One run holds the mutex the last wait asks for.
  auto holder = std::async(std::launch::async, [this] { return Run("holder"); });
  // These runs wait without end: a failed check stops the server first
  // while a call is unanswered.
  tables::StopOnFailure stopHolder(S(), holder);
  const std::string holderTask = taskOf("holder");
  ASSERT_FALSE(holderTask.empty());
  // Polls up to 250 times, 20 ms apart, so about 5 s, until the holder has reported the mutex as
  // taken.
  for (int i = 0; i < 250; ++i) {
    if (ReplyNode(S().Call("SESSION", "GetGlobalParam", {{"Key", "held"}}), "Value") == "y") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Counts chosen for what they become in 32 bits: 2^32 + 50 would wrap to 50, 2^40 to 0, and 1e12
  // to 3567587328, which is -727379968 when signed. The -1 is the endless wait, and the last call
  // waits for the mutex the holder has.
  for (const char* wait : {"wait_time(1e12)", "wait_time(2^32 + 50)", "event_wait('never.set', -1)",
                           "event_wait('never.set', 2^32 + 50)", "critical_session_enter('waits.held', 2^40)"}) {
    auto run = std::async(std::launch::async, [this, wait] { return Run("waiting", {{"code", wait}}); });
    // Declared after run, so it is destroyed before it. The destructor of a future from std::async
    // blocks until its thread is done, so the guard must act first or a failed check would hang
    // here.
    tables::StopOnFailure stopRun(S(), run);
    const std::string task = taskOf("waiting");
    ASSERT_FALSE(task.empty()) << wait;
    // Still waiting well after the 50 ms (or none) a wrapped count gives.
    ASSERT_EQ(run.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << wait << " returned";
    // Set anew after the half second above, so that only the time from the kill to the end of the
    // run is measured.
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(kill(task), "Success") << wait;
    // Asserted before run.get(), which would block without limit on a run that is still going. The
    // 5 s only bound a hang; the limit that the kill must meet is the 2 s below.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready) << wait << " outlived the kill";
    EXPECT_EQ(ReplyNode(run.get(), "ErrorText"), "lua_pcall error detected") << wait;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << wait;
  }
  // Killed last on purpose: the final wait of the loop needs the mutex still held, or it could
  // return at once instead of waiting.
  EXPECT_EQ(kill(holderTask), "Success");
  EXPECT_EQ(holder.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(ScriptFunctionTables, PermanentDataAndStatistics) {
  // Stops the test if COUNTER did not come online, since everything below would fail for that
  // reason alone.
  ASSERT_NO_FATAL_FAILURE(Start({.Counter = true, .Convert = false}));
  CheckTable("permanent");
  // A script's increment is what a peer reads.
  ASSERT_EQ(ReplyResult(S().Call("COUNTER", "UpdatePermanentParam", {{"Key", "visits"}, {"Value", "41"}})), "Success");
  // The script compares with the string '42'. In Lua a number never equals a string, so this also
  // fixes the type that inc_permanent_data returns.
  kovel::Lines run = Run("code", {{"code", "local ok, v = inc_permanent_data('visits') assert(ok and v == '42')"}});
  EXPECT_EQ(ReplyResult(run), "Success") << ReplyNode(run, "ErrorText");
  // Read through the COUNTER module and not by a script, which shows that the new value reached
  // the module's own data.
  EXPECT_EQ(ReplyNode(S().Call("COUNTER", "GetPermanentParam", {{"Key", "visits"}}), "Value"), "42");
  CheckRunEnds({
      {"get_permanent_data()", "incorrect argument (get_permanent_data)"},
      {"get_permanent_data('k', true, 1)", "incorrect argument (get_permanent_data)"},
      {"set_permanent_data('k')", "incorrect argument (set_permanent_data)"},
      {"inc_permanent_data('k', 1)", "incorrect argument (inc_permanent_data)"},
      {"dec_permanent_data()", "incorrect argument (dec_permanent_data)"},
      {"add_stat_data('k')", "incorrect argument (add_stat_data)"},
      {"add_stat_data('k', 1, '', 4)", "incorrect argument (add_stat_data)"},
      {"search_stat_data('k', true, '', '')", "incorrect argument (search_stat_data)"},
      {"key_list_stat_data('a', 'b')", "incorrect argument (key_list_stat_data)"},
      {"summary_stat_data('k', '', 60)", "incorrect argument (summary_stat_data)"},
  });
}

TEST_F(ScriptFunctionTables, SeriesStrings) {
  ASSERT_NO_FATAL_FAILURE(Start({.Counter = true, .Convert = false}));
  CheckTable("series");
  // A search cut at its 5000 items says so with a fifth result, true.
  FirebirdScratch::Exec(
      counterDb_,
      "insert into series_string (key_data, value_data, time_data) "
      "with recursive d (x) as (select 0 from rdb$database union all select x + 1 from d where x < 99), "
      "n (i) as (select a.x * 100 + b.x from d a cross join d b) "
      "select 'many', 'v' || i, dateadd(i second to timestamp '2024-03-01 00:00:00') from n where i <= 5000");
  // The insert makes d the numbers 0 to 99, crosses it with itself for 0 to 9999 and keeps 0 to
  // 5000, which is 5001 rows, one more than a search returns. They lie one second apart, so the
  // 5000th is v4999 and v5000 is the one cut off. The second search asks for 10 items itself and
  // must give four results; select('#') counts them even if one were nil.
  kovel::Lines cut = Run("code", {{"code", R"(
    local ok, keys, values, stamps, cut = search_series_str('many', true, '', '', '')
    assert(ok and #keys == 5000 and #values == 5000 and #stamps == 5000, 'cut ' .. #keys)
    assert(values[5000] == 'v4999' and cut == true, 'last ' .. tostring(values[5000]) .. ' ' .. tostring(cut))
    local n = select('#', search_series_str('many', false, '', '', '', 10))
    assert(n == 4, 'a list within the limit gave ' .. n .. ' results')
  )"}});
  EXPECT_EQ(ReplyResult(cut), "Success") << ReplyNode(cut, "ErrorText");
  CheckRunEnds({
      {"add_series_str('k')", "incorrect argument (add_series_str)"},
      {"search_series_str('k', true, '', '')", "incorrect argument (search_series_str)"},
      {"key_list_series_str('a', 'b')", "incorrect argument (key_list_series_str)"},
      {"count_series_str()", "incorrect argument (count_series_str)"},
  });
}

TEST_F(ScriptFunctionTables, OracleData) {
  // Counter and Convert stay false, so the server gets no Firebird address and ORACLE runs on the
  // PostgreSQL scratch database alone.
  ASSERT_NO_FATAL_FAILURE(Start({.Oracle = true}));
  CheckTable("oracle");
  CheckRunEnds({
      {"get_oracle_data('k', true)", "incorrect argument (get_oracle_data)"},
      {"set_oracle_data('k')", "incorrect argument (set_oracle_data)"},
      {"inc_oracle_data()", "incorrect argument (inc_oracle_data)"},
      {"add_stat_oracle('k')", "incorrect argument (add_stat_oracle)"},
      {"summary_stat_oracle('k', '', 60, 1, 5)", "incorrect argument (summary_stat_oracle)"},
      {"add_oracle_strlist('c')", "incorrect argument (add_oracle_strlist)"},
      {"get_oracle_strlist('c', true, 1)", "incorrect argument (get_oracle_strlist)"},
      {"clear_oracle_strlist()", "incorrect argument (clear_oracle_strlist)"},
      {"remove_oracle_strlist('c')", "incorrect argument (remove_oracle_strlist)"},
      {"count_oracle_strlist('c', 1)", "incorrect argument (count_oracle_strlist)"},
      {"pop_oracle_strlist()", "incorrect argument (pop_oracle_strlist)"},
  });
}

TEST_F(ScriptFunctionTables, MasterData) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  // Start does not wait for MASTERS, so the one test that uses it does so here.
  ASSERT_TRUE(S().WaitModule("MASTERS", "ONLINE"));
  CheckTable("masters");
  CheckRunEnds({
      {"master_item_find('M', 'A')", "incorrect argument (master_item_find)"},
      {"master_item_list()", "incorrect argument (master_item_list)"},
      {"master_create('M', 'd', 'x')", "incorrect argument (master_create)"},
      {"master_delete()", "incorrect argument (master_delete)"},
      {"master_item_add('M', 'A')", "incorrect argument (master_item_add)"},
      {"master_item_delete('M')", "incorrect argument (master_item_delete)"},
  });
}

// Without ORACLE running, every ORACLE function answers false and logs the
// dispatcher's answer.
TEST_F(ScriptFunctionTables, OracleFunctionsAnswerFalseWhileOracleIsOffline) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  // Checked first because the test means nothing if ORACLE is up: the calls below could then
  // succeed. Start({}) passes on no Oracle settings.
  ASSERT_NE(DocText(S().Call("BASIC", "GetServerInfo"), "Document/Modules/ORACLE"), "ONLINE");
  // Each call is wrapped in a function so that the loop can make it and gather all its results in
  // a table. A length of 1 with false in it shows that no error text or second value comes along.
  kovel::Lines run = Run("code", {{"code", R"(
    for name, call in pairs {
      get_oracle_data = function() return get_oracle_data('k') end,
      add_stat_oracle = function() return add_stat_oracle('k', 1) end,
      summary_stat_oracle = function() return summary_stat_oracle('k', '2024/01/01', 60, 1) end,
      get_oracle_strlist = function() return get_oracle_strlist('c') end,
      pop_oracle_strlist = function() return pop_oracle_strlist('c') end,
    } do
      local got = {call()}
      assert(#got == 1 and got[1] == false, name .. ' gave ' .. tostring(got[1]))
    end
  )"}});
  EXPECT_EQ(ReplyResult(run), "Success") << ReplyNode(run, "ErrorText");
  // The reason for the failure is not in the result, so it is looked for in the log. The wording
  // differs by function: this one logs an *ERROR* line, while summary_stat_oracle logs an
  // *EXCEPTION* that names SummaryStatData.
  EXPECT_TRUE(S().Log().WaitFor("get_oracle_data:*ERROR* service not ready"));
  EXPECT_TRUE(S().Log().WaitFor("summary_stat_oracle:*EXCEPTION* SummaryStatData failed, service not ready"));
}
