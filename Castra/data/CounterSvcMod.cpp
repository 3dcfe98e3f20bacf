/*
 * Serves XML requests on two single-value counters and on a table of numbering counters addressed
 * by three keys, all kept in a database. A handler parses its request, runs its statements as a
 * lambda through RunIBPWorker on the session pool, and turns an exception into a "Fail" reply. The
 * session index that comes back is reported as UsedDB, and a later request names it to commit or
 * roll back a delayed transaction. The combined commands build on this by sending sub-requests
 * through CounterCall. Startup has to provide the pool and the mutex before requests can work, and
 * Shutdown waits for running handlers before it releases them.
 */
#include "Castra/data/CounterSvcMod.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "Castra/core/NVAppService.h"
#include "Castra/data/IBPWorker.h"
#include "Castra/data/JobAbort.h"
#include "Castra/data/StoreHandlerFrame.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

const char* const kModule = "COUNTER";

void Log(const std::string& text) { SvcLogMsg(kModule, text, 0); }

// The table and column of counter 1 and counter 2.
const char* const kSelect[] = {"", "select cnt1 from counter", "select cnt2 from counter2"};
// Which (1 or 2) indexes these arrays directly, so slot 0 is only a filler. The updates have no
// where clause and write every row of their table, which is why callers check RowsAffected for
// zero.
const char* const kUpdate[] = {"", "update counter set cnt1 = :p_cnt1 ",
                               "update counter2 set cnt2 = :p_cnt2 "};
const char* const kParam[] = {"", "p_cnt1", "p_cnt2"};
const char* const kTable[] = {"", "counter", "counter2"};

// A missing node, a missing attribute and an empty attribute all give "", so callers cannot tell
// them apart and treat "" as "not given".
std::string Attr(const pugi::xml_document& Request, const char* Path, const char* Name) {
  pugi::xml_node n = kovel::FindPath(Request, Path);
  return n ? n.attribute(Name).value() : "";
}

std::string CommandAttr(const pugi::xml_document& Request, const char* Name) {
  return Attr(Request, "Request/Command", Name);
}

// A decimal 32-bit integer, blanks around it allowed. Raises the
// conversion error the replies carry for anything else.
std::int32_t ToInt32(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  std::string_view t = text.substr(b, e - b);
  // from_chars accepts a minus sign but no plus sign, so "+5" has to lose its sign here to be read
  // as 5.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  std::int32_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end pointer check refuses trailing characters: "12x" parses as 12 but stops before the
  // "x". A value such as 2147483648 is refused through r.ec. The message quotes the text as it
  // came, blanks included.
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    throw EJobAbort("'" + std::string(text) + "' is not a valid integer value");
  }
  return v;
}

void ReplyFail(kovel::Lines& Reply, const std::string& Text) {
  kovel::SetReplyResult(Reply, "Fail", Text, "ERR01001");
}

// The value of the last row of a one-column query, 0 when there is none.
std::int32_t LastRowValue(platform::fb::TFbStatement& q) {
  // The statement must already be prepared. Fetching to the end leaves no open rows behind, so the
  // caller can prepare the same statement object again, as SelectRecords does.
  q.Execute();
  std::int32_t v = 0;
  while (q.Fetch()) v = q.AsInteger(0);
  return v;
}

// One request to a COUNTER service on Host (this server's own port; run
// in-process when Host is this server). True when it succeeded.
bool CounterCall(const std::string& Host, const std::string& Command, bool Delay,
                 const std::vector<std::pair<std::string, std::string>>& Elements,
                 const std::string& MessageBackup, kovel::Lines& Reply, std::string& UsedDB,
                 std::string& ErrorText) {
  // The port and the server object both come from the global service, so without it no sub-request
  // can be addressed. The exception takes the caller into its catch block, just like a refused
  // sub-request.
  if (NVAppService == nullptr || NVAppService->ConfigValue == nullptr) {
    throw EJobAbort("service is not running");
  }
  kovel::Lines req;
  kovel::BuildCmdSkel("COUNTER", Command, req, Delay);
  for (const auto& [k, v] : Elements) kovel::AddRequestNode(k, v, req);
  kovel::AddRequestNode("MessageBackup", MessageBackup, req);
  // Callers reuse one Lines object for several calls, so the previous reply has to go before the
  // next one arrives.
  Reply.clear();
  return kovel::PerformKOVELCmdEx(nullptr, Host, NVAppService->ConfigValue->PortNumber, req, Reply,
                                  UsedDB, ErrorText, true, NVAppService->Svr);
}

}  // namespace

// Binds each request name to a member function. The stored lambdas hold this, so they are valid
// only as long as the module itself. Decrements need no entry of their own here: the increment
// handlers compare Request/Command with the name of the negating command and turn the step around.
TCounterSvcMod::TCounterSvcMod() : TServiceModule("COUNTER") {
  auto reg = [this](const char* name, bool (TCounterSvcMod::*fn)(pugi::xml_document&, kovel::Lines&)) {
    RegisterHandler(name, [this, fn](pugi::xml_document& q, kovel::Lines& r) { return (this->*fn)(q, r); });
  };
  reg("IBDelayCommit", &TCounterSvcMod::IBDelayCommit);
  reg("IBDelayRollback", &TCounterSvcMod::IBDelayRollback);
  reg("GetCounter", &TCounterSvcMod::GetCounter);
  reg("GetCounter2", &TCounterSvcMod::GetCounter2);
  reg("GetCounter12", &TCounterSvcMod::GetCounter12);
  reg("IncCounter12", &TCounterSvcMod::IncCounter12);
  reg("IncCounterDelayCommit", &TCounterSvcMod::IncCounterDelayCommit);
  reg("IncCounterFreeQuery", &TCounterSvcMod::IncCounterFreeQuery);
  reg("IncCounter", &TCounterSvcMod::IncCounter);
  reg("IncCounter2", &TCounterSvcMod::IncCounter2);
  reg("UpdateUserCounter", &TCounterSvcMod::UpdateUserCounter);
  reg("SelectCounters", &TCounterSvcMod::SelectCounters);
  reg("LoadCounters", &TCounterSvcMod::LoadCounters);
}

TCounterSvcMod::~TCounterSvcMod() = default;

// Reads the settings from the host and passes them on to Startup. The "localhost:" prefix makes
// the client library reach the database file through the server on this machine instead of opening
// the file itself.
void TCounterSvcMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  const TConfigMod& cfg = Host.Config();
  Startup("localhost:" + cfg.Counter_DatabaseFile, cfg.Counter_SessionPool, Host.OwnerName(),
          Host.IBLibraryPath());
}

void TCounterSvcMod::Startup(const std::string& DBFile, int MaxSessions, const std::string& OwnerName,
                             const std::string& LibraryName) {
  FOwnerName = OwnerName;
  // The pool stays in a local pointer until the mutex is open as well. If either step throws, the
  // new pool is destroyed on the way out, MyDBSessions keeps its former value and the module is
  // not set online.
  auto pool = std::make_unique<TIBPSessionPool>(MaxSessions, DBFile, OwnerName + "NVCntrSvc", LibraryName);
  if (!pool->InitPool()) {
    Log("Startup:*ERROR* initialization failed. msg =" + pool->LastErrorMessage());
    throw EIBPSessionCtrlError("Initialaization failed.");
  }
  // The owner name is part of the mutex name, so services with different owners do not block each
  // other, while those with the same owner share one lock.
  std::string mutexName = OwnerName + "NVCntrDBCntr";
  FDBCntrMutexHandle = platform::NamedMutex(mutexName);
  if (!FDBCntrMutexHandle.IsOpen()) throw EJobAbort("could not create mutex, " + mutexName);
  // The pool must be in place before SetOnline(true), because a handler that runs earlier would
  // get "COUNTER is not running" from Pool().
  MyDBSessions = std::move(pool);
  SetOnline(true);
  Log("COUNTER startup...");
}

// The order matters: going offline comes first, then the wait for handlers still at work, and only
// then are the mutex and the pool released. Handlers use both without checking again in
// mid-request, so releasing them earlier would pull them away from a running transaction.
void TCounterSvcMod::Shutdown() {
  SetOnline(false);
  WaitForHandlers();
  FDBCntrMutexHandle.Close();
  MyDBSessions.reset();
  Log("COUNTER shutdown.");
}

// The single access point to the sessions. Before Startup and after Shutdown the pointer is null,
// and the exception thrown here becomes a "Fail" reply in the handlers that call it inside their
// try block.
TIBPSessionPool& TCounterSvcMod::Pool() {
  if (!MyDBSessions) throw EJobAbort("COUNTER is not running");
  return *MyDBSessions;
}

// ---- finishing delayed transactions ----

bool TCounterSvcMod::FinishDelayed(pugi::xml_document& Request, kovel::Lines& Reply, bool Commit) {
  // Ends the delayed transaction held by the session that Request/UsedDB names. The result is true
  // even when the commit or rollback fails, since the failure is already told in the reply.
  kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
  std::int32_t idx;
  try {
    idx = ToInt32(kovel::GetPathText(Request, "Request/UsedDB"));
  } catch (const std::exception&) {
    // An empty, missing or non-numeric index gets this fixed text instead of the conversion error,
    // and the pool is not touched.
    ReplyFail(Reply, "Invalid session index");
    return true;
  }
  // Minus one stands for no session, so there is nothing to finish; the reply is "Fail" with an
  // empty text.
  if (idx == -1) {
    ReplyFail(Reply, "");
    return true;
  }
  try {
    if (Commit) {
      Pool().DelayCommit(idx);
    } else {
      Pool().DelayRollback(idx);
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("UsedDB", std::to_string(idx), Reply);
  } catch (const std::exception& e) {
    ReplyFail(Reply, e.what());
  }
  return true;
}

bool TCounterSvcMod::IBDelayCommit(pugi::xml_document& Request, kovel::Lines& Reply) {
  return FinishDelayed(Request, Reply, true);
}

bool TCounterSvcMod::IBDelayRollback(pugi::xml_document& Request, kovel::Lines& Reply) {
  return FinishDelayed(Request, Reply, false);
}

// ---- counters ----

int TCounterSvcMod::TestCount(int Which, std::int32_t& Value) {
  // Returns the index of the session used, while the counter itself comes back through Value. The
  // worker is asked for a read-only transaction because only a select runs. A table without rows
  // gives 0 here and no error, unlike IncCount.
  TIBPWorkerOptions opt;
  opt.Name = Which == 1 ? "TestCount" : "TestCount2";
  opt.Module = kModule;
  opt.ReadWrite = false;
  return RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare(kSelect[Which]);
    Value = LastRowValue(*q);
  });
}

// Value and session index are collected before "Success" is written, so a failed read never leaves
// a half-filled success reply.
bool TCounterSvcMod::ReadCounter(pugi::xml_document& Request, kovel::Lines& Reply, int Which) {
  kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
  try {
    std::int32_t value = 0;
    int idx = TestCount(Which, value);
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("Counter", std::to_string(value), Reply);
    kovel::AddReplyNode("UsedDB", std::to_string(idx), Reply);
  } catch (const std::exception& e) {
    ReplyFail(Reply, e.what());
  }
  return true;
}

bool TCounterSvcMod::GetCounter(pugi::xml_document& Request, kovel::Lines& Reply) {
  return ReadCounter(Request, Reply, 1);
}

bool TCounterSvcMod::GetCounter2(pugi::xml_document& Request, kovel::Lines& Reply) {
  return ReadCounter(Request, Reply, 2);
}

// Reads the counter and writes the sum back within one worker run, so both statements belong to
// the same session. With Delay set, the returned index is what the client must send back to finish
// the transaction.
int TCounterSvcMod::IncCount(int Which, std::int64_t Step, bool Delay, bool FreeQuery) {
  TIBPWorkerOptions opt;
  opt.Name = Which == 1 ? "IncCnt" : "IncCnt2";
  opt.Module = kModule;
  opt.Delay = Delay;
  // The increments log only the time-out flag: a writer refused on a
  // locked row is an everyday answer, not an event worth a log line.
  opt.LogException = false;
  return RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare(kSelect[Which]);
    // The sum is formed in 64 bits: 2147483647 plus 1 reaches the statement as 2147483648 instead
    // of turning negative. An empty table reads as 0 and is caught by the row count after the
    // update.
    std::int64_t old = LastRowValue(*q);
    auto u = w.Statement();
    u->Prepare(kUpdate[Which]);
    // Out of the 32-bit range the database refuses the value; it is never
    // wrapped around.
    u->SetInt(kParam[Which], old + Step);
    u->Execute();
    if (u->RowsAffected() == 0) {
      // An increment that stores nothing must not answer "Success". A
      // table without its row is the database's fault, so it is logged.
      std::string text = std::string("table ") + kTable[Which] + " has no row; the counter was not changed";
      Log(opt.Name + ":*EXCEPTION* " + text);
      throw EJobAbort(text);
    }
    // The pause lies inside the lambda, so the session and both statements stay in use for ten
    // milliseconds more after the update.
    if (FreeQuery) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
}

// Common body of the increment handlers. Which picks the table, and NegatingCommand is the command
// text that makes the same handler count down.
bool TCounterSvcMod::IncrementCounter(pugi::xml_document& Request, kovel::Lines& Reply, int Which,
                                      const char* NegatingCommand, bool FreeQuery) {
  kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
  try {
    // Only the exact value "delay" holds the transaction open; another value or no attribute asks
    // for a normal run.
    const bool delay = CommandAttr(Request, "transaction") == "delay";
    std::int64_t step = 1;
    // Without a Step element the step is 1, but a Step element that is present and empty is a
    // conversion error and gives "Fail".
    if (pugi::xml_node s = kovel::FindPath(Request, "Request/Step")) step = ToInt32(s.text().get());
    // A negative step is allowed, so "DecCounter" with Step -5 adds 5. The 64-bit type matters
    // here: the negation of -2147483648 does not fit into 32 bits.
    if (kovel::GetPathText(Request, "Request/Command") == NegatingCommand) step = -step;
    int idx = IncCount(Which, step, delay, FreeQuery);
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("UsedDB", std::to_string(idx), Reply);
  } catch (const std::exception& e) {
    ReplyFail(Reply, e.what());
  }
  return true;
}

bool TCounterSvcMod::IncCounter(pugi::xml_document& Request, kovel::Lines& Reply) {
  return IncrementCounter(Request, Reply, 1, "DecCounter", false);
}

bool TCounterSvcMod::IncCounter2(pugi::xml_document& Request, kovel::Lines& Reply) {
  return IncrementCounter(Request, Reply, 2, "DecCounter2", false);
}

bool TCounterSvcMod::IncCounterFreeQuery(pugi::xml_document& Request, kovel::Lines& Reply) {
  return IncrementCounter(Request, Reply, 1, "DecCounter", true);
}

// ---- numbering counters ----

int TCounterSvcMod::IBUpdateUserCounter(pugi::xml_document& Request, const std::string& Command,
                                        std::string& Counter) {
  // A missing or empty key is stored and looked up as "Default", so a request with no keys at all
  // still addresses one definite counter. The "any" marks are used only when erasing.
  std::string key[3];
  bool any[3];
  for (int i = 0; i < 3; ++i) {
    std::string path = "Request/Key" + std::to_string(i + 1);
    key[i] = kovel::GetPathText(Request, path);
    if (key[i].empty()) key[i] = "Default";
    any[i] = Attr(Request, path.c_str(), "any") == "yes";
  }
  TIBPWorkerOptions opt;
  opt.Name = "IBUpdateUserCounter";
  opt.Module = kModule;
  return RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
    // An erase statement leaves out the parameters of keys marked "any", so each name is checked
    // with HasParam before it is bound.
    auto bindKeys = [&](platform::fb::TFbStatement& q) {
      for (int i = 0; i < 3; ++i) {
        std::string p = "p_key" + std::to_string(i + 1);
        if (q.HasParam(p)) q.SetString(p, key[i]);
      }
    };
    // The select and the update share this condition, which keeps them on the same row. Both need
    // all three keys.
    const std::vector<std::string> where = {"where ( key1 = :p_key1 ) and ",
                                            "      ( key2 = :p_key2 ) and ",
                                            "      ( key3 = :p_key3 ) "};
    // Erasing drops the condition for each key marked "any". With Key2 marked, the text becomes
    // "where ( key1 = :p_key1 ) and ( key3 = :p_key3 )". With all three marked there is no where
    // clause and the whole table is emptied. Counter stays as it was, and every other command goes
    // on to the numbering part below.
    if (Command == "EraseCounterValue") {
      std::vector<std::string> sql = {"delete from usercounter "};
      std::vector<int> kept;
      for (int i = 0; i < 3; ++i) {
        if (!any[i]) kept.push_back(i);
      }
      if (!kept.empty()) sql.push_back("where ");
      for (size_t n = 0; n < kept.size(); ++n) {
        std::string k = std::to_string(kept[n] + 1);
        // The " and " is added only when another kept key follows, so the clause never ends in a
        // dangling operator.
        sql.push_back(" ( key" + k + " = :p_key" + k + " )" + (n + 1 < kept.size() ? " and " : " "));
      }
      auto q = w.Statement();
      q->Prepare(sql);
      bindKeys(*q);
      q->Execute();
      return;
    }
    // Incrementing is the default; only no_increment="yes" makes this a plain look at the current
    // value.
    const bool increment = CommandAttr(Request, "no_increment") != "yes";
    std::vector<std::string> select = {"select idval from usercounter "};
    select.insert(select.end(), where.begin(), where.end());
    auto sel = w.Statement();
    sel->Prepare(select);
    bindKeys(*sel);
    sel->Execute();
    bool found = false;
    std::int32_t value = 0;
    while (sel->Fetch()) {
      found = true;
      value = sel->AsInteger(0);
    }
    // The first use of a key set creates its row with 1, so numbering starts at 1. A plain look at
    // an unknown key set answers 0 and creates no row.
    if (!found) {
      if (increment) {
        auto ins = w.Statement();
        ins->Prepare(std::vector<std::string>{"insert into usercounter (key1, key2, key3, idval ) ",
                                              " values ( :p_key1, :p_key2, :p_key3, :p_idval ) "});
        bindKeys(*ins);
        ins->SetInt("p_idval", 1);
        ins->Execute();
        value = 1;
      } else {
        value = 0;
      }
    } else if (increment) {
      // The database adds the one itself, and the select already prepared and bound is executed
      // again to fetch the new value. Reading inside the same worker run is what lets it see the
      // update before the transaction ends.
      std::vector<std::string> update = {"update usercounter set idval = idval + 1"};
      update.insert(update.end(), where.begin(), where.end());
      auto upd = w.Statement();
      upd->Prepare(update);
      bindKeys(*upd);
      upd->Execute();
      sel->Execute();
      while (sel->Fetch()) value = sel->AsInteger(0);
    }
    char buf[32];
    // The number is padded to at least five digits: 42 becomes "00042", while 123456 is written in
    // full.
    std::snprintf(buf, sizeof buf, "%5.5d", static_cast<int>(value));
    Counter = buf;
  });
}

bool TCounterSvcMod::UpdateUserCounter(pugi::xml_document& Request, kovel::Lines& Reply) {
  kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
  try {
    const std::string command = kovel::GetPathText(Request, "Request/Command");
    std::string counter;
    int idx;
    {
      // The lock covers the whole look-up and change. Without it two requests with a new key set
      // could both find no row and both insert one. It is left before the reply is built, which
      // needs no protection, and that is why idx and counter are declared outside the block.
      kovel::NamedLockGuard<EJobAbort> lock(FDBCntrMutexHandle, COUNTER_MUTEX_WAIT_MS);
      idx = IBUpdateUserCounter(Request, command, counter);
      lock.Leave();
    }
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("UsedDB", std::to_string(idx), Reply);
    // Just this command returns the number; other commands get only the session index, even when
    // they have raised the counter.
    if (command == "GetCounterValue") kovel::AddReplyNode("Counter", counter, Reply);
  } catch (const std::exception& e) {
    Log(std::string("UpdateUserCounter:*EXCEPTION* ") + e.what());
    ReplyFail(Reply, e.what());
  }
  return true;
}

// ---- dump and restore ----

int TCounterSvcMod::SelectRecords(std::int32_t& Counter1, std::int32_t& Counter2, int MaxList,
                                  bool& BreakList, kovel::Lines& Dump) {
  // Collects both counters and up to MaxList numbering rows in one read-only worker run. The rows
  // are built as ready XML lines, so that the caller only has to append them to its reply. The
  // query has no order by, so which rows fall within the limit is up to the database.
  TIBPWorkerOptions opt;
  opt.Name = "SelectRecords";
  opt.Module = kModule;
  opt.ReadWrite = false;
  opt.LogRollback = true;
  return RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare(kSelect[1]);
    Counter1 = LastRowValue(*q);
    q->Prepare(kSelect[2]);
    Counter2 = LastRowValue(*q);
    q->Prepare("select key1, key2, key3, idval from usercounter ");
    q->Execute();
    Dump = {"  <List>", "    <Records>"};
    int written = 0;
    while (q->Fetch()) {
      // The limit is tested after a further row was fetched, so BreakList means that something was
      // really left out. With MaxList 2, two rows give a complete list, while a third row sets the
      // flag and stays unwritten. With MaxList 0 any row at all sets it.
      if (written >= MaxList) {
        BreakList = true;
        q->Close();
        break;
      }
      Dump.push_back("    <Item>");
      // Keys are free text from clients, so characters such as "<" or "&" must be escaped or the
      // list would no longer be well-formed.
      Dump.push_back("      <Key1>" + kovel::XmlEscape(q->AsString(0)) + "</Key1>");
      Dump.push_back("      <Key2>" + kovel::XmlEscape(q->AsString(1)) + "</Key2>");
      Dump.push_back("      <Key3>" + kovel::XmlEscape(q->AsString(2)) + "</Key3>");
      Dump.push_back("      <Counter>" + std::to_string(q->AsInteger(3)) + "</Counter>");
      Dump.push_back("    </Item>");
      ++written;
    }
    Dump.push_back("    </Records>");
    Dump.push_back("  </List>");
  });
}

bool TCounterSvcMod::SelectCounters(pugi::xml_document& Request, kovel::Lines& Reply) {
  kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
  try {
    std::string maxText = CommandAttr(Request, "maxlist");
    // Without a maxlist attribute at most 50 rows are listed. A text that is no integer throws and
    // ends in "Fail" before the database is asked.
    int maxList = maxText.empty() ? 50 : ToInt32(maxText);
    std::int32_t c1 = 0, c2 = 0;
    bool breakList = false;
    kovel::Lines dump;
    int idx = SelectRecords(c1, c2, maxList, breakList, dump);
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("Counter1", std::to_string(c1), Reply);
    kovel::AddReplyNode("Counter2", std::to_string(c2), Reply);
    kovel::AddReplyNode("UsedDB", std::to_string(idx), Reply);
    if (breakList) kovel::AddReplyNode("BreakList", "True", Reply);
    kovel::AppendXMLList(dump, Reply);
  } catch (const std::exception& e) {
    // The exception may come after "Success" and some nodes were already written, so the reply is
    // begun again from the skeleton before "Fail" is set.
    kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
    ReplyFail(Reply, e.what());
  }
  return true;
}

int TCounterSvcMod::LoadRecords(pugi::xml_document& Request, std::int32_t Counter1,
                                std::int32_t Counter2, bool Delay) {
  // Restores both counters and replaces the entire numbering table in one worker run, so the steps
  // share one transaction. With Delay set, the client decides afterwards whether the restored
  // state is kept.
  TIBPWorkerOptions opt;
  opt.Name = "LoadRecords";
  opt.Module = kModule;
  opt.Delay = Delay;
  opt.TestMode = false;
  opt.LogRollback = true;
  return RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
    const std::int32_t values[] = {0, Counter1, Counter2};
    for (int which = 1; which <= 2; ++which) {
      auto u = w.Statement();
      u->Prepare(kUpdate[which]);
      u->SetInt(kParam[which], values[which]);
      u->Execute();
      // This check comes before the delete below, so a counter table without its row stops the
      // restore before any numbering row is removed.
      if (u->RowsAffected() == 0) {
        throw EJobAbort(std::string("table ") + kTable[which] + " has no row; the counters were not restored");
      }
    }
    auto d = w.Statement();
    // Rows that the request does not list are gone after the restore. A request without a
    // List/Records element therefore leaves the table empty.
    d->Prepare("delete from usercounter ");
    d->Execute();
    auto ins = w.Statement();
    ins->Prepare(std::vector<std::string>{"insert into usercounter ( ", " KEY1, KEY2, KEY3, IDVAL ",
                                          " ) values ( ", " :p_KEY1 , :p_KEY2, :p_KEY3, :p_IDVAL ",
                                          " ) "});
    pugi::xml_node records = kovel::FindPath(Request, "List/Records");
    // Text and comment nodes between the items are skipped, while any element counts as an item
    // whatever its name. The insert is prepared once and executed again with new values for each
    // item.
    for (pugi::xml_node item = records.first_child(); item; item = item.next_sibling()) {
      if (item.type() != pugi::node_element) continue;
      // A missing child reads as an empty text, so a key is stored empty and not replaced by
      // "Default" as in IBUpdateUserCounter. A missing Counter makes ToInt32 throw, which ends the
      // restore with an error.
      ins->SetString("p_KEY1", item.child("Key1").text().get());
      ins->SetString("p_KEY2", item.child("Key2").text().get());
      ins->SetString("p_KEY3", item.child("Key3").text().get());
      ins->SetInt("p_IDVAL", ToInt32(item.child("Counter").text().get()));
      ins->Execute();
    }
  });
}

bool TCounterSvcMod::LoadCounters(pugi::xml_document& Request, kovel::Lines& Reply) {
  kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
  try {
    // Both numbers are converted before LoadRecords starts, so a bad one is answered with "Fail"
    // while the database is still untouched.
    std::int32_t c1 = ToInt32(kovel::GetPathText(Request, "Request/Counter1"));
    std::int32_t c2 = ToInt32(kovel::GetPathText(Request, "Request/Counter2"));
    const bool delay = CommandAttr(Request, "transaction") == "delay";
    int idx = LoadRecords(Request, c1, c2, delay);
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("UsedDB", std::to_string(idx), Reply);
  } catch (const std::exception& e) {
    ReplyFail(Reply, e.what());
  }
  return true;
}

// ---- sub-request commands ----

bool TCounterSvcMod::IncCounterDelayCommit(pugi::xml_document& Request, kovel::Lines& Reply) {
  // Performs an increment in two sub-requests to this machine: IncCounter with a delayed
  // transaction, then DelayCommit for the session index that the first one gave back in usedDB.
  // The reply is built only after both are through.
  const std::string msgBackup = kovel::GetPathText(Request, "Request/MessageBackup");
  std::string usedDB, errorText;
  bool running = false;
  bool ok = false;
  try {
    kovel::Lines sub;
    if (!CounterCall("localhost", "IncCounter", true, {{"Step", "1"}}, msgBackup, sub, usedDB, errorText)) {
      throw EJobAbort("IncCounter failed");
    }
    running = true;
    Log("IncCounterDelayCommit: Job#0 delay transaction completed.");
    // The flag is cleared before the commit is sent, so a failed DelayCommit is not followed by a
    // rollback of the same session.
    running = false;
    std::string committed;
    if (!CounterCall("localhost", "DelayCommit", false, {{"UsedDB", usedDB}}, msgBackup, sub,
                     committed, errorText)) {
      throw EJobAbort("DelayCommit failed");
    }
    Log("IncCounterDelayCommit: Job#0 delay commit completed.");
    ok = true;
  } catch (const std::exception& e) {
    Log(std::string("IncCounterDelayCommit: exception hander (EJOBABORT) started. ") + e.what());
    if (running) {
      Log("IncCounterDelayCommit: Job#0 delay rollback start.");
      kovel::Lines sub;
      std::string ignored, ignoredText;
      bool rolled = false;
      try {
        // The rollback writes its index and error text to throwaway variables, so errorText keeps
        // the first failure for the reply. Its own exception is swallowed and shows up only as a
        // "failed" log line.
        rolled = CounterCall("localhost", "DelayRollback", false, {{"UsedDB", usedDB}}, msgBackup, sub,
                             ignored, ignoredText);
      } catch (const std::exception&) {
      }
      Log(rolled ? "IncCounterDelayCommit: Job#0 delay rollback completed."
                 : "IncCounterDelayCommit: Job#0 delay rollback failed (ignored).");
    }
  }
  kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
  if (ok) {
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("ServerDB", usedDB, Reply);
  } else {
    ReplyFail(Reply, kovel::XmtReplaceXMLText(errorText, false));
  }
  return true;
}

bool TCounterSvcMod::IncCounter12(pugi::xml_document& Request, kovel::Lines& Reply) {
  // Raises counter 1 on Server1 and counter 2 on Server2 in two phases: first both increments are
  // made with delayed transactions, then both are committed. An increment refused in the first
  // phase thus stops the command while nothing is committed yet.
  const std::string host[2] = {kovel::GetPathText(Request, "Request/Server1"),
                               kovel::GetPathText(Request, "Request/Server2")};
  const std::string msgBackup = kovel::GetPathText(Request, "Request/MessageBackup");
  const char* const command[2] = {"IncCounter", "IncCounter2"};
  std::string db[2];
  bool reserved[2] = {false, false};
  std::string errorText;
  bool ok = false;
  try {
    kovel::Lines sub;
    for (int j = 0; j < 2; ++j) {
      if (!CounterCall(host[j], command[j], true, {{"Step", "1"}}, msgBackup, sub, db[j], errorText)) {
        // The empty text tells the catch block that errorText was filled by the sub-request and
        // must not be replaced.
        throw EJobAbort("");
      }
      reserved[j] = true;
      Log("IncCounter12: Job#" + std::to_string(j) + " delay transaction completed.");
    }
    for (int j = 0; j < 2; ++j) {
      // Cleared before the commit, so a session whose commit was attempted is not rolled back as
      // well. If the commit of job 0 fails, reserved is {false, true} and the catch block rolls
      // back job 1 only.
      reserved[j] = false;
      std::string committed;
      if (!CounterCall(host[j], "DelayCommit", false, {{"UsedDB", db[j]}}, msgBackup, sub, committed,
                       errorText)) {
        throw EJobAbort("");
      }
      Log("IncCounter12: Job#" + std::to_string(j) + " delay commit completed.");
    }
    ok = true;
  } catch (const std::exception& e) {
    // Any failure, not only a refused sub-request, rolls back what is held.
    if (errorText.empty() && *e.what() != '\0') errorText = kovel::XmtReplaceXMLText(e.what(), true);
    Log("IncCounter12: exception hander (EJOBABORT) started.");
    // Each session still held gets its own attempt, and a failure with one does not keep the loop
    // from reaching the other.
    for (int j = 0; j < 2; ++j) {
      if (!reserved[j]) continue;
      kovel::Lines sub;
      std::string ignored, ignoredText;
      bool rolled = false;
      try {
        rolled = CounterCall(host[j], "DelayRollback", false, {{"UsedDB", db[j]}}, msgBackup, sub, ignored,
                             ignoredText);
      } catch (const std::exception&) {
      }
      std::string job = "IncCounter12: Job#" + std::to_string(j);
      Log(job + (rolled ? " delay rollback completed." : " delay rollback failed (ignored)."));
    }
  }
  kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
  if (ok) {
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("Server1DB", db[0], Reply);
    kovel::AddReplyNode("Server2DB", db[1], Reply);
  } else {
    ReplyFail(Reply, kovel::XmtReplaceXMLText(errorText, false));
  }
  return true;
}

bool TCounterSvcMod::GetCounter12(pugi::xml_document& Request, kovel::Lines& Reply) {
  const std::string host[2] = {kovel::GetPathText(Request, "Request/Server1"),
                               kovel::GetPathText(Request, "Request/Server2")};
  const std::string msgBackup = kovel::GetPathText(Request, "Request/MessageBackup");
  const char* const command[2] = {"GetCounter", "GetCounter2"};
  std::string counter[2], db[2], errorText;
  bool ok = false;
  try {
    // The servers are asked one after the other, and the second is not asked when the first fails.
    // The reply then carries neither counter, even if one was read.
    for (int j = 0; j < 2; ++j) {
      kovel::Lines sub;
      if (!CounterCall(host[j], command[j], true, {}, msgBackup, sub, db[j], errorText)) {
        throw EJobAbort("");
      }
      // The value must be taken out now, because sub lives only for this pass of the loop.
      counter[j] = kovel::GetReplyNode("Counter", sub);
      Log("GetCounter12: Job#" + std::to_string(j) + " transaction completed.");
    }
    ok = true;
  } catch (const std::exception& e) {
    if (errorText.empty() && *e.what() != '\0') errorText = kovel::XmtReplaceXMLText(e.what(), true);
    Log("GetCounter12: exception hander (EJOBABORT) started.");
  }
  kovel::BuildReplySkel(kovel::GetPathText(Request, "Header/MsgID"), Reply);
  if (ok) {
    kovel::SetReplyResult(Reply, "Success", "", "");
    kovel::AddReplyNode("Counter1", counter[0], Reply);
    kovel::AddReplyNode("Counter2", counter[1], Reply);
    kovel::AddReplyNode("Server1DB", db[0], Reply);
    kovel::AddReplyNode("Server2DB", db[1], Reply);
  } else {
    ReplyFail(Reply, kovel::XmtReplaceXMLText(errorText, false));
  }
  return true;
}

}  // namespace castra
