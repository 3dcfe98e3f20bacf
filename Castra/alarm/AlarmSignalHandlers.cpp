// ALARM signal and master-alarm commands: lamps and buzzers, resets,
// clocks, messages and the lost connection marks.

#include <chrono>
#include <ctime>

#include "Castra/alarm/AlarmMod.h"
#include "Castra/alarm/AlarmValues.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

using Lock = kovel::NamedLockGuard;
using alarm::SignalElements;
using alarm::ValidateSWVal;

std::string Now() { return kovel::XmtDateTimeToStr(std::chrono::system_clock::now()); }

// The signal state byte of the eight elements of Document/Rundle, each of
// which must be "ON" or "OFF".
std::uint8_t RundleState(const TRequestView& Request) {
  std::uint8_t state = 0;
  for (const auto& e : SignalElements()) {
    // Starting from 0, an element that is "OFF" leaves its bit clear: Red and Beep1 "ON" with the
    // rest "OFF" give 0x01 | 0x08 = 0x09.
    if (ValidateSWVal(Request.Path(std::string("Document/Rundle/") + e.Name))) state |= e.Mask;
  }
  return state;
}

// The changes FetchAndUpdateAlarm asks for: per element, unchanged (empty),
// on or off. Checked before any device is read.
struct TSignalChange {
  std::uint8_t Set = 0;
  std::uint8_t Clear = 0;
  // With Yellow to set and Red to clear, state 0x05 becomes (0x05 | 0x02) & ~0x01 = 0x06.
  // SignalChange puts an element in one mask at most, so the order of the two steps does not
  // matter.
  std::uint8_t Apply(std::uint8_t State) const {
    return static_cast<std::uint8_t>((State | Set) & ~Clear);
  }
};

TSignalChange SignalChange(const TRequestView& Request) {
  TSignalChange c;
  for (const auto& e : SignalElements()) {
    const std::string text = Request.Raw(e.Name);
    // An empty text must be passed over here, because ValidateSWVal raises on it; both masks stay
    // clear and the element keeps the state the device reports.
    if (text.empty()) continue;
    if (ValidateSWVal(text)) {
      c.Set |= e.Mask;
    } else {
      c.Clear |= e.Mask;
    }
  }
  return c;
}

const char* MasterState(std::uint8_t State) { return State != 0 ? "ON" : "OFF"; }

// A read moved the device's master alarm state; true when that was a reset
// (from "ON" to "OFF").
bool TakeReadState(TAlarmDeviceRecord& Device, std::uint8_t State) {
  // The old current state has to move to previous before it is replaced. A reset needs a known
  // "ON" before it: "UNKNOWN" followed by a state of 0 gives false.
  Device.PreviousMasterAlarm = Device.CurrentMasterAlarm;
  Device.CurrentMasterAlarm = MasterState(State);
  return Device.PreviousMasterAlarm == "ON" && Device.CurrentMasterAlarm == "OFF";
}

}  // namespace

// The common frame of the send commands: pick the targets, run Send on each, then hand the UIDs
// that failed to FinishTargets. Send leaves a target alone by returning without an exchange, and
// such a target is not counted as failed.
void TAlarmMod::RunSendCommand(const TRequestView& Request, TReplyWriter& Reply, const char* LogName,
                               const char* OpName, const TSendFn& Send) {
  const bool silent = Request.Option("silent");
  TTable table = Table();
  std::vector<TAlarmTarget> targets = TakeTargets(*table, Request, silent);
  const alarm::TAlarmProtocol protocol = Protocol();
  std::vector<std::string> failed;
  for (const auto& t : targets) {
    // The catch stands inside the loop, so one unreachable device does not keep the command from
    // the rest, whether silent or not.
    try {
      Send(t, protocol);
    } catch (const std::exception& e) {
      LogDeviceFailure(LogName, "*WARNING*", OpName, e.what(), t.UID);
      failed.push_back(t.UID);
    }
  }
  // Success is written after this call, so an exception raised here leaves the reply without it.
  FinishTargets(*table, failed, silent);
  Reply.Success();
}

void TAlarmMod::StoreAlarm(const TRequestView& Request, TReplyWriter& Reply) {
  // The state is checked before RunSendCommand, so a bad element text fails the request with no
  // device contacted. The byte replaces the whole device state; FetchAndUpdateAlarm is the command
  // that changes single elements.
  const std::uint8_t state = RundleState(Request);
  RunSendCommand(Request, Reply, "StoreAlarm", "SendSignalToDevice",
                 [state](const TAlarmTarget& t, const alarm::TAlarmProtocol& p) {
                   p.SendSignalToDevice(t.Address, state);
                 });
}

void TAlarmMod::ResetAlarmDevice(const TRequestView& Request, TReplyWriter& Reply) {
  RunSendCommand(Request, Reply, "ResetAlarmDevice", "SendResetToDevice",
                 [](const TAlarmTarget& t, const alarm::TAlarmProtocol& p) {
                   // The reset depends on the device type: a PULSOR has its own reset command,
                   // while a RUNDLE gets signal state 0, which turns off all eight elements. Any
                   // other type is sent nothing and raises no error.
                   if (t.DeviceType == "PULSOR") {
                     p.SendResetToDevice(t.Address);
                   } else if (t.DeviceType == "RUNDLE") {
                     p.SendSignalToDevice(t.Address, 0);
                   }
                 });
}

void TAlarmMod::SyncClock(const TRequestView& Request, TReplyWriter& Reply) {
  // The time is read before any device is contacted: a text that is no
  // date and time is the request's fault, not the devices'.
  const std::string text = Request.Text("AlterDateTime");
  // An empty AlterDateTime means the server's current time. It is taken once, so every device of
  // the request gets the same value, however long the exchanges before it took.
  const auto when = text.empty() ? std::chrono::system_clock::now() : kovel::XmtStrToDateTime(text);
  const std::tm local = kovel::XmtLocalTime(std::chrono::system_clock::to_time_t(when));
  // The lambda may hold local by reference because RunSendCommand calls it before returning.
  // Devices other than PULSOR are passed over without an error.
  RunSendCommand(Request, Reply, "SyncClock", "SendSyncClockDevice",
                 [&local](const TAlarmTarget& t, const alarm::TAlarmProtocol& p) {
                   if (t.DeviceType == "PULSOR") p.SendSyncClockDevice(t.Address, local);
                 });
}

void TAlarmMod::StoreMessage(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string message = kovel::XmtReplaceXMLText(Request.Raw("Message"), false);
  RunSendCommand(Request, Reply, "StoreMessage", "SendMessageToDevice",
                 [&message](const TAlarmTarget& t, const alarm::TAlarmProtocol& p) {
                   if (t.DeviceType == "PULSOR") p.SendMessageToDevice(t.Address, message);
                 });
}

// Asks each selected device for its signal state, updates the table's master alarm states from the
// answers and lists the signals. GetCachedAlarmList reports the table without contacting a device.
void TAlarmMod::FetchAlarm(const TRequestView& Request, TReplyWriter& Reply) {
  const bool silent = Request.Option("silent");
  TTable table = Table();
  const alarm::TAlarmProtocol protocol = Protocol();
  TErrorDeviceList errors;
  std::string failure;
  bool resetPressed = false;
  // The list is built apart from the reply and copied in at the end, so a failure halfway leaves
  // no partial list in the reply.
  pugi::xml_document block;
  TXmlElement list(block.append_child("Document").append_child("AlarmList"));
  {
    // The lock is held over the network reads, since d points into the table and its fields are
    // written after each exchange. Slow devices therefore keep other users of this lock waiting.
    Lock lock(FAlarmMutexHandle, ALARM_OP_TIMEOUT);
    for (TAlarmDeviceRecord* d : SelectDevices(*table, Request, silent, true)) {
      std::uint8_t state = 0;
      try {
        state = protocol.ReceiveSignalFromDevice(d->Address());
      } catch (const std::exception& e) {
        LogDeviceFailure("FetchAlarm", "*WARNING*", "ReceiveSignalFromDevice", e.what(), d->UID);
        d->LostConnectionTimeStamp = Now();
        errors.Add(d->Name);
        // Without silent the first failure ends the loop, but it is raised further down, after the
        // lock is released and the error script has been called. With silent the device is left
        // out of the list and the next one is read.
        if (!silent) {
          failure = "device network error";
          break;
        }
        continue;
      }
      // TakeReadState stands first in the expression on purpose: with the operands swapped, a
      // reset already found would short-circuit the call and leave this device's states stale.
      resetPressed = TakeReadState(*d, state) || resetPressed;
      TXmlElement item = list.Add("Item");
      item.Add("UID", d->UID);
      item.Add("Name", d->Name);
      item.Add("Group", d->Group);
      TXmlElement signal = item.Add("Signal");
      for (const auto& e : SignalElements()) signal.Add(e.Name, alarm::SwitchText(state & e.Mask));
    }
    lock.Leave();
  }
  // Called after the lock is left, so the script does not hold up other users of the table, and
  // before the throw, so a failed request still reports its devices.
  ExecAlarmErrorScript(errors);
  if (!failure.empty()) throw EJobAbort(failure);
  Reply.Success();
  if (resetPressed) Reply.Node("ResetPressed", "True");
  Reply.CopyBlock(block.document_element());
}

void TAlarmMod::FetchAndUpdateAlarm(const TRequestView& Request, TReplyWriter& Reply) {
  const bool silent = Request.Option("silent");
  // The change is worked out before the lock is taken, so a bad element text fails the request
  // before any device or table entry is touched.
  const TSignalChange change = SignalChange(Request);
  TTable table = Table();
  const alarm::TAlarmProtocol protocol = Protocol();
  TErrorDeviceList errors;
  std::string failure;
  bool resetPressed = false;
  {
    Lock lock(FAlarmMutexHandle, ALARM_OP_TIMEOUT);
    for (TAlarmDeviceRecord* d : SelectDevices(*table, Request, silent)) {
      // op names the step under way, so that the handler below logs the right call and can tell a
      // failed read from a failed send.
      const char* op = "ReceiveSignalFromDevice";
      try {
        const std::uint8_t state = protocol.ReceiveSignalFromDevice(d->Address());
        resetPressed = TakeReadState(*d, state) || resetPressed;
        const std::uint8_t next = change.Apply(state);
        op = "SendSignalToDevice";
        protocol.SendSignalToDevice(d->Address(), next);
        // Records what was just written without moving the previous state. If it were left at the
        // "ON" that was read, the next read after turning everything off would take this command's
        // own change for a pressed reset.
        d->CurrentMasterAlarm = MasterState(next);
      } catch (const std::exception& e) {
        LogDeviceFailure("FetchAndUpdateAlarm", "*WARNING*", op, e.what(), d->UID);
        d->LostConnectionTimeStamp = Now();
        // After a failed send it is not known whether the device took the new state, so neither
        // value can stand. A failed read changed nothing, and the last known state is kept.
        if (std::string(op) == "SendSignalToDevice") d->CurrentMasterAlarm = "UNKNOWN";
        errors.Add(d->Name);
        if (!silent) {
          failure = "device network error";
          break;
        }
      }
    }
    lock.Leave();
  }
  ExecAlarmErrorScript(errors);
  if (!failure.empty()) throw EJobAbort(failure);
  Reply.Success();
  if (resetPressed) Reply.Node("ResetPressed", "True");
}

void TAlarmMod::AllAlarmOFF(const TRequestView& Request, TReplyWriter& Reply) {
  pugi::xml_document cached;
  pugi::xml_node list = LoopbackAlarmList(Request, cached);
  std::vector<std::string> uids;
  for (pugi::xml_node item : list.children("Item")) {
    // Devices marked as lost are skipped, so they cannot make the whole command fail. An item
    // without a LostConnection element reads as an empty text and counts as connected.
    if (*item.child("LostConnection").text().get() == '\0') uids.push_back(item.child("UID").text().get());
  }
  for (const auto& uid : uids) {
    kovel::TSubRequest q("ALARM", "StoreAlarm");
    q.Elem("UID", uid).Elem("MessageBackup", Request.Raw("MessageBackup"));
    pugi::xml_node rundle = q.Block("Document").append_child("Rundle");
    // StoreAlarm has no "unchanged" value as FetchAndUpdateAlarm has, so all eight elements are
    // sent explicitly.
    for (const auto& e : SignalElements()) rundle.append_child(e.Name).text().set("OFF");
    // The first refused request ends the command: devices handled before it stay off, and those
    // after it are not tried.
    if (!Loopback(q).Ok) throw EJobAbort("StoreAlarm failed");
  }
  Reply.Success();
}

void TAlarmMod::AllAlarmReset(const TRequestView&, TReplyWriter& Reply) {
  TTable table = Table();
  Lock lock(FAlarmMutexHandle, ALARM_OP_TIMEOUT);
  // Resets what the table remembers and sends nothing to the devices. With the current state
  // "UNKNOWN", the next read cannot count as a pressed reset, even when it finds the lamps off.
  for (auto& d : table->Devices) {
    d.LostConnectionTimeStamp.clear();
    d.CurrentMasterAlarm = "UNKNOWN";
    d.PreviousMasterAlarm = "UNKNOWN";
  }
  lock.Leave();
  Reply.Success();
}

}  // namespace castra
