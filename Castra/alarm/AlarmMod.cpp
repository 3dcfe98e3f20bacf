/*
 * Starts and stops the alarm service and supplies the steps its command handlers share around
 * device traffic. Startup builds a device table and publishes it through a shared pointer; a
 * command copies that pointer, so its table survives a Shutdown in mid-command. RunSingleDevice
 * keeps the device lock during the exchange, while TakeTargets with FinishTargets, and
 * RunDeviceWrite, copy their targets out, talk unlocked and lock again only to mark failures. A
 * device that fails is stamped lost, and later selections refuse it or pass it over.
 */
#include "Castra/alarm/AlarmMod.h"

#include <sys/stat.h>

#include <chrono>

#include "Castra/alarm/AlarmDeviceFile.h"
#include "Castra/core/AppConfig.h"
#include "Castra/script/EventScript.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

using Lock = kovel::NamedLockGuard;

std::string Now() { return kovel::XmtDateTimeToStr(std::chrono::system_clock::now()); }

// True for whatever stat can resolve, directories included; every stat failure counts as missing.
bool FileExists(const std::string& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0;
}

}  // namespace

TAlarmMod::TAlarmMod() : TServiceModule("ALARM") {
  // Failures are answered without an error code, but for the two device
  // file commands, which give theirs themselves.
  FFailCode = "";
  // Commands are matched by the text in each row, so a new command needs its row here as well as
  // its method.
  RegisterHandlers<TAlarmMod>({
      {"FindDeviceByName", &TAlarmMod::FindDeviceByName},
      {"FindDeviceNameByHost", &TAlarmMod::FindDeviceNameByHost},
      {"GetCachedAlarmList", &TAlarmMod::GetCachedAlarmList, {"GetCachedAllAlarm"}},
      {"GetAlarmDeviceFileName", &TAlarmMod::GetAlarmDeviceFileName},
      {"GetDocument", &TAlarmMod::GetDocument},
      {"UpdateDocument", &TAlarmMod::UpdateDocument},
      {"StoreAlarm", &TAlarmMod::StoreAlarm},
      {"FetchAlarm", &TAlarmMod::FetchAlarm},
      {"FetchAndUpdateAlarm", &TAlarmMod::FetchAndUpdateAlarm},
      {"ResetAlarmDevice", &TAlarmMod::ResetAlarmDevice},
      {"SyncClock", &TAlarmMod::SyncClock},
      {"StoreMessage", &TAlarmMod::StoreMessage},
      {"AllAlarmOFF", &TAlarmMod::AllAlarmOFF},
      {"AllAlarmReset", &TAlarmMod::AllAlarmReset},
      {"UpdateADRangeCheckRunFlag", &TAlarmMod::UpdateADRangeCheckRunFlag},
      {"GetADRangeCheckRunFlag", &TAlarmMod::GetADRangeCheckRunFlag},
      {"UpdateDOUTPUT", &TAlarmMod::UpdateDOUTPUT},
      {"PutDOUTPUT", &TAlarmMod::PutDOUTPUT},
      {"GetDOUTPUT", &TAlarmMod::GetDOUTPUT},
      {"GetDINPUT", &TAlarmMod::GetDINPUT},
      {"GetADBuffer", &TAlarmMod::GetADBuffer, {"ReceiveADBuffFromDevice"}},
      {"GetApplicationConfig", &TAlarmMod::GetApplicationConfig},
      {"SetApplicationConfig", &TAlarmMod::SetApplicationConfig},
      {"EraseConfig", &TAlarmMod::EraseConfig},
      {"GetCSVIFConfig", &TAlarmMod::GetCSVIFConfig},
      {"SetCSVIFConfig", &TAlarmMod::SetCSVIFConfig},
      {"GetNetworkConfig", &TAlarmMod::GetNetworkConfig},
      {"SetNetworkConfig", &TAlarmMod::SetNetworkConfig},
  });
}

TAlarmMod::~TAlarmMod() = default;

// The host is attached first because Protocol, ExecAlarmErrorScript and Loopback ask for it.
// Startup can also be called alone, and those methods then take their branch for a null host.
void TAlarmMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  Startup(Host.Config().Section<TAlarmSettings>(), Host.OwnerName());
}

// The new table stays local until the file has been read and both locks are open, so a start that
// fails part way leaves FDeviceList as it was.
void TAlarmMod::Startup(const TAlarmSettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  FAlaemDeviceFile = Settings.AlarmDeviceFile;
  if (!FileExists(FAlaemDeviceFile)) {
    Log("CreateDefaultAlarmDeviceFile: *WARNING* device file not found, creating default file..");
    CreateDefaultAlarmDeviceFile(FAlaemDeviceFile);
  }
  // The file is read before the locks are opened, so an unreadable file ends the start with no
  // lock to close again.
  auto table = std::make_shared<TAlarmDeviceTable>();
  try {
    pugi::xml_document doc;
    LoadAlarmDeviceFile(FAlaemDeviceFile, doc);
    table->Devices = ReadAlarmDevices(doc, [this](const std::string& Text) { Log(Text); });
  } catch (const std::exception& e) {
    throw EJobAbort(std::string("alarm device file error, ") + e.what());
  }
  OpenModuleMutex(FAlarmMutexHandle, "NVAlarmOP");
  try {
    OpenModuleMutex(FDeviceFileMutexHandle, "NVDevFileOP");
  } catch (...) {
    // The first lock is already open when the second fails; closing it here keeps a failed start
    // from holding on to one of the pair.
    FAlarmMutexHandle.Close();
    throw;
  }
  {
    std::lock_guard<std::mutex> lk(FTableGuard);
    FDeviceList = std::move(table);
  }
  // Comes last, when the table and both locks are in place for the commands.
  SetOnline(true);
  Log("ALARM startup...");
}

void TAlarmMod::Shutdown() {
  GoOffline();
  FAlarmMutexHandle.Close();
  FDeviceFileMutexHandle.Close();
  {
    // A command that still holds the table keeps it until it ends.
    std::lock_guard<std::mutex> lk(FTableGuard);
    FDeviceList.reset();
  }
  Log("ALARM shutdown.");
}

// The methods here take this lock through the Lock guard, which also lets go when an exception
// passes. A caller of the Enter and Leave pair has to arrange that itself.
void TAlarmMod::EnterCriticalSession() {
  kovel::EnterNamedLock(FAlarmMutexHandle, ALARM_OP_TIMEOUT);
}

void TAlarmMod::LeaveCriticalSession() {
  if (!FAlarmMutexHandle.Release()) throw EJobAbort("ReleaseMutex() failed");
}

void TAlarmMod::EnterCriticalSession2() {
  kovel::EnterNamedLock(FDeviceFileMutexHandle, ALARM_OP_TIMEOUT);
}

void TAlarmMod::LeaveCriticalSession2() {
  if (!FDeviceFileMutexHandle.Release()) throw EJobAbort("ReleaseMutex() failed");
}

// Takes two locks in turn: FTableGuard just long enough to copy the pointer, then the device lock
// for the records. The returned copy is made before the guard is destroyed, so no record changes
// under it.
std::vector<TAlarmDeviceRecord> TAlarmMod::DeviceRecords() {
  TTable table;
  {
    std::lock_guard<std::mutex> lk(FTableGuard);
    table = FDeviceList;
  }
  if (!table) return {};
  Lock lock(FAlarmMutexHandle, ALARM_OP_TIMEOUT);
  return table->Devices;
}

// Returns the shared pointer by value on purpose: the caller's copy keeps the records alive after
// Shutdown resets FDeviceList. Hold it for the whole command, since record pointers lead into it.
TAlarmMod::TTable TAlarmMod::Table() const {
  std::lock_guard<std::mutex> lk(FTableGuard);
  if (!FDeviceList) throw EJobAbort("service not ready");
  return FDeviceList;
}

alarm::TAlarmProtocol TAlarmMod::Protocol() const {
  // The setting is read at every exchange.
  const bool alt = Host() != nullptr && Host()->Config().Section<TAlarmSettings>().AltCommmandChar;
  return alarm::TAlarmProtocol(FTiming, alt);
}

// The pointers returned lead into Table.Devices, so they hold only while the caller keeps the
// table and the device lock. A UID takes precedence: when one is given, Group and Name are not
// looked at.
std::vector<TAlarmDeviceRecord*> TAlarmMod::SelectDevices(TAlarmDeviceTable& Table,
                                                      const TRequestView& Request, bool Silent,
                                                      bool FetchByUID) {
  std::vector<TAlarmDeviceRecord*> chosen;
  const std::string uid = Request.Text("UID");
  if (!uid.empty()) {
    TAlarmDeviceRecord* d = Table.FindUID(uid);
    // An unknown UID raises even for a silent command; Silent covers lost devices, not wrong
    // parameters.
    if (d == nullptr) throw EJobAbort("uid parameter error");
    if (!d->Lost()) {
      chosen.push_back(d);
    } else if (!Silent && !FetchByUID) {
      throw EJobAbort("device network error");
    }
    // May be empty, when the device is lost and the command is silent or FetchByUID is set, so
    // callers must cope with no target.
    return chosen;
  }
  const std::string group = Request.Raw("Group");
  const std::string name = Request.Raw("Name");
  if (group.empty() && name.empty()) throw EJobAbort("search parameter error");
  for (auto& d : Table.Devices) {
    if (d.Group != group && d.Name != name) continue;
    if (d.Lost()) {
      // The first lost match ends the whole selection, including devices already chosen. With
      // three matches and the second lost, a command that is not silent gets none, while a silent
      // one gets the first and third.
      if (!Silent) throw EJobAbort("device network error");
      continue;
    }
    chosen.push_back(&d);
  }
  return chosen;
}

std::vector<TAlarmTarget> TAlarmMod::TakeTargets(TAlarmDeviceTable& Table,
                                                 const TRequestView& Request, bool Silent) {
  Lock lock(FAlarmMutexHandle, ALARM_OP_TIMEOUT);
  std::vector<TAlarmTarget> targets;
  // The selection is complete before the loop changes anything, so a selection that raises leaves
  // every state untouched. The state becomes "UNKNOWN" before the traffic because the exchange
  // runs unlocked, and the old value can no longer be relied on meanwhile.
  for (TAlarmDeviceRecord* d : SelectDevices(Table, Request, Silent)) {
    d->CurrentMasterAlarm = "UNKNOWN";
    targets.push_back(TargetOf(*d));
  }
  lock.Leave();
  return targets;
}

void TAlarmMod::MarkLost(TAlarmDeviceTable& Table, const std::vector<std::string>& UIDs,
                         TErrorDeviceList& Errors, const char* MissingText) {
  Lock lock(FAlarmMutexHandle, ALARM_OP_TIMEOUT);
  // One time stamp is taken for the whole batch, so devices that failed in the same command carry
  // the same mark.
  const std::string now = Now();
  for (const auto& uid : UIDs) {
    TAlarmDeviceRecord* d = Table.FindUID(uid);
    if (d == nullptr) throw EJobAbort(MissingText);
    d->LostConnectionTimeStamp = now;
    Errors.Add(d->Name);
  }
  lock.Leave();
}

// Must be called without the device lock, because MarkLost takes it and the script is meant to run
// with it free.
void TAlarmMod::FinishTargets(TAlarmDeviceTable& Table, const std::vector<std::string>& FailedUIDs,
                              bool Silent) {
  if (FailedUIDs.empty()) return;
  TErrorDeviceList errors;
  try {
    MarkLost(Table, FailedUIDs, errors, "SendErrorUIDList search error");
  } catch (...) {
    // Devices marked before the raise still get their script. With failed UIDs A, B and C and B
    // gone from the table, A is marked and reported, C is not reached, and the exception goes on.
    ExecAlarmErrorScript(errors);
    throw;
  }
  ExecAlarmErrorScript(errors);
  if (!Silent) throw EJobAbort("device network error");
}

void TAlarmMod::ExecAlarmErrorScript(const TErrorDeviceList& Errors) {
  // The host is tested before its settings are read; the order of the conditions matters.
  if (Errors.Empty() || Host() == nullptr || !Host()->Config().Section<TAlarmSettings>().UseErrorEventScript) return;
  for (const auto& name : Errors.Names()) {
    script::RunEventScript(*Host(), "ALARM_NETWORK_ERROR", {{"DeviceName", name}});
  }
}

void TAlarmMod::LogDeviceFailure(const std::string& LogName, const char* Kind,
                                 const std::string& OpName, const std::string& Message,
                                 const std::string& UID) {
  // For example, OpName "Send" and message "Socket Write Error" give "...:*WARNING* Send failed,
  // Socket Write Error, UID = ...".
  Log(LogName + ":" + Kind + " " + OpName + " failed, " + Message + ", UID = " + UID);
}

// The lock is held over the exchange, so Operation and Body may touch data it guards, but other
// users of the device lock wait meanwhile. Neither callback may take that lock again.
void TAlarmMod::RunSingleDevice(const TRequestView& Request, const TSingleDevice& Cmd,
                                const std::function<void(const TAlarmTarget&)>& Operation,
                                const std::function<void(TOutcome)>& Body,
                                const std::function<void()>& Check) {
  TTable table = Table();
  TErrorDeviceList errors;
  // A failure is carried out of the locked block as text instead of being raised inside it, so
  // that the script runs first, with the lock free.
  std::string failure;
  {
    Lock lock(FAlarmMutexHandle, ALARM_OP_TIMEOUT);
    const std::string uid = Request.Text("UID");
    if (uid.empty()) throw EJobAbort("uid parameter null");
    TAlarmDeviceRecord* d = table->FindUID(uid);
    if (d == nullptr) throw EJobAbort("uid parameter error");
    TOutcome outcome = TOutcome::Done;
    if (d->Lost()) {
      if (!Cmd.HasSilent) throw EJobAbort("connection lost");
      if (!Cmd.Silent) throw EJobAbort("device network error");
      outcome = TOutcome::Skipped;
    }
    // Runs for a skipped device too, so wrong parameters are refused whether or not the device is
    // reachable.
    if (Check) Check();
    if (outcome == TOutcome::Done) {
      try {
        Operation(TargetOf(*d));
      } catch (const std::exception& e) {
        LogDeviceFailure(Cmd.LogName, "*ERROR*", Cmd.OpName, e.what(), d->UID);
        // The record is marked directly, not through MarkLost, which would ask for the lock
        // already held here.
        d->LostConnectionTimeStamp = Now();
        errors.Add(d->Name);
        outcome = TOutcome::Failed;
        if (!Cmd.Silent) failure = Cmd.FailText;
      }
    }
    // Body sees Skipped or Failed only in a silent command. A lost device then gives Check,
    // Body(Skipped) and no script; a failed exchange gives Body(Failed) and the script afterwards.
    if (failure.empty()) Body(outcome);
    lock.Leave();
  }
  ExecAlarmErrorScript(errors);
  if (!failure.empty()) throw EJobAbort(failure);
}

void TAlarmMod::RunDeviceWrite(const TRequestView& Request, TReplyWriter& Reply, const char* LogName,
                               const char* OpName, const char* FailText, const TSendFn& Write,
                               const std::function<void()>& Check) {
  TTable table = Table();
  TAlarmTarget target;
  {
    Lock lock(FAlarmMutexHandle, ALARM_OP_TIMEOUT);
    const std::string uid = Request.Text("UID");
    if (uid.empty()) throw EJobAbort("uid parameter null");
    TAlarmDeviceRecord* d = table->FindUID(uid);
    if (d == nullptr) throw EJobAbort("uid parameter error");
    if (d->Lost()) throw EJobAbort("connection lost");
    d->CurrentMasterAlarm = "UNKNOWN";
    target = TargetOf(*d);
    lock.Leave();
  }
  // Request errors belong in Check: a raise from Write counts as a device failure whatever its
  // cause, and marks the device lost. The state is already "UNKNOWN" here, and stays so if Check
  // raises.
  if (Check) Check();
  try {
    Write(target, Protocol());
  } catch (const std::exception& e) {
    LogDeviceFailure(LogName, "*ERROR*", OpName, e.what(), target.UID);
    TErrorDeviceList errors;
    MarkLost(*table, {target.UID}, errors, "SendErrorUID search error");
    ExecAlarmErrorScript(errors);
    // The failure is written into the reply and the method returns normally, so the caller must
    // not add a success of its own.
    Reply.Fail(FailText, "");
    return;
  }
  Reply.Success();
}

kovel::TSubReply TAlarmMod::Loopback(const kovel::TSubRequest& Request) {
  if (Host() != nullptr) return Host()->Call(Request);
  // A module used on its own answers itself. Only the commands whose
  // handler bears their name come this way.
  kovel::TSubReply r;
  try {
    TRequestView view(Request.Doc());
    TReplyWriter reply(r.Doc);
    if (!CallHandler(view.Command(), view, reply)) {
      // The reply document is emptied on failure, so a half-written answer is not taken for a
      // result.
      r.Doc.reset();
      r.ErrorText = r.RawErrorText = "service not ready";
      return r;
    }
    r.Ok = reply.Status() == "Success";
    r.RawErrorText = kovel::GetPathText(r.Doc, "Reply/ErrorText");
    r.ErrorText = kovel::XmtReplaceXMLText(r.RawErrorText, false);
  } catch (const std::exception& e) {
    r.Doc.reset();
    r.ErrorText = r.RawErrorText = e.what();
  }
  return r;
}

// The node returned points into Reply, which the caller must keep alive while using it.
pugi::xml_node TAlarmMod::LoopbackAlarmList(const TRequestView& Request, pugi::xml_document& Reply,
                                            const char* FailText) {
  kovel::TSubReply r = Loopback(kovel::TSubRequest("ALARM", "GetCachedAlarmList").Elem("MessageBackup", Request.Raw("MessageBackup")));
  if (!r.Ok) throw EJobAbort(FailText);
  // The document is copied because r, and with it the nodes it owns, ends with this method.
  Reply.reset(r.Doc);
  return kovel::FindPath(Reply, "Document/AlarmList");
}

}  // namespace castra
