// DIRUVAZA: the server's one TAVRO USB I/O board (digital outputs, servo
// and PWM, digital inputs, A/D samples). At start it may restart the
// board's USB device (TavroUsbRestart.h), then opens its port
// (TavroComOperation.h); the board's event lines run DIRUVAZA_EVENT_DATA.
//
// Requests:
// - ExecuteTAVROCommand: one exchange with the board (RequestString, with
//   ErrorTestFlag "True" only waiting for what the board sends next; the
//   Command attribute timeout in ms, 100 by default);
// - SafeTAVROCommand: the same, retried (Command attribute max_retry, 2 by
//   default) through in-process ExecuteTAVROCommand requests;
// - TAVRO_xxx: the ready-made queries of TavroQueries.h, each through
//   SafeTAVROCommand with the defaults.
// One exchange runs at a time across the server: the device mutex (owner
// name + "TAVRODevice", waited for 3000 ms).
//
// Values from requests are bounded: a time-out is clamped to 0..60000 ms
// and max_retry to 0..20; one that is not a number fails the request.
#pragma once

#include <memory>
#include <string>

#include "Castra/core/ServiceModule.h"
#include "Castra/tavro/DiruvazaSettings.h"
#include "Castra/tavro/TavroComOperation.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

// The settings of one start besides the port name.
struct TDiruvazaOptions {
  bool AutoRestartCOMPort = false;
  std::string PortFolder = "/dev/castra";
  std::string SysfsRoot = "/sys";
  // How long (ms) a restarted board's port may take to come back.
  int RestartWaitTime = 10000;
  // Idle time (ms) that ends a board chunk.
  int ReadIdleGap = 20;
  int ReopenInterval = 3000;
  // Most event script runs at once (the script engine's state count).
  int EventWorkers = 16;
};

class TDIRUVAZASvcMod : public TServiceModule {
 public:
  TDIRUVAZASvcMod();
  ~TDIRUVAZASvcMod() override;

  void StartupFromConfig(TModuleHost& Host) override;
  // Its own section, and SCRIPT's for the event workers.
  std::vector<const TSettingsSection*> SettingsSections() const override;
  // Opens the device mutex, restarts the board's USB device when asked (a
  // failure is logged and the start goes on) and opens its port. A port
  // that cannot be opened logs "Startup:*ERROR* initialization failed.
  // msg =..." and raises "Initialaization failed.".
  void Startup(const std::string& COMPort, const std::string& OwnerName, const TDiruvazaOptions& Options);
  void Shutdown() override;

  // One board exchange under the device mutex: true with the answer cut to
  // its first segment, or false with the failure's text (also logged
  // "SendAndRecv:*EXCEPTION* ...").
  bool SendAndRecv(const std::string& ReqCmd, std::string& RplMsg, int Timeout, bool ErrorTest,
                   std::string& Error);

  static constexpr int kDefaultTimeout = 100;
  static constexpr int kMaxTimeout = 60000;
  static constexpr int kDefaultMaxRetry = 2;
  static constexpr int kMaxRetry = 20;
  static constexpr int kDeviceMutexWait = 3000;

 private:
  void ExecuteTAVROCommand(const TRequestView& Request, TReplyWriter& Reply);
  void SafeTAVROCommand(const TRequestView& Request, TReplyWriter& Reply);
  void TAVRO_xxxx(const TRequestView& Request, TReplyWriter& Reply);

  // The board's answer to one command through SafeTAVROCommand with its
  // defaults; raises "SafeTAVROCommand failed".
  std::string ExecuteTAVROCommandFunc(const std::string& RequestStr);

  platform::NamedMutex FDeviceMutexHandle;
  std::unique_ptr<devices::TComOperation> FDIRUVAZACOM;
};

}  // namespace castra
