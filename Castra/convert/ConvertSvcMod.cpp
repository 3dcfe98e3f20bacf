/*
 * Answers CONVERT's requests and owns the database session pool. Startup builds the pool, prepares
 * the kana tables and only then goes online; Shutdown goes offline before it drops the pool. The
 * unit and text conversions do not touch the pool, while delayed commit and rollback reach it
 * through Pool(), which raises when there is none. The handlers here report success only after
 * their work is done, and failures leave them as exceptions.
 */
#include "Castra/convert/ConvertSvcMod.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include "Castra/core/AppConfig.h"
#include "Castra/convert/ConvertKana.h"
#include "Castra/data/ConvertNumberText.h"
#include "Castra/convert/ConvertUnits.h"
#include "Castra/core/JobAbort.h"

namespace castra {

TConvertSvcMod::TConvertSvcMod() : TServiceModule("CONVERT") {
  RegisterHandlers<TConvertSvcMod>({
      {"UnitConvert", &TConvertSvcMod::UnitConvert},
      {"KanaRomaConvert", &TConvertSvcMod::KanaRomaConvert},
      {"UpdateDocument", &TConvertSvcMod::UpdateDocument},
      {"DeleteDocument", &TConvertSvcMod::DeleteDocument},
      {"SelectDocument", &TConvertSvcMod::SelectDocument},
      {"IBDelayCommit", &TConvertSvcMod::IBDelayCommit},
      {"IBDelayRollback", &TConvertSvcMod::IBDelayRollback},
  });
}

TConvertSvcMod::~TConvertSvcMod() = default;

void TConvertSvcMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  // The file is on this host's database server.
  TConvertSettings settings = Host.Config().Section<TConvertSettings>();
  // settings is a copy, so the host's configuration keeps the bare path: "/x/CONVERT.IB" there
  // becomes "localhost:/x/CONVERT.IB" here.
  settings.DatabaseFile = "localhost:" + settings.DatabaseFile;
  Startup(settings, Host.OwnerName());
}

void TConvertSvcMod::Startup(const TConvertSettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  // The pool's time-out check runs on the host's main loop and its lines
  // go to the host's log; a module started on its own has neither.
  TMainLoop* loop = PoolLoopOf(Host());
  const std::string library = Host() != nullptr ? Host()->IBLibraryPath() : "";
  const int sessions = PoolSize("Class/Convert/SessionPool", Settings.SessionPool);
  // The pool stays in a local until InitPool succeeds, so a failed start frees it on the throw and
  // leaves MyDBSessions as it was.
  auto pool = std::make_unique<TIBPSessionPool>(sessions, Settings.DatabaseFile,
                                                OwnerName + "NVConvSvc", library, loop, PoolLogOf(Host()));
  pool->SetTransactionTimeOut(std::chrono::seconds(
      BoundedSetting("Class/Convert/DelayTimeOut", Settings.DelayTimeOut, 1, std::numeric_limits<int32_t>::max())));
  if (!pool->InitPool()) {
    Log("Startup:*ERROR* initialization failed. msg =" + pool->LastErrorMessage());
    throw EIBPSessionCtrlError(PoolStartFailure(pool->LastErrorMessage()));
  }
  MyDBSessions = std::move(pool);
  PrepareKanaTables();
  // Going online comes last because handlers may need both the pool and the kana tables.
  SetOnline(true);
  Log("CONVERT startup...");
}

void TConvertSvcMod::Shutdown() {
  // The pool goes only once no handler runs: one may be inside a database
  // call on a session for as long as the database server takes to answer.
  GoOffline(HandlerWaitMs);
  // From here on Pool() raises and Sessions() returns null.
  MyDBSessions.reset();
  Log("CONVERT shutdown.");
}

TIBPSessionPool& TConvertSvcMod::Pool() {
  if (!MyDBSessions) throw EJobAbort("CONVERT is not running");
  return *MyDBSessions;
}

// ---- conversions ----

void TConvertSvcMod::UnitConvert(const TRequestView& Request, TReplyWriter& Reply) {
  // The command runs before anything is written, so one that raises leaves no half-filled success
  // reply.
  TUnitResult result = RunUnitCommand(Request.Command(), Request);
  Reply.Success();
  for (const auto& [name, value] : result) Reply.Node(name, value);
}

void TConvertSvcMod::KanaRomaConvert(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string command = Request.Command();
  const std::string input = Request.Raw("InputText");
  std::string output;
  if (command == "ZenKana2HanKana") {
    output = Zen2Han(input);
  } else if (command == "HanKana2ZenKana") {
    output = Han2Zen(input);
  } else if (command == "HanKana2Roman") {
    output = KanaToAlpha(input);
  } else if (command == "Roman2HanKana") {
    output = AlphaToKana(input);
  } else {
    // Command names match exactly, case included; any other name ends here, before Reply.Success.
    throw EJobAbort("unknown command");
  }
  Reply.Success();
  Reply.Node("OutputText", output);
}

// ---- delayed transactions ----

void TConvertSvcMod::FinishDelayed(const TRequestView& Request, TReplyWriter& Reply, bool Commit) {
  // UsedDB is the delayed write's ticket.
  TPoolTicket ticket;
  // Whatever the number parser throws is replaced by this one text, and the pool is not asked.
  try {
    ticket = TextToInt(Request.Raw("UsedDB"));
  } catch (const std::exception&) {
    throw EJobAbort("Invalid session index");
  }
  // These calls stand outside the try, so the pool's own errors keep their text, and success is
  // written only once the call has returned.
  if (Commit) {
    Pool().DelayCommit(ticket);
  } else {
    Pool().DelayRollback(ticket);
  }
  Reply.Success();
  Reply.Node("UsedDB", ticket);
}

void TConvertSvcMod::IBDelayCommit(const TRequestView& Request, TReplyWriter& Reply) {
  FinishDelayed(Request, Reply, true);
}

void TConvertSvcMod::IBDelayRollback(const TRequestView& Request, TReplyWriter& Reply) {
  FinishDelayed(Request, Reply, false);
}

}  // namespace castra
