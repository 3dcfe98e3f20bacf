/*
 * Serves board commands in three layers: TAVRO_xxxx builds a ready-made query and parses its
 * answer, SafeTAVROCommand repeats a failed exchange, and ExecuteTAVROCommand performs one
 * exchange through SendAndRecv. The upper two reach the layer below by a request through the host,
 * so they need one attached; the lowest uses the port object directly. Startup has to open the
 * device mutex and the port before an exchange can succeed, and Shutdown goes offline before
 * closing both. Command and answer texts travel XML-escaped between the layers.
 */
#include "Castra/tavro/DiruvazaSvcMod.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "Castra/core/AppConfig.h"
#include "Castra/script/ScriptSettings.h"
#include "Castra/devices/DeviceEventScript.h"
#include "Castra/tavro/TavroQueries.h"
#include "Castra/tavro/TavroText.h"
#include "Castra/tavro/TavroUsbRestart.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/StringLists.h"

namespace castra {

namespace {

const char* const kPortLogName = "TAVROComLib";

// A whole number of a request, clamped to [Min, Max] (a number too large
// for any type is clamped too); raises the conversion error's text for
// anything that is not a number.
int ClampedNumber(const std::string& Text, int Min, int Max) {
  std::int64_t v = 0;
  // A number outside the range reads as its nearer bound.
  if (kovel::ReadInt(Text, kovel::TIntGrammar::Trimmed, Min, Max, v) == kovel::TIntRead::NotInteger)
    throw std::runtime_error(kovel::NotIntegerText(Text));
  // The cast loses nothing, since v lies within Min..Max and both are ints.
  return static_cast<int>(v);
}

// A Command attribute read that way; Default when absent or empty.
int AttrNumber(const TRequestView& Request, const char* Name, int Default, int Max) {
  const std::string text = Request.Attr(Name);
  // Only a given number is clamped: a timeout of "75000" becomes 60000, while Default is returned
  // as it is.
  return text.empty() ? Default : ClampedNumber(text, 0, Max);
}

// The board command of a request, its escaping undone. The board takes a
// CR, LF or NUL as the end of a command, so a request holding one would
// send a second command behind the first: it is refused.
std::string BoardCommand(const TRequestView& Request) {
  std::string command = kovel::XmtReplaceXMLText(Request.Raw("RequestString"), false);
  // The explicit length keeps the NUL in the searched set; without it the view would end before
  // the NUL. The search follows the unescaping, so it sees the characters that would reach the
  // board.
  if (command.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw EJobAbort("parameter error");
  }
  return command;
}

}  // namespace

TDIRUVAZASvcMod::TDIRUVAZASvcMod() : TServiceModule("DIRUVAZA") {
  RegisterHandlers<TDIRUVAZASvcMod>({
      {"ExecuteTAVROCommand", &TDIRUVAZASvcMod::ExecuteTAVROCommand},
      {"SafeTAVROCommand", &TDIRUVAZASvcMod::SafeTAVROCommand},
      {"TAVRO_xxxx", &TDIRUVAZASvcMod::TAVRO_xxxx},
  });
}

TDIRUVAZASvcMod::~TDIRUVAZASvcMod() { FDIRUVAZACOM.reset(); }

std::vector<const TSettingsSection*> TDIRUVAZASvcMod::SettingsSections() const {
  return {&TDiruvazaSettings::Section(), &TScriptSettings::Section()};
}

void TDIRUVAZASvcMod::StartupFromConfig(TModuleHost& Host) {
  // Has to precede Startup, which reads Host() to set up the port's log, the event queue and the
  // script runner.
  AttachHost(Host);
  const TServerSettings& c = Host.Config();
  const TDiruvazaSettings& d = c.Section<TDiruvazaSettings>();
  TDiruvazaOptions o;
  o.AutoRestartCOMPort = d.AutoRestartCOMPort;
  o.PortFolder = c.SerialPortFolder;
  o.SysfsRoot = d.SysfsRoot;
  o.RestartWaitTime = d.RestartWaitTime;
  o.ReadIdleGap = d.ReadIdleGap;
  o.ReopenInterval = d.ReopenInterval;
  o.EventWorkers = c.Section<TScriptSettings>().SessionPool;
  Startup(d.COMPort, Host.OwnerName(), o);
}

void TDIRUVAZASvcMod::Startup(const std::string& COMPort, const std::string& OwnerName,
                              const TDiruvazaOptions& Options) {
  FOwnerName = OwnerName;
  OpenModuleMutex(FDeviceMutexHandle, "TAVRODevice");
  TModuleHost* host = Host();

  // The restart comes before the open because it makes the port's node go away and come back,
  // which would cost an open port its connection.
  if (Options.AutoRestartCOMPort) {
    Log("Startup: restarting the COM port, port = " + COMPort);
    try {
      devices::TUsbRestartOptions r;
      r.SysfsRoot = Options.SysfsRoot;
      r.PortFolder = Options.PortFolder;
      r.NodeWaitMs = Options.RestartWaitTime;
      // Waiting for the old node to go is never allowed more time than waiting for the new one: a
      // RestartWaitTime of 500 caps it at 500 ms, and a large one leaves the default in force.
      r.GoneWaitMs = std::min(r.GoneWaitMs, Options.RestartWaitTime);
      devices::USBComDeviceRestart(devices::kTavroHardwareId, COMPort, r);
    } catch (const std::exception& e) {
      Log(std::string("Startup:*ERROR* restarting the COM port failed. msg =") + e.what());
    }
  }

  devices::TTavroPortEnv env;
  env.PortFolder = Options.PortFolder;
  env.IdleGapMs = Options.ReadIdleGap;
  env.ReopenMs = Options.ReopenInterval;
  env.Log = devices::PortLogTo(host, kPortLogName);
  try {
    // Without a host, Queue and RunScript stay empty: the port object then still answers commands
    // but drops event lines.
    if (host != nullptr) {
      env.Queue = devices::TDeviceEventQueue::Shared(Options.EventWorkers);
      env.RunScript = devices::EventScriptRunner(*host, kPortLogName);
    }
    // The constructor opens the port and starts its threads, so env must be complete by now. If it
    // throws, FDIRUVAZACOM is not assigned.
    FDIRUVAZACOM = std::make_unique<devices::TComOperation>(COMPort, std::move(env));
  } catch (const std::exception& e) {
    Log(std::string("Startup:*ERROR* initialization failed. msg =") + e.what());
    // Gives back the mutex opened above, so that a failed start does not keep it. The caller gets
    // a fixed text; the cause is found only in the log.
    FDeviceMutexHandle.Close();
    throw std::runtime_error("Initialaization failed.");
  }
  SetOnline(true);
  Log("DIRUVAZA startup...");
}

void TDIRUVAZASvcMod::Shutdown() {
  GoOffline();
  FDeviceMutexHandle.Close();
  // Destroying the port object joins its gap timer thread and may wait up to 10 s for event
  // scripts still running.
  FDIRUVAZACOM.reset();
  Log("DIRUVAZA shutdown.");
}

bool TDIRUVAZASvcMod::SendAndRecv(const std::string& ReqCmd, std::string& RplMsg, int Timeout, bool ErrorTest,
                                  std::string& Error) {
  try {
    // Held for the whole exchange: the port object has one answer slot and one event for all
    // callers, so overlapping exchanges could take each other's answer.
    kovel::NamedLockGuard lock(FDeviceMutexHandle, kDeviceMutexWait);
    if (!FDIRUVAZACOM) throw std::runtime_error("the board's port is not open");
    RplMsg = devices::TrimFirstSegment(FDIRUVAZACOM->SendAndRecv(ReqCmd, ErrorTest, Timeout));
    lock.Leave();
    return true;
  } catch (const std::exception& e) {
    // Port exceptions such as "WAIT_TIMEOUT" end here as a text and false; RplMsg then keeps what
    // it held before.
    Error = e.what();
    Log("SendAndRecv:*EXCEPTION* " + Error);
    return false;
  }
}

void TDIRUVAZASvcMod::ExecuteTAVROCommand(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string command = BoardCommand(Request);
  // The comparison is exact: "true" does not count, and the command is sent.
  const bool errorTest = Request.Raw("ErrorTestFlag") == "True";
  const int timeout = AttrNumber(Request, "timeout", kDefaultTimeout, kMaxTimeout);
  std::string answer, error;
  if (!SendAndRecv(command, answer, timeout, errorTest, error)) {
    Reply.Fail(error);  // logged by SendAndRecv
    return;
  }
  Reply.Success();
  Reply.NodeEscaped("ReplyString", answer);
}

void TDIRUVAZASvcMod::SafeTAVROCommand(const TRequestView& Request, TReplyWriter& Reply) {
  // Called for its check alone. A refusal here ends the request at once, where one from the inner
  // request would count as a failed attempt and be retried.
  BoardCommand(Request);                                      // one line, or refused here
  const std::string command = Request.Raw("RequestString");  // passed on still escaped
  const int maxRetry = AttrNumber(Request, "max_retry", kDefaultMaxRetry, kMaxRetry);
  std::string timeout;
  if (!Request.Attr("timeout").empty()) {
    timeout = std::to_string(AttrNumber(Request, "timeout", kDefaultTimeout, kMaxTimeout));
  }
  if (Host() == nullptr) throw std::runtime_error("no server to send ExecuteTAVROCommand to");
  // max_retry counts the repeats after the first attempt: with 2, failures 1 and 2 are retried and
  // the third raises, making three calls at most; with 0 the first failure raises. A command whose
  // answer timed out is sent again, so the board may receive it more than once.
  for (int failures = 0;;) {
    kovel::TSubRequest execute(ClassName(), "ExecuteTAVROCommand");
    execute.Elem("RequestString", command);
    if (!timeout.empty()) execute.Attr("timeout", timeout);
    kovel::TSubReply r = Host()->Call(execute);
    if (r.Ok) {
      Reply.Success();
      // Already escaped by ExecuteTAVROCommand, so it is passed on without escaping it a second
      // time.
      Reply.Node("ReplyString", r.Node("ReplyString"));
      return;
    }
    if (++failures > maxRetry) throw std::runtime_error("max retry count was exceeded");
    Log("SafeTAVROCommand:*WARNING* ExecuteTAVROCommand retry#" + std::to_string(failures));
  }
}

std::string TDIRUVAZASvcMod::ExecuteTAVROCommandFunc(const std::string& RequestStr) {
  if (Host() == nullptr) throw std::runtime_error("no server to send SafeTAVROCommand to");
  // SafeTAVROCommand expects its command escaped and returns the answer escaped, hence the
  // conversion in each direction.
  kovel::TSubReply r = Host()->Call(
      kovel::TSubRequest(ClassName(), "SafeTAVROCommand").Elem("RequestString", kovel::XmtReplaceXMLText(RequestStr, true)));
  if (!r.Ok) throw std::runtime_error("SafeTAVROCommand failed");
  return kovel::XmtReplaceXMLText(r.Node("ReplyString"), false);
}

void TDIRUVAZASvcMod::TAVRO_xxxx(const TRequestView& Request, TReplyWriter& Reply) {
  const devices::TTavroQuery* query = devices::FindTavroQuery(Request.Command());
  if (query == nullptr) {
    Reply.Fail("");
    return;
  }
  // Declared outside the try so that the handler can log it; it is still empty if the exchange
  // itself failed.
  std::string answer;
  try {
    // Channel "3" turns the stem "pos" into "pos3". TavroValues later searches the answer for this
    // same unescaped text.
    std::string board = query->Board;
    if (query->Element != nullptr) board += kovel::XmtReplaceXMLText(Request.Raw(query->Element), false);
    answer = ExecuteTAVROCommandFunc(board);
    const devices::TTavroValues values = devices::TavroValues(*query, board, answer);
    // Success is reported only after parsing, so an unusable answer cannot leave a half-filled
    // success reply.
    Reply.Success();
    for (const auto& [name, value] : values) Reply.Node(name, value);
  } catch (const std::exception& e) {
    // Logged here, with the board's answer.
    Log(std::string("TAVRO_xxxx:*EXCEPTION* ") + e.what() + ", reply = " + answer);
    throw EJobAbort::Answered(e.what());
  }
}

}  // namespace castra
