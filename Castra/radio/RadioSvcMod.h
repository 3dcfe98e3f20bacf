// The common ground of the radio module services (XBEE for the XBee
// 802.15.4 module, ZB for the XBee ZB module): one API-mode port object
// (ApiComOperation.h) with the service's frame set, the device lock that
// makes frame commands take turns on the port, the TDCP lock and exchange
// (TdcpExchange.h), the cache of the local module's serial number, and the
// device-event queue source on which event frames become script runs.
//
// A service starts its port with StartPort (its frame set and its
// event-frame callback) and closes it with ClosePort, which its own
// destructor calls first: the port's receive thread may call into the
// service until the port is gone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Castra/core/ServiceModule.h"
#include "Castra/radio/RadioSettings.h"
#include "Castra/radio/ApiComOperation.h"
#include "Castra/radio/ApiFrameCommand.h"
#include "Castra/devices/DeviceEventQueue.h"
#include "Castra/radio/DeviceMaster.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/radio/LogLimiter.h"
#include "Castra/radio/NamedATCommand.h"
#include "Castra/devices/ReplyHandOver.h"
#include "Castra/radio/TdcpCommands.h"
#include "Castra/radio/TdcpExchange.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

// The settings of one start (the service's element of the configuration).
struct TRadioOptions {
  bool UseEventFrame = true;
  bool EventFrameLog = false;
  int ATCommandMaxRetry = 2;
  bool UseTDCPEvent = true;
  std::string PortFolder = "/dev/castra";
  int ReopenInterval = 3000;
  int EventWorkers = 16;  // the script engine's state count
};

// The names a service gives its parts.
struct TRadioNames {
  const char* Class;        // request class and module name ("XBEE")
  const char* DeviceMutex;  // device lock suffix ("XBeeDevice")
  const char* TdcpMutex;    // TDCP lock suffix ("SafeTDCPReq")
  const char* PortLogName;  // module name of the port's log lines ("XBeeComLib")
  const char* TdcpEvent;    // the TDCP exchange's event name
  const char* EventThread;  // module name of the event side's log lines ("TXBeeEventThread")
};

class TRadioSvcMod : public TServiceModule {
 protected:
  explicit TRadioSvcMod(const TRadioNames& Names);
  ~TRadioSvcMod() override;

  // The options of the service's section, with the port folder, the
  // reopen pause (Serial) and the event workers (Script) of the host's
  // configuration.
  static TRadioOptions OptionsFrom(const TModuleHost& Host, const TRadioSettings& Settings);
  // A service's sections: its own, then the other modules' sections its
  // options are read from.
  static std::vector<const TSettingsSection*> SectionsWith(const TSettingsSection& Own);

  // Opens the port. A port that cannot be opened logs
  // "Startup:*ERROR* initialization failed. msg =..." and raises
  // "Initialaization failed."; the service stays offline. Then online and
  // "<Class> startup...".
  void StartPort(const std::string& COMPort, int COMTimeOut, const std::string& OwnerName,
                 const TRadioOptions& Options, std::unique_ptr<devices::TApiFrameSet> FrameSet);
  // Offline, the locks closed, the port closed, the queued events run out;
  // "<Class> shutdown.".
  void StopPort();
  // The port and the queued events gone (safe to call again).
  void ClosePort();

  devices::TApiComOperation& Port() const;
  void UnderDeviceLock(const std::function<void()>& Work);
  void UnderTdcpLock(const std::function<void()>& Work);
  void PortLog(const std::string& Text) const;
  void LogAs(const char* Module, const std::string& Text) const;
  // An event frame's refusal (malformed, too short for its type): a noisy
  // neighbour on the radio sends such frames without end, so at most one
  // line a second, with the count of those left out.
  void LogRefusedFrame(const char* Module, const std::string& Text);
  // What the shared frame commands need of the service.
  devices::TFrameCommandEnv FrameEnv();
  devices::TTdcpService TdcpService();
  // Posts the event of Frame to the device-event queue under Script's name:
  // on a worker, the frame logged when EventFrameLog is on, then RunEvent
  // (a frame the queue refuses is logged by it).
  void PostFrameEvent(std::string_view Frame, const char* Script, std::vector<std::string> TdcpFields);
  bool HasEventQueue() const { return FSource != nullptr; }

  // Fields gets the fields of the received RF data when it is a TDCP
  // message (none when it is not), and the reply is handed over at once to
  // the request waiting for it. RFData raising (a frame too short for its
  // type) is logged "<Script>:*EXCEPTION* ..." under the event thread's
  // name and gives false: the event is dropped. A hand-over that fails is
  // logged the same way; the script still runs.
  bool TdcpHandOver(const std::function<std::string()>& RFData, const char* Script, std::vector<std::string>& Fields);

  // The event frames of the port, on its receive thread.
  virtual void OnEventFrame(std::string_view Frame) = 0;
  // One event posted by PostFrameEvent, on a worker.
  virtual void RunEvent(const std::string& Frame, const std::vector<std::string>& TdcpFields) = 0;

  // A request of the service's class to the local module in-process
  // (RemoteAddress empty and Elements); the reply's element Node. A failure
  // raises Failure.
  std::string AskModule(const std::string& Command, const std::string& Node, const std::string& Failure,
                        const std::vector<kovel::TNameValue>& Elements = {});
  // The local module's serial number, SH and SL read once per start (Op
  // names the command in the log line that tells it was read). While the
  // module keeps failing, look-ups ask it at most once in 10 s; Pause
  // false asks anyway (a client's GetSelfSerialNumber).
  std::string SelfSerial(const char* Op, bool Pause = true);
  // The named AT commands of the service over Table: its class, host,
  // retries and log; the caller adds its destination and special replies.
  devices::TNamedATService NamedATService(const devices::TATParam* Table, std::size_t Count);
  // FindSerialNumberByName. An empty NodeIdentifierOrRemoteAddress is the
  // local module (Self). Else Search(false) is tried, then the broadcast
  // names ("*" escaped, the broadcast serial, and "FFFF" with
  // ShortBroadcast) answer the broadcast serial, then Search(true); a
  // device found gives its serial number, IsSelfDevice when it is Self.
  // Nothing found answers "device not found".
  using TSerialSearch = std::function<std::optional<std::string>(bool AfterBroadcast)>;
  void AnswerSerialByName(const std::string& Name, const std::string& Self, bool ShortBroadcast,
                          const TSerialSearch& Search, TReplyWriter& Reply);
  // Sends Call (a transmit frame command) until it succeeds, at most
  // 1 + ATCommandMaxRetry times 500 ms apart, logging
  // "TransmitData:*WARNING* TransmitDataAddrXX retry#<n>"; then raises
  // "TransmitDataAddrXX failed, max retry count was exceeded" (or
  // "TransmitDataAddrXX failed." with no retries allowed).
  void TransmitWithRetries(const kovel::TSubRequest& Call);

  // TDCP.
  void RequestTDCPCommand(const TRequestView& Request, TReplyWriter& Reply);
  void SafeTDCPCommand(const TRequestView& Request, TReplyWriter& Reply);

  TRadioNames FNames;
  std::string FComPort;
  int FComTimeOut = 10000;
  TRadioOptions FOptions;
  platform::NamedMutex FDeviceMutexHandle;
  platform::NamedMutex FSafeTDCPMutexHandle;
  devices::TSelfSerialCache FSelfSerialNumber;
  devices::TLogLimiter FRefusedFrameLog;
  std::unique_ptr<devices::TTdcpExchange> FTdcp;

 private:
  std::unique_ptr<devices::TApiComOperation> FDeviceOp;
  std::shared_ptr<devices::TGlobalParams> FGlobals;
  std::shared_ptr<devices::TDeviceEventQueue> FQueue;
  std::shared_ptr<devices::TDeviceEventQueue::TSource> FSource;
};

}  // namespace castra
