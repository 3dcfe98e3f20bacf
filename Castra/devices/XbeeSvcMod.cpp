/*
 * Runs the XBEE service on one serial port: it opens and closes the port and turns requests into
 * API frames and their answers into replies. The four frame commands share FrameCommand, which
 * holds the device lock while it builds, sends and answers. TransmitData sits a level above and
 * reaches them through the host as in-process requests, with retries. Startup must succeed before
 * the port can be used, and Shutdown takes its parts down in a fixed order because port callbacks
 * point back into this object.
 */
#include "Castra/devices/XbeeSvcMod.h"

#include <stdexcept>

#include "Castra/core/AppConfig.h"
#include "Castra/devices/ATParams.h"
#include "Castra/devices/DeviceLock.h"
#include "Castra/devices/DeviceText.h"
#include "Castra/devices/InnerCall.h"
#include "Castra/devices/XbeeFrameSet.h"
#include "kovel/EventLog.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"

namespace castra {

using devices::TApiAnswer;
using devices::TXBeeFrameSet;

namespace {

constexpr const char* kPortLogName = "XBeeComLib";

// A byte given as hex digits ("01", "2"): a conversion error otherwise.
unsigned char HexByte(const std::string& Text) {
  // One or two digits are accepted after trimming, so "2" gives 2 and "fF" gives 255, while "",
  // "100" and "0x1" are refused. With that settled, stoul can neither fail nor overflow the byte.
  const std::string t = kovel::XmtTrim(Text);
  if (t.empty() || t.size() > 2 || !devices::IsHexDigits(t, t.size())) {
    throw kovel::EConvertError("'$" + t + "' is not a valid integer value");
  }
  return static_cast<unsigned char>(std::stoul(t, nullptr, 16));
}

// Every character of Text as two hex digits.
std::string AsciiToHex(const std::string& Text) { return devices::HexForm(Text); }

// Runs Work; a failure is logged as "<Name>:*EXCEPTION* msg = <text>" and
// passed on (the frame answers it).
template <class F>
void LoggedAs(const std::function<void(const std::string&)>& Log, const char* Name, F Work) {
  try {
    Work();
  } catch (const std::exception& e) {
    Log(std::string(Name) + ":*EXCEPTION* msg = " + e.what());
    throw;
  }
}

}  // namespace

TXBeeSvcMod::TXBeeSvcMod() : TServiceModule("XBEE") {
  const THandlerLog quiet{nullptr, 0, true};
  // The names are also used from inside: TransmitData and SpecificATCommands send the frame
  // commands by these strings, so renaming an entry means changing those calls too.
  RegisterHandlers<TXBeeSvcMod>({
      {"TransmitDataAddr16", &TXBeeSvcMod::TransmitDataAddr16, quiet},
      {"TransmitDataAddr64", &TXBeeSvcMod::TransmitDataAddr64, quiet},
      {"RequestATCommand", &TXBeeSvcMod::RequestATCommand, quiet},
      {"RequestRemoteATCommand", &TXBeeSvcMod::RequestRemoteATCommand, quiet},
      {"TransmitData", &TXBeeSvcMod::TransmitData},
      {"ResetFrameBuffer", &TXBeeSvcMod::ResetFrameBuffer, quiet},
      {"SpecificATCommands", &TXBeeSvcMod::SpecificATCommands},
      {"FindDevice", &TXBeeSvcMod::FindDevice, quiet},
      {"FindSerialNumberByName", &TXBeeSvcMod::FindSerialNumberByName, quiet},
      {"GetSelfSerialNumber", &TXBeeSvcMod::GetSelfSerialNumber},
      {"UpdateDeviceMaster", &TXBeeSvcMod::UpdateDeviceMaster},
      {"RequestTDCPCommand", &TXBeeSvcMod::RequestTDCPCommand},
      {"SafeTDCPCommand", &TXBeeSvcMod::SafeTDCPCommand},
      {"DistantTDCPCommand", &TXBeeSvcMod::DistantTDCPCommand},
  });
}

// The port goes first because its callbacks capture this object. After a Shutdown or a failed
// Startup both pointers are already null and nothing is left to do. FSource and FQueue are set and
// reset together, so a set FSource implies a usable queue.
TXBeeSvcMod::~TXBeeSvcMod() {
  FXBeeDeviceOp.reset();
  if (FSource) FQueue->RemoveSource(*FSource, 10000);
}

void TXBeeSvcMod::StartupFromConfig(TModuleHost& Host) {
  // The host has to be attached before Startup, which asks Host() to decide whether to set up the
  // session globals and the event queue.
  AttachHost(Host);
  const TConfigMod& c = Host.Config();
  TXBeeOptions o;
  o.UseEventFrame = c.XBEE_UseEventFrame;
  o.EventFrameLog = c.XBEE_EventFrameLog;
  o.ATCommandMaxRetry = c.XBEE_ATCommandMaxRetry;
  o.UseTDCPEvent = c.XBEE_UseTDCPEvent;
  o.PortFolder = c.SerialPortFolder;
  o.ReopenInterval = c.Serial_ReopenInterval;
  o.EventWorkers = c.Script_SessionPool;
  Startup(c.XBEE_COMPort, c.XBEE_COMTimeOut, Host.OwnerName(), o);
}

void TXBeeSvcMod::Startup(const std::string& COMPort, int COMTimeOut, const std::string& OwnerName,
                          const TXBeeOptions& Options) {
  FOwnerName = OwnerName;
  FComPort = COMPort;
  FComTimeOut = COMTimeOut;
  FOptions = Options;
  // The serial number is cached after it is first read, and a new start may open a port with a
  // different module behind it.
  FSelfSerialNumber.Clear();
  OpenModuleMutex(FDeviceMutexHandle, "XBeeDevice");
  OpenModuleMutex(FSafeTDCPMutexHandle, "SafeTDCPReq");
  TModuleHost* host = Host();
  try {
    // A host is optional here: without one the port still opens, but there are no session globals,
    // event queue or event source.
    if (host != nullptr) {
      try {
        FGlobals = devices::SessionGlobalParams(*host);
      } catch (const std::exception&) {
        FGlobals.reset();  // TDCP requests say so when asked
      }
      FQueue = devices::TDeviceEventQueue::Shared(Options.EventWorkers);
      FSource = FQueue->AddSource("XBEE " + COMPort, [this](const std::string& t) { PortLog(t); });
    }
    // The queue, source and TDCP exchange are made ahead of the port, since event frames may
    // arrive as soon as the port object exists. FGlobals may be null at this point.
    FTdcp = std::make_unique<devices::TTdcpExchange>(FGlobals, kTdcpEvent);
    devices::TApiPortEnv env;
    env.PortName = COMPort;
    env.PortFolder = Options.PortFolder;
    env.ComTimeOutMs = COMTimeOut;
    env.ReopenMs = Options.ReopenInterval;
    env.UseEventFrame = Options.UseEventFrame;
    env.OnEventFrame = [this](std::string_view f) { OnEventFrame(f); };
    env.Log = [this](const std::string& t) { PortLog(t); };
    FXBeeDeviceOp = std::make_unique<devices::TApiComOperation>(std::make_unique<TXBeeFrameSet>(), env);
  } catch (const std::exception& e) {
    Log(std::string("Startup:*ERROR* initialization failed. msg =") + e.what());
    // Undoes whatever had been set up before the failure, port first, so that a later Startup
    // begins from a closed state. The cause appears only in the log; the caller gets a fixed text.
    FXBeeDeviceOp.reset();
    if (FSource) FQueue->RemoveSource(*FSource, 0);
    FSource.reset();
    FQueue.reset();
    FTdcp.reset();
    FGlobals.reset();
    FDeviceMutexHandle.Close();
    FSafeTDCPMutexHandle.Close();
    throw std::runtime_error("Initialaization failed.");
  }
  // Set last, when every part that a handler needs is in place.
  SetOnline(true);
  Log("XBEE startup...");
}

void TXBeeSvcMod::Shutdown() {
  // Comes before anything is released, because the handlers use the mutexes, the port and the TDCP
  // exchange that are dropped below.
  GoOffline();
  FDeviceMutexHandle.Close();
  FSafeTDCPMutexHandle.Close();
  // The port first: no event is handed on after it is gone; then the
  // events still queued or running.
  FXBeeDeviceOp.reset();
  if (FSource) FQueue->RemoveSource(*FSource, 10000);
  FSource.reset();
  FQueue.reset();
  FTdcp.reset();
  FGlobals.reset();
  Log("XBEE shutdown.");
}

// Falls back to the system event log when no host is attached, so messages from a start without a
// host are not lost.
void TXBeeSvcMod::LogAs(const char* Module, const std::string& Text) const {
  if (Host() != nullptr) {
    Host()->Log(Module, Text);
  } else {
    kovel::EventLog(Text, Module);
  }
}

// Gives the port's own lines and the frame dumps a separate log name, which sets them apart from
// those of the service.
void TXBeeSvcMod::PortLog(const std::string& Text) const { LogAs(kPortLogName, Text); }

// The pointer is null before Startup, after Shutdown and after a failed start. Going through here
// turns that state into an error message instead of a null access.
devices::TApiComOperation& TXBeeSvcMod::Port() const {
  if (!FXBeeDeviceOp) throw std::runtime_error("the XBee port is not open");
  return *FXBeeDeviceOp;
}

// Requests that touch the port run through here one at a time, so an answer is not taken for that
// of another command.
void TXBeeSvcMod::UnderDeviceLock(const std::function<void()>& Work) {
  devices::RunUnderNamedLock(FDeviceMutexHandle, "StartXBeeOperation", Work);
}

// A different mutex from the device lock, so a TDCP exchange that holds it does not by itself keep
// out the frame commands.
void TXBeeSvcMod::UnderTdcpLock(const std::function<void()>& Work) {
  devices::RunUnderNamedLock(FSafeTDCPMutexHandle, "StartTDCPOperation", Work);
}

// ------------------------------------------------------- frame commands

void TXBeeSvcMod::FrameCommand(const TRequestView& Request, TReplyWriter& Reply, const char* Name,
                               const char* BuilderName, const char* DataElement, bool AT, const TFrameBuild& Build) {
  auto log = [this](const std::string& t) { Log(t); };
  // LoggedAs wraps the lock as well as the work, so an exception raised while taking the lock is
  // logged under the command's name too.
  LoggedAs(log, Name, [&] {
    UnderDeviceLock([&] {
      const std::string data = Request.Raw(DataElement);
      // Data marked ascii is turned into two hex digits per character, so "A1" becomes "4131".
      // Data without that mark is passed on as it is and must already be hex.
      const std::string hex = Request.ElementAttr(DataElement, "encode") == "ascii"
                                  ? AsciiToHex(kovel::XmtReplaceXMLText(data, false))
                                  : data;
      std::string frame;
      TApiAnswer answer;
      int status = Build(Request, hex, frame);
      // A nonzero status here is the builder's refusal. Nothing is sent then, and the code goes
      // down the same failure path as an error from the port.
      if (status == 0) {
        status = Port().SendAndRecv(frame, answer);
      }
      // Stored so that the dump below also has the status when the builder refused and the port
      // never filled in the answer.
      answer.Status = status;
      auto writeAnswer = [&] {
        Reply.Node("FrameData", devices::HexForm(answer.Frame));
        // Only AT commands get a List. It holds the frames of an answer that came in several
        // parts, such as ND, and is empty otherwise.
        if (!AT) return;
        TXmlElement records = Reply.Block("List").Add("Records");
        for (const std::string& f : answer.MultiFrames) records.Add("MultiFrameData", devices::HexForm(f));
      };
      if (status == devices::kApiFrameValid) {
        Reply.Success();
        writeAnswer();
      } else {
        const std::string text = std::string(BuilderName) + "() failed. result = " + Port().Caption(status);
        Log(std::string(Name) + ":*ERROR* " + text);
        Reply.Fail(text);
        // When the module did answer but with an error status, the frame is added to the failed
        // reply so that the caller can still inspect it. Other failures carry the text alone.
        if (AT && status == devices::kApiFrameStatusError) writeAnswer();
      }
      if (Request.Option("frame_log_dump")) devices::DumpApiAnswer(answer, [this](const std::string& t) { PortLog(t); });
    });
  });
}

void TXBeeSvcMod::TransmitDataAddr16(const TRequestView& Request, TReplyWriter& Reply) {
  FrameCommand(Request, Reply, "TransmitDataAddr16", "TXDataAddr16", "RFData", false,
               [](const TRequestView& R, const std::string& Hex, std::string& Frame) {
                 // The two conversions are separate statements to fix their order: if both values
                 // are bad, the error is about CommandOption. As arguments of one call they could
                 // be evaluated in either order.
                 const unsigned char option = HexByte(R.Raw("CommandOption"));
                 const unsigned char id = HexByte(R.Raw("FrameID"));
                 return TXBeeFrameSet::TXDataAddr16(id, R.Text("DestinationAddress16"), option, Hex, Frame);
               });
}

void TXBeeSvcMod::TransmitDataAddr64(const TRequestView& Request, TReplyWriter& Reply) {
  FrameCommand(Request, Reply, "TransmitDataAddr64", "TXDataAddr64", "RFData", false,
               [](const TRequestView& R, const std::string& Hex, std::string& Frame) {
                 const unsigned char option = HexByte(R.Raw("CommandOption"));
                 const unsigned char id = HexByte(R.Raw("FrameID"));
                 return TXBeeFrameSet::TXDataAddr64(id, R.Text("DestinationAddress64"), option, Hex, Frame);
               });
}

void TXBeeSvcMod::RequestATCommand(const TRequestView& Request, TReplyWriter& Reply) {
  FrameCommand(Request, Reply, "RequestATCommand", "ATCommand", "ParameterValue", true,
               [](const TRequestView& R, const std::string& Hex, std::string& Frame) {
                 const unsigned char id = HexByte(R.Raw("FrameID"));
                 // An empty ParameterValue gives empty Hex, and the frame then reads the parameter
                 // instead of setting it.
                 return TXBeeFrameSet::ATCommand(id, R.Raw("ATCommand"), Hex, Frame);
               });
}

void TXBeeSvcMod::RequestRemoteATCommand(const TRequestView& Request, TReplyWriter& Reply) {
  FrameCommand(Request, Reply, "RequestRemoteATCommand", "RemoteATCommand", "ParameterValue", true,
               [](const TRequestView& R, const std::string& Hex, std::string& Frame) {
                 const unsigned char option = HexByte(R.Raw("CommandOption"));
                 const unsigned char id = HexByte(R.Raw("FrameID"));
                 // Both destination elements must be in the request, with 16 and 4 digits; the
                 // builder refuses the frame if either is missing.
                 return TXBeeFrameSet::RemoteATCommand(id, R.Text("DestinationAddress64"),
                                                       R.Text("DestinationAddress16"), R.Raw("ATCommand"), option,
                                                       Hex, Frame);
               });
}

// Sends through the host instead of calling the frame command directly. Each attempt therefore
// takes and releases the device lock by itself, and other requests can get in between two
// attempts.
void TXBeeSvcMod::TransmitData(const TRequestView& Request, TReplyWriter& Reply) {
  if (Host() == nullptr) throw std::runtime_error("no server to send the request to");
  const std::string address = Request.Text("RemoteAddress");
  if (address.empty()) throw std::runtime_error("RemoteAddress is not found");
  const char* command;
  const char* destination;
  // The length alone picks the address form: 4 digits for 16-bit, 16 digits for 64-bit. Both
  // variables are set in each branch that does not throw.
  if (address.size() == 4) {
    command = "TransmitDataAddr16";
    destination = "DestinationAddress16";
  } else if (address.size() == 16) {
    command = "TransmitDataAddr64";
    destination = "DestinationAddress64";
  } else {
    throw std::runtime_error("RemoteAddress format error");
  }
  devices::TInnerCall call("XBEE", command);
  // The call is built once and sent unchanged on each attempt. The encode attribute travels with
  // the data, because the conversion to hex is left to the frame command.
  call.Flag("frame_log_dump", Request.Option("frame_log_dump"))
      .Elem("FrameID", "01")
      .Elem(destination, address)
      .Elem("CommandOption", "00")
      .Elem("RFData", Request.Raw("RFData"), {{"encode", Request.ElementAttr("RFData", "encode")}});
  const int maxRetry = FOptions.ATCommandMaxRetry;
  const bool ok = devices::RetryBounded(
      maxRetry, 500, [&] { return call.Send(*Host()).Ok; },
      [&](int Count) { Log("TransmitData:*WARNING* TransmitDataAddrXX retry#" + std::to_string(Count)); });
  if (!ok) {
    // With a retry count of zero or less there was no retry to exceed, so the message leaves that
    // part out.
    throw std::runtime_error(maxRetry <= 0 ? "TransmitDataAddrXX failed."
                                           : "TransmitDataAddrXX failed, max retry count was exceeded");
  }
  Reply.Success();
}

void TXBeeSvcMod::ResetFrameBuffer(const TRequestView&, TReplyWriter& Reply) {
  auto log = [this](const std::string& t) { Log(t); };
  // The device lock keeps the reset from falling into the middle of another command's exchange. If
  // the lock or the port fails, the exception skips the success reply below.
  LoggedAs(log, "ResetFrameBuffer", [&] { UnderDeviceLock([&] { Port().ResetFrameBuffer(); }); });
  Reply.Success();
}

// ----------------------------------------------------------------- TDCP

devices::TTdcpService TXBeeSvcMod::TdcpService() {
  devices::TTdcpService s;
  s.Class = "XBEE";
  s.Host = Host();
  s.Exchange = FTdcp.get();
  s.Exclusive = [this](const std::function<void()>& Work) { UnderTdcpLock(Work); };
  s.Log = [this](const std::string& t) { Log(t); };
  return s;
}

void TXBeeSvcMod::RequestTDCPCommand(const TRequestView& Request, TReplyWriter& Reply) {
  devices::TdcpRequestCommand(TdcpService(), Request, Reply);
}

void TXBeeSvcMod::SafeTDCPCommand(const TRequestView& Request, TReplyWriter& Reply) {
  devices::TdcpSafeCommand(TdcpService(), Request, Reply);
}

void TXBeeSvcMod::DistantTDCPCommand(const TRequestView& Request, TReplyWriter& Reply) {
  devices::TdcpDistantCommand(TdcpService(), Request, Reply);
}

}  // namespace castra
