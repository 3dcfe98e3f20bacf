/*
 * Runs the shared life of a radio service: it opens the port with its locks and event queue, moves
 * frames from the receive thread to workers, and sends the service's own requests through the
 * host. StartPort makes the queue source and the TDCP exchange before the port, because frames may
 * arrive as soon as the port exists; ClosePort removes the port first for the same reason. A frame
 * enters at OnEventFrame, is copied into a job by PostFrameEvent and ends in RunEvent. The options
 * are fixed in FOptions at each start.
 */
#include "Castra/radio/RadioSvcMod.h"

#include <stdexcept>

#include "Castra/core/AppConfig.h"
#include "Castra/devices/SerialSettings.h"
#include "Castra/script/ScriptSettings.h"
#include "Castra/radio/ATParams.h"
#include "Castra/radio/DeviceLock.h"
#include "Castra/devices/DeviceText.h"
#include "Castra/devices/DeviceEventScript.h"
#include "kovel/KovelTools.h"

namespace castra {

TRadioSvcMod::TRadioSvcMod(const TRadioNames& Names) : TServiceModule(Names.Class), FNames(Names) {}

// After the derived destructor's own ClosePort this one finds only empty pointers. It cannot
// replace that call: by now the derived part is gone, and with it the overrides of OnEventFrame
// and RunEvent that other threads would call.
TRadioSvcMod::~TRadioSvcMod() { ClosePort(); }

std::vector<const TSettingsSection*> TRadioSvcMod::SectionsWith(const TSettingsSection& Own) {
  return {&Own, &TScriptSettings::Section(), &TSerialSettings::Section()};
}

TRadioOptions TRadioSvcMod::OptionsFrom(const TModuleHost& Host, const TRadioSettings& Settings) {
  const TServerSettings& c = Host.Config();
  TRadioOptions o;
  o.UseEventFrame = Settings.UseEventFrame;
  o.EventFrameLog = Settings.EventFrameLog;
  o.ATCommandMaxRetry = Settings.ATCommandMaxRetry;
  o.UseTDCPEvent = Settings.UseTDCPEvent;
  o.PortFolder = c.SerialPortFolder;
  o.ReopenInterval = c.Section<TSerialSettings>().ReopenInterval;
  o.EventWorkers = c.Section<TScriptSettings>().SessionPool;
  return o;
}

void TRadioSvcMod::StartPort(const std::string& COMPort, int COMTimeOut, const std::string& OwnerName,
                             const TRadioOptions& Options, std::unique_ptr<devices::TApiFrameSet> FrameSet) {
  FOwnerName = OwnerName;
  FComPort = COMPort;
  FComTimeOut = COMTimeOut;
  FOptions = Options;
  // The new port may lead to another module, so a number read in an earlier start must not answer
  // for it.
  FSelfSerialNumber.Clear();
  OpenModuleMutex(FDeviceMutexHandle, FNames.DeviceMutex);
  OpenModuleMutex(FSafeTDCPMutexHandle, FNames.TdcpMutex);
  TModuleHost* host = Host();
  try {
    if (host != nullptr) {
      FGlobals = host->GlobalParams();  // nullptr: queries say so when asked
      FQueue = devices::TDeviceEventQueue::Shared(Options.EventWorkers);
      // Must come before the port is made: PostFrameEvent drops frames while FSource is null.
      FSource = FQueue->AddSource(std::string(FNames.Class) + " " + COMPort, [this](const std::string& t) { PortLog(t); });
    }
    FTdcp = std::make_unique<devices::TTdcpExchange>(FGlobals, FNames.TdcpEvent);
    devices::TApiPortEnv env;
    env.PortName = COMPort;
    env.PortFolder = Options.PortFolder;
    env.ComTimeOutMs = COMTimeOut;
    env.ReopenMs = Options.ReopenInterval;
    env.UseEventFrame = Options.UseEventFrame;
    env.OnEventFrame = [this](std::string_view f) { OnEventFrame(f); };
    env.Log = [this](const std::string& t) { PortLog(t); };
    FDeviceOp = std::make_unique<devices::TApiComOperation>(std::move(FrameSet), env);
  } catch (const std::exception& e) {
    // The cause goes to the log only, as the caller gets a general message. Whatever was made
    // before the failure is taken down again, locks included, so a later start begins afresh.
    Log(std::string("Startup:*ERROR* initialization failed. msg =") + e.what());
    ClosePort();
    FDeviceMutexHandle.Close();
    FSafeTDCPMutexHandle.Close();
    throw std::runtime_error("Initialaization failed.");
  }
  // Comes last, so that the service is not marked online before its port and queue source exist.
  SetOnline(true);
  Log(std::string(FNames.Class) + " startup...");
}

void TRadioSvcMod::StopPort() {
  // Offline before anything is taken away, so that the service is not marked online while its
  // locks and port disappear.
  GoOffline();
  FDeviceMutexHandle.Close();
  FSafeTDCPMutexHandle.Close();
  ClosePort();
  Log(std::string(FNames.Class) + " shutdown.");
}

void TRadioSvcMod::ClosePort() {
  // The port first: no event is handed on after it is gone; then the
  // events still queued or running.
  FDeviceOp.reset();
  // FQueue is set whenever FSource is, since StartPort fills it first; a service started without a
  // host has neither.
  if (FSource) FQueue->RemoveSource(*FSource, 10000);
  FSource.reset();
  FQueue.reset();
  FTdcp.reset();
  FGlobals.reset();
}

void TRadioSvcMod::LogAs(const char* Module, const std::string& Text) const {
  devices::LogUnder(Host(), Module, Text);
}

void TRadioSvcMod::LogRefusedFrame(const char* Module, const std::string& Text) {
  const std::string line = FRefusedFrameLog.Admit(Text);
  if (!line.empty()) LogAs(Module, line);
}

void TRadioSvcMod::PortLog(const std::string& Text) const { LogAs(FNames.PortLogName, Text); }

devices::TApiComOperation& TRadioSvcMod::Port() const {
  // Reached by a request that comes before StartPort or after ClosePort.
  if (!FDeviceOp) throw std::runtime_error(std::string("the ") + FNames.Class + " port is not open");
  return *FDeviceOp;
}

void TRadioSvcMod::UnderDeviceLock(const std::function<void()>& Work) {
  devices::RunUnderNamedLock(FDeviceMutexHandle, "StartXBeeOperation", Work);
}

void TRadioSvcMod::UnderTdcpLock(const std::function<void()>& Work) {
  devices::RunUnderNamedLock(FSafeTDCPMutexHandle, "StartTDCPOperation", Work);
}

devices::TFrameCommandEnv TRadioSvcMod::FrameEnv() {
  devices::TFrameCommandEnv env;
  // The port is passed as a function and looked up at each use, so a closed port raises the
  // message of Port() instead of leaving a dangling reference.
  env.Port = [this]() -> devices::TApiComOperation& { return Port(); };
  env.UnderDeviceLock = [this](const std::function<void()>& Work) { UnderDeviceLock(Work); };
  env.Log = [this](const std::string& t) { Log(t); };
  env.PortLog = [this](const std::string& t) { PortLog(t); };
  return env;
}

void TRadioSvcMod::PostFrameEvent(std::string_view Frame, const char* Script, std::vector<std::string> TdcpFields) {
  // Without a source (no host at the start, or the port closed) the event is dropped without a log
  // line.
  if (!FSource) return;
  // What a queued event costs the queue's budget besides its frame.
  constexpr std::size_t kEventOverhead = 512;
  // The job runs later on another thread, when the buffer behind the view may be gone, so it needs
  // a copy of its own.
  std::string frame(Frame);
  // Taken before the lambda moves the frame away; a 100-byte frame counts as 100 + 512 = 612
  // bytes.
  const std::size_t bytes = frame.size() + kEventOverhead;
  FQueue->Post(*FSource, bytes, Script, [this, frame = std::move(frame), fields = std::move(TdcpFields)] {
    if (Host() == nullptr) return;
    if (FOptions.EventFrameLog) {
      devices::LogEventFrame(frame, FNames.EventThread, [this](const std::string& t) { PortLog(t); });
    }
    RunEvent(frame, fields);
  });
}

std::string TRadioSvcMod::AskModule(const std::string& Command, const std::string& Node, const std::string& Failure,
                                    const std::vector<kovel::TNameValue>& Elements) {
  if (Host() == nullptr) throw std::runtime_error(Failure);
  kovel::TSubRequest call(FNames.Class, Command);
  call.Elem("RemoteAddress", "");
  for (const auto& [k, v] : Elements) call.Elem(k, v);
  kovel::TSubReply r = Host()->Call(call);
  // The inner error is not passed on; the caller sees only its own Failure text.
  if (!r.Ok) throw std::runtime_error(Failure);
  return r.Node(Node);
}

devices::TNamedATService TRadioSvcMod::NamedATService(const devices::TATParam* Table, std::size_t Count) {
  devices::TNamedATService s;
  s.Class = FNames.Class;
  // May be null here; RunNamedATCommand tests it and raises.
  s.Host = Host();
  s.Table = Table;
  s.Count = Count;
  s.MaxRetry = FOptions.ATCommandMaxRetry;
  s.Log = [this](const std::string& t) { Log(t); };
  return s;
}

void TRadioSvcMod::AnswerSerialByName(const std::string& Name, const std::string& Self, bool ShortBroadcast,
                                      const TSerialSearch& Search, TReplyWriter& Reply) {
  std::optional<std::string> serial;
  if (Name.empty()) {
    serial = Self;
  } else {
    // A device found by this first search wins over the broadcast names: if it finds one for
    // "FFFF", that device's serial number is the answer even with ShortBroadcast.
    serial = Search(false);
    if (!serial) {
      const std::string upper = devices::UpperHex(Name);
      // The hex names match in either letter case, so "ffff" works like "FFFF". This answer
      // returns early and never carries IsSelfDevice.
      if (Name == kovel::XmtReplaceXMLText("*", true) || upper == devices::kBroadcastSerial ||
          (ShortBroadcast && upper == "FFFF")) {
        Reply.Success();
        Reply.Node("SerialNumber", devices::kBroadcastSerial);
        return;
      }
      serial = Search(true);
    }
  }
  if (!serial) throw EJobAbort::Answered(devices::kNotFound);
  Reply.Success();
  Reply.Node("SerialNumber", *serial);
  // An exact text comparison: a serial number in another letter case than Self goes out without
  // the mark.
  if (*serial == Self) Reply.Node("IsSelfDevice", "True");
}

std::string TRadioSvcMod::SelfSerial(const char* Op, bool Pause) {
  bool filled = false;
  const std::string serial = FSelfSerialNumber.Get(
      [&] {
        // Each half is padded to 8 digits before joining, or the digits of the low half would
        // shift: "12AB00" and "40C1" become "0012AB00" and "000040C1", giving "0012AB00000040C1".
        // When SL fails after SH succeeded, the exception leaves the lambda and nothing is stored.
        const std::string high = devices::SerialHalf(AskModule("SH", "SerialNumberHigh", "SH failed"), "SH failed");
        const std::string low = devices::SerialHalf(AskModule("SL", "SerialNumberLow", "SL failed"), "SL failed");
        return high + low;
      },
      &filled, Pause);
  // Only the call that stored the number logs it; callers served from the cache stay quiet.
  if (filled) Log(std::string(Op) + ": FSelfSerialNumber set to " + serial);
  return serial;
}

void TRadioSvcMod::TransmitWithRetries(const kovel::TSubRequest& Call) {
  if (Host() == nullptr) throw std::runtime_error("no server to send the request to");
  // The limit of the AT commands serves transmits too. With 2 retries a Call that keeps failing is
  // sent 3 times, with two pauses of 500 ms between.
  const int maxRetry = FOptions.ATCommandMaxRetry;
  const bool ok = devices::RetryBounded(
      maxRetry, 500, [&] { return Host()->Call(Call).Ok; },
      [&](int Count) { Log("TransmitData:*WARNING* TransmitDataAddrXX retry#" + std::to_string(Count)); });
  if (!ok) {
    throw std::runtime_error(maxRetry <= 0 ? "TransmitDataAddrXX failed."
                                           : "TransmitDataAddrXX failed, max retry count was exceeded");
  }
}

bool TRadioSvcMod::TdcpHandOver(const std::function<std::string()>& RFData, const char* Script,
                                std::vector<std::string>& Fields) {
  // Emptied first, so that neither a dropped event nor ordinary data leaves fields of an earlier
  // message behind.
  Fields.clear();
  std::string data;
  try {
    // RFData is a function so that its exception for a short frame is caught here and not on the
    // port's receive path.
    data = RFData();
  } catch (const std::exception& e) {
    LogRefusedFrame(FNames.EventThread, std::string(Script) + ":*EXCEPTION* " + e.what());
    return false;
  }
  // Ordinary data: true with no fields, so the event still goes on to its script.
  if (!devices::IsTdcpMessage(data)) return true;
  Fields = devices::SplitTdcpFields(devices::LineText(data));
  // The script follows on a worker even when the hand-over fails (SESSION
  // offline).
  if (!Fields.empty() && FTdcp) {
    try {
      FTdcp->HandOver(Fields);
    } catch (const std::exception& e) {
      // Logged past the limiter, so a flood of refused frames cannot swallow this line.
      LogAs(FNames.EventThread, std::string(Script) + ":*EXCEPTION* " + e.what());
    }
  }
  return true;
}

devices::TTdcpService TRadioSvcMod::TdcpService() {
  devices::TTdcpService s;
  s.Class = FNames.Class;
  s.Host = Host();
  // A bare pointer to what FTdcp owns, null while the port is closed. The service struct is made
  // anew for each request and must not be kept beyond ClosePort.
  s.Exchange = FTdcp.get();
  s.Exclusive = [this](const std::function<void()>& Work) { UnderTdcpLock(Work); };
  s.Log = [this](const std::string& t) { Log(t); };
  return s;
}

void TRadioSvcMod::RequestTDCPCommand(const TRequestView& Request, TReplyWriter& Reply) {
  devices::TdcpRequestCommand(TdcpService(), Request, Reply);
}

void TRadioSvcMod::SafeTDCPCommand(const TRequestView& Request, TReplyWriter& Reply) {
  devices::TdcpSafeCommand(TdcpService(), Request, Reply);
}

}  // namespace castra
