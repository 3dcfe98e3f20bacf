// ALARM, the service that drives networked signal towers and I/O units:
// lamps and buzzers and the master alarm state of each device, messages,
// clocks and resets (signal commands), digital outputs and inputs, A/D
// samples with their summaries and range-check flags (I/O commands), and
// the settings the units keep in their ROM (configuration commands).
//
// The devices come from the alarm device file; the table made from it at
// each start gives every device a new UID ("AR" + time stamp + random
// digits) and tracks whether it is reachable (the lost connection mark: a
// failed exchange sets it, AllAlarmLostConnectionReset or a new start
// clears it). Each device operation is one short TCP exchange of the alarm
// device protocol (AlarmProtocol.h); nothing is pooled and the handlers
// start no thread.
//
// Two named locks, each waited for at most 5000 ms: the device lock (owner
// name + "NVAlarmOP") guards the table's run-time fields and the A/D store,
// and is held through the device traffic of the commands that read devices;
// the device file lock (owner name + "NVDevFileOP") serialises the writers
// of the device file. No path holds both. Devices that fail in a command
// run the event script ALARM_NETWORK_ERROR (Alarm/UseErrorEventScript) once
// the device lock is released.
//
// Most ALARM failures are answered with an empty ErrorCode; the two
// device file commands answer "ERR01001".
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Castra/alarm/AlarmADStore.h"
#include "Castra/alarm/AlarmDevice.h"
#include "Castra/core/JobAbort.h"
#include "Castra/alarm/AlarmProtocol.h"
#include "Castra/alarm/AlarmSettings.h"
#include "Castra/core/ServiceModule.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class TAlarmMod : public TServiceModule {
 public:
  static constexpr int ALARM_OP_TIMEOUT = 5000;  // ms, both locks

  TAlarmMod();
  ~TAlarmMod() override;

  // Creates the device file with its default content when it is missing,
  // loads the table ("alarm device file error, ..." when it does not
  // read) and opens the two locks.
  void Startup(const TAlarmSettings& Settings, const std::string& OwnerName);
  void StartupFromConfig(TModuleHost& Host) override;
  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TAlarmSettings::Section()}; }
  void Shutdown() override;

  // The device lock and the device file lock, waited for 5000 ms
  // ("WaitForSingleObject() timeout" / "... failed"; "ReleaseMutex() failed").
  void EnterCriticalSession();
  void LeaveCriticalSession();
  void EnterCriticalSession2();
  void LeaveCriticalSession2();

  // A copy of the device records as they stand (empty while offline).
  std::vector<TAlarmDeviceRecord> DeviceRecords();
  // The protocol's waits; the product's unless a test shortens them.
  void SetTiming(const alarm::TAlarmTiming& Timing) { FTiming = Timing; }

 private:
  // --- the table and the device file ---
  void FindDeviceByName(const TRequestView& Request, TReplyWriter& Reply);
  void FindDeviceNameByHost(const TRequestView& Request, TReplyWriter& Reply);
  void GetCachedAlarmList(const TRequestView& Request, TReplyWriter& Reply);
  void GetAlarmDeviceFileName(const TRequestView& Request, TReplyWriter& Reply);
  void GetDocument(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateDocument(const TRequestView& Request, TReplyWriter& Reply);
  void DoGetDocument(const TRequestView& Request, TReplyWriter& Reply);
  void DoUpdateDocument(const TRequestView& Request, TReplyWriter& Reply);

  // --- signals and master alarm states ---
  void StoreAlarm(const TRequestView& Request, TReplyWriter& Reply);
  void FetchAlarm(const TRequestView& Request, TReplyWriter& Reply);
  void FetchAndUpdateAlarm(const TRequestView& Request, TReplyWriter& Reply);
  void ResetAlarmDevice(const TRequestView& Request, TReplyWriter& Reply);
  void SyncClock(const TRequestView& Request, TReplyWriter& Reply);
  void StoreMessage(const TRequestView& Request, TReplyWriter& Reply);
  void AllAlarmOFF(const TRequestView& Request, TReplyWriter& Reply);
  void AllAlarmReset(const TRequestView& Request, TReplyWriter& Reply);

  // --- digital I/O and A/D ---
  void UpdateADRangeCheckRunFlag(const TRequestView& Request, TReplyWriter& Reply);
  void GetADRangeCheckRunFlag(const TRequestView& Request, TReplyWriter& Reply);
  void UpdateDOUTPUT(const TRequestView& Request, TReplyWriter& Reply);
  void PutDOUTPUT(const TRequestView& Request, TReplyWriter& Reply);
  void GetDOUTPUT(const TRequestView& Request, TReplyWriter& Reply);
  void GetDINPUT(const TRequestView& Request, TReplyWriter& Reply);
  void GetADBuffer(const TRequestView& Request, TReplyWriter& Reply);

  // --- device configuration ---
  void GetApplicationConfig(const TRequestView& Request, TReplyWriter& Reply);
  void SetApplicationConfig(const TRequestView& Request, TReplyWriter& Reply);
  void EraseConfig(const TRequestView& Request, TReplyWriter& Reply);
  void GetCSVIFConfig(const TRequestView& Request, TReplyWriter& Reply);
  void SetCSVIFConfig(const TRequestView& Request, TReplyWriter& Reply);
  void GetNetworkConfig(const TRequestView& Request, TReplyWriter& Reply);
  void SetNetworkConfig(const TRequestView& Request, TReplyWriter& Reply);

  // --- shared steps ---
  using TTable = std::shared_ptr<TAlarmDeviceTable>;
  // The table the module runs with; raises while it has none.
  TTable Table() const;
  alarm::TAlarmProtocol Protocol() const;

  // Target selection of the multi-device commands, with the device lock
  // held: by UID, or every device whose Group or Name equals the request's.
  // A marked device fails the selection with "device network error" unless
  // Silent (then it is passed over; FetchByUID passes a UID's marked device
  // over in either case).
  std::vector<TAlarmDeviceRecord*> SelectDevices(TAlarmDeviceTable& Table, const TRequestView& Request,
                                             bool Silent, bool FetchByUID = false);
  // Selects under the device lock and sets each target's master alarm
  // state to "UNKNOWN".
  std::vector<TAlarmTarget> TakeTargets(TAlarmDeviceTable& Table, const TRequestView& Request,
                                        bool Silent);
  // Marks the devices of UIDs lost (the current time) and adds their
  // names to Errors, under the device lock; a UID that has left the table
  // raises MissingText after the earlier ones were marked.
  void MarkLost(TAlarmDeviceTable& Table, const std::vector<std::string>& UIDs,
                TErrorDeviceList& Errors, const char* MissingText);
  // The end of a command that talked to its targets outside the lock:
  // marks the failed ones, runs the error script, and raises "device
  // network error" unless Silent.
  void FinishTargets(TAlarmDeviceTable& Table, const std::vector<std::string>& FailedUIDs,
                     bool Silent);
  // The commands that send to their targets without reading: the targets
  // taken under the lock, then Send for each outside it (a raise is logged
  // as "<LogName>:*WARNING* <OpName> failed, ..." and marks the device),
  // then FinishTargets.
  using TSendFn = std::function<void(const TAlarmTarget&, const alarm::TAlarmProtocol&)>;
  void RunSendCommand(const TRequestView& Request, TReplyWriter& Reply, const char* LogName,
                      const char* OpName, const TSendFn& Send);
  // Runs ALARM_NETWORK_ERROR once per name, each to its end, when
  // Alarm/UseErrorEventScript is set; the outcomes are not used.
  void ExecAlarmErrorScript(const TErrorDeviceList& Errors);
  void LogDeviceFailure(const std::string& LogName, const char* Kind, const std::string& OpName,
                        const std::string& Message, const std::string& UID);

  // The single-device pattern of the I/O and configuration read commands:
  // under the device lock, the UID checks, the lost check, Check, the
  // device operation (whose failure marks the device and is answered
  // FailText unless the command is silent) and Body; then the lock is
  // released and the error script runs.
  enum class TOutcome { Skipped, Failed, Done };
  struct TSingleDevice {
    const char* LogName;
    const char* OpName;
    const char* FailText;
    bool HasSilent;  // a lost device is "device network error" (or passed over when silent)
    bool Silent;
  };
  void RunSingleDevice(const TRequestView& Request, const TSingleDevice& Cmd,
                       const std::function<void(const TAlarmTarget&)>& Operation,
                       const std::function<void(TOutcome)>& Body,
                       const std::function<void()>& Check = nullptr);

  // The configuration writes: the target taken under the lock (its master
  // alarm state "UNKNOWN"; a lost device is "connection lost"), Check, then
  // Write outside the lock. A failed write marks the device and is answered
  // FailText after the device failure line (no exception line).
  void RunDeviceWrite(const TRequestView& Request, TReplyWriter& Reply, const char* LogName,
                      const char* OpName, const char* FailText, const TSendFn& Write,
                      const std::function<void()>& Check = nullptr);
  // GetDOUTPUT and GetDINPUT: one byte read, replied as Document/<Element>.
  using TByteRead = std::uint8_t (alarm::TAlarmProtocol::*)(const alarm::TDeviceAddress&) const;
  void ReadIOByte(const TRequestView& Request, TReplyWriter& Reply, const char* LogName,
                  const char* OpName, const char* Element, TByteRead Read);

  // Requests to this server's own ALARM through the dispatcher (and so its
  // reply cache); without a host, to this module directly.
  TSubReply Loopback(const TSubRequest& Request);
  // The AlarmList of a loopback GetCachedAlarmList (its reply kept in
  // Reply); raises FailText when the look-up failed.
  pugi::xml_node LoopbackAlarmList(const TRequestView& Request, pugi::xml_document& Reply,
                                   const char* FailText = "GetCachedAlarmList failed");

  platform::NamedMutex FAlarmMutexHandle;
  platform::NamedMutex FDeviceFileMutexHandle;
  std::string FAlaemDeviceFile;
  alarm::TAlarmTiming FTiming;

  mutable std::mutex FTableGuard;  // guards the pointer, not the records
  TTable FDeviceList;
  // The A/D buffer store: lives as long as the module, under the device lock.
  alarm::TADBufferStore FADStore;
};

}  // namespace castra
