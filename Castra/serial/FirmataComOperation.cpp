/*
 * Runs one serial port: it opens the port with checked line settings and passes on what arrives to
 * waiting queries and to either a receive list or an event script. Bytes come from the link's
 * callback into OnData, which picks the framer for the device type; the framer calls OnLine or
 * OnFirmata, while raw chunks go straight to OnRaw. A reply is stored before its event is pulsed,
 * so a woken query can find it. FListMutex guards the receive list between the receive thread and
 * its readers. The link is started last and stopped first, because its callbacks use the other
 * members.
 */
#include "Castra/serial/FirmataComOperation.h"

#include "Castra/devices/DeviceText.h"
#include "kovel/KovelTools.h"

namespace castra::devices {

namespace ps = platform::serial;

namespace {

// A rate outside the list, such as 12345, is logged and replaced by 9600; FBaudRate still shows
// the configured number.
int CheckedRate(int Rate, const std::function<void(const std::string&)>& Log) {
  switch (Rate) {
    case 300: case 1200: case 2400: case 4800: case 9600: case 14400:
    case 19200: case 38400: case 57600: case 115200:
      return Rate;
    default:
      Log("FirmataComOperation:*ERROR* invalid BaudRate, default 9600bps will be used.");
      return 9600;
  }
}

// Judges each setting by itself, so one bad text does not affect the others. Texts must match
// exactly, "none" being refused. A refused text leaves its field as ps::Settings starts it, so the
// defaults named in the log lines must agree with that type.
ps::Settings LineSettings(const TSerialPortConfig& C, int BaudRate,
                          const std::function<void(const std::string&)>& Log) {
  ps::Settings s;
  s.BaudRate = CheckedRate(BaudRate, Log);
  if (C.DataBits == "5" || C.DataBits == "6" || C.DataBits == "7" || C.DataBits == "8") {
    // Subtracting '0' turns the digit into its number: '7' gives 7.
    s.DataBits = C.DataBits[0] - '0';
  } else {
    Log("FirmataComOperation:*ERROR* invalid DataBits, default 8bit will be used.");
  }
  if (C.StopBits == "1") {
    s.Stop = ps::StopBits::One;
  } else if (C.StopBits == "1.5") {
    s.Stop = ps::StopBits::OnePointFive;
  } else if (C.StopBits == "2") {
    s.Stop = ps::StopBits::Two;
  } else {
    Log("FirmataComOperation:*ERROR* invalid StopBits, default 1bit will be used.");
  }
  if (C.ParityBit == "NONE") {
    s.Par = ps::Parity::None;
  } else if (C.ParityBit == "EVEN") {
    s.Par = ps::Parity::Even;
  } else if (C.ParityBit == "ODD") {
    s.Par = ps::Parity::Odd;
  } else {
    Log("FirmataComOperation:*ERROR* invalid Parity, default NONE will be used.");
  }
  if (C.FlowControl == "NONE") {
    s.FlowControl = ps::Flow::None;
  } else if (C.FlowControl == "HARD") {
    s.FlowControl = ps::Flow::Hardware;
  } else if (C.FlowControl == "SOFT") {
    s.FlowControl = ps::Flow::XonXoff;
  } else if (C.FlowControl == "DTR") {
    s.FlowControl = ps::Flow::DtrOn;
  } else {
    Log("FirmataComOperation:*ERROR* invalid FlowControl, default NONE will be used.");
  }
  return s;
}

// What a queued event costs the queue's budget besides its data.
constexpr std::size_t kEventOverhead = 256;

}  // namespace

TFirmataComOperation::TFirmataComOperation(const TSerialPortConfig& Config, int BaudRate, bool BufferedMode,
                                           TSerialPortEnv Env)
    : FComName(Config.COMPort),
      FDeviceType(Config.Type),
      FBufferedMode(BufferedMode),
      FBaudRate(BaudRate),
      FDataBits(Config.DataBits),
      FStopBits(Config.StopBits),
      FParityBit(Config.ParityBit),
      FFlowControl(Config.FlowControl),
      FTitle(Config.Title),
      FEnv(std::move(Env)),
      FLineFramer("OnRx_STRING") {
  auto log = [this](const std::string& t) { Log(t); };
  ps::Settings settings = LineSettings(Config, BaudRate, log);
  // FKind starts as String, so an unknown type needs only the log line; FDeviceType keeps the text
  // as configured.
  if (FDeviceType == "FIRMATA") {
    FKind = TKind::Firmata;
  } else if (FDeviceType == "STRING") {
    FKind = TKind::String;
  } else if (FDeviceType == "RAW") {
    FKind = TKind::Raw;
  } else if (FDeviceType == "TWE") {
    FKind = TKind::Twe;
    // The framer was built with the STRING name, so a TWE port gets a new one under its own name.
    FLineFramer = TLineFramer("OnRx_TWE");
  } else {
    Log("FirmataComOperation:*ERROR* invalid device type, default STRING will be used.");
  }
  // Without a queue FSource stays null, which PostScript and the destructor test before they use
  // the queue.
  if (FEnv.Queue) FSource = FEnv.Queue->AddSource(FComName, log);

  ps::SerialLink::Callbacks cb;
  cb.OnData = [this](const unsigned char* d, std::size_t n) {
    OnData(std::string_view(reinterpret_cast<const char*>(d), n));
  };
  // A port lost or opened afresh starts with empty framers; the queries
  // waiting on it are woken to notice.
  cb.OnLost = [this] {
    FLineFramer.Reset();
    FFirmataFramer.Reset();
    // The event names hold no port name, so what tells ports apart is FComName in the hand-over
    // keys, not the pulse.
    for (const char* e : {kStringReplyEvent, kSysExReplyEvent, kTWEReplyEvent}) TReplySignal::Pulse(e);
  };
  cb.OnReopened = [this] {
    FLineFramer.Reset();
    FFirmataFramer.Reset();
  };
  cb.Log = log;
  ps::SerialLink::Options opt;
  opt.ReopenMs = FEnv.ReopenMs > 0 ? FEnv.ReopenMs : 3000;
  FLink = std::make_unique<ps::SerialLink>(FComName, FEnv.PortFolder, settings, std::move(cb), opt);
  try {
    // Everything the callbacks touch must be set up by now, since data may arrive as soon as the
    // link starts.
    FLink->Start();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the source has to be taken off the
    // queue here.
    if (FSource) FEnv.Queue->RemoveSource(*FSource, 0);
    throw;
  }
}

TFirmataComOperation::~TFirmataComOperation() {
  // The link stops before the source goes, so that no callback posts to a source already removed.
  FLink->Stop();
  if (FSource) FEnv.Queue->RemoveSource(*FSource, 10000);
}

void TFirmataComOperation::Log(const std::string& Text) const {
  if (FEnv.Log) FEnv.Log(Text);
}

void TFirmataComOperation::Write(std::string_view Bytes) { FLink->Write(Bytes.data(), Bytes.size()); }

std::size_t TFirmataComOperation::CountBuffer() const {
  std::lock_guard<std::mutex> lk(FListMutex);
  return FStringBufferList.size();
}

// Takes the entry and counts the rest under one lock, so Left fits the entry returned. When the
// list is empty, Entry and Left are not changed.
bool TFirmataComOperation::TakeOldest(std::string& Entry, std::size_t& Left) {
  std::lock_guard<std::mutex> lk(FListMutex);
  if (FStringBufferList.empty()) return false;
  Entry = std::move(FStringBufferList.front());
  FStringBufferList.pop_front();
  Left = FStringBufferList.size();
  return true;
}

// STRING and TWE share the line framer and part ways in OnLine. FKind does not change after
// construction, so it is read without a lock.
void TFirmataComOperation::OnData(std::string_view Chunk) {
  auto log = [this](const std::string& t) { Log(t); };
  switch (FKind) {
    case TKind::String:
    case TKind::Twe:
      FLineFramer.Feed(Chunk, [this](std::string_view l) { OnLine(l); }, log);
      break;
    case TKind::Firmata:
      FFirmataFramer.Feed(Chunk, [this](std::string_view m) { OnFirmata(m); }, log);
      break;
    case TKind::Raw:
      OnRaw(Chunk);
      break;
  }
}

// Catches a failing store so that the caller still goes on to the list or the script with the same
// frame.
void TFirmataComOperation::HandOver(const char* Op, const std::string& WaitKey, const std::string& ReplyKey,
                                    const std::string& Value) {
  if (!FEnv.Globals) return;
  try {
    HandOverReply(*FEnv.Globals, WaitKey, ReplyKey, Value);
  } catch (const std::exception& e) {
    // SESSION offline: no query can be waiting. Told at the first failure
    // and then every thousandth.
    if (FHandOverFailures++ % 1000 == 0) {
      // The counter is raised before this text is built, so the logged totals are 1, 1001, 2001
      // and so on.
      Log(std::string(Op) + ":*EXCEPTION* " + e.what() + " (" + std::to_string(FHandOverFailures) +
          " hand-overs failed so far)");
    }
  }
}

void TFirmataComOperation::OnLine(std::string_view Line) {
  const std::string text = SerialLineText(Line);
  if (FKind == TKind::String) {
    // Only the waiting query gets the escaped form; the list and the script get the plain text.
    const std::string escaped = kovel::XmtReplaceXMLText(text, true);
    HandOver("SERIAL_STRING", "STRING_STORE_REPLY_" + FComName, "STRING_REPLY_FRAME_" + FComName, escaped);
    TReplySignal::Pulse(kStringReplyEvent);
    if (FBufferedMode) {
      AddToList(text);
    } else {
      PostScript("SERIAL_STRING", "STRING", text);
    }
    return;
  }
  // TWE: a line of at least five characters whose first is ":" and second
  // is not answers the request whose command byte stands at 4 and 5.
  if (text.size() >= 5 && text[0] == ':' && text[1] != ':') {
    // Index 3 counts from zero: ":78811501" gives "81", and the keys then end in "_81".
    const std::string byte = text.substr(3, 2);
    HandOver("SERIAL_TWE", "TWE_STORE_REPLY_" + FComName + "_" + byte,
             "TWE_REPLY_FRAME_" + FComName + "_" + byte, text);
    TReplySignal::Pulse(kTWEReplyEvent);
  }
  // Lines that also answered a request come here too, so a reply appears in the list or script as
  // well.
  if (FBufferedMode) {
    AddToList(text);
  } else {
    PostScript("SERIAL_TWE", "TWE_DATA", text);
  }
}

void TFirmataComOperation::OnFirmata(std::string_view Message) {
  std::string hex = HexForm(Message);
  // Relies on HexForm giving two digits per byte, so characters 2 and 3 are the second byte: F0 79
  // F7 gives "79". A message of one byte has no second one and uses "00".
  const std::string byte = Message.size() > 1 ? hex.substr(2, 2) : std::string("00");
  HandOver("SERIAL_FIRMATA", "SYSEX_STORE_REPLY_" + FComName + "_" + byte,
           "SYSEX_REPLY_FRAME_" + FComName + "_" + byte, hex);
  TReplySignal::Pulse(kSysExReplyEvent);
  if (FBufferedMode) {
    AddToList(std::move(hex));
  } else {
    PostScript("SERIAL_FIRMATA", "FIRMATA_DATA", std::move(hex));
  }
}

// Raw data has no hand-over and wakes no query. A chunk is whatever the link delivered at once, so
// its ends need not match the device's own messages.
void TFirmataComOperation::OnRaw(std::string_view Chunk) {
  if (FBufferedMode) {
    AddToList(HexForm(Chunk));
  } else {
    PostScript("SERIAL_RAW", "RAW_DATA", HexForm(Chunk));
  }
}

void TFirmataComOperation::AddToList(std::string Entry) {
  std::string logText;
  {
    std::lock_guard<std::mutex> lk(FListMutex);
    // A limit of 0 is raised to 1; otherwise the loop below would go on popping from an empty
    // list.
    const std::size_t limit = FEnv.ListLimit > 0 ? FEnv.ListLimit : 1;
    while (FStringBufferList.size() >= limit) {
      FStringBufferList.pop_front();
      FListDropped++;
      const auto now = std::chrono::steady_clock::now();
      // The first drop is logged at once and later ones at most once a second, while the count
      // includes them all.
      if (FListDropped == 1 || now - FListDropLogged >= std::chrono::seconds(1)) {
        FListDropLogged = now;
        logText = "OnRx:*WARNING* " + FComName + ": receive list full (" + std::to_string(limit) +
                  " entries), oldest entry dropped; " + std::to_string(FListDropped) + " dropped so far";
      }
    }
    FStringBufferList.push_back(std::move(Entry));
  }
  // Logged after the lock is released, so a slow log does not hold up the list's readers.
  if (!logText.empty()) Log(logText);
}

void TFirmataComOperation::PostScript(const char* Script, const char* DataKey, std::string Value) {
  if (!FSource || !FEnv.RunScript) return;
  TScriptParams params;
  params.emplace_back("COMPort", FComName);
  if (!FTitle.empty()) params.emplace_back("Title", FTitle);
  // Taken before Value is moved away below; a value of 20 bytes costs 276.
  const std::size_t bytes = Value.size() + kEventOverhead;
  params.emplace_back(DataKey, std::move(Value));
  // The posted job holds its own copies of the function, script name and parameters, so it needs
  // nothing from this object when it runs.
  auto run = FEnv.RunScript;
  std::string script = Script;
  FEnv.Queue->Post(*FSource, bytes, script,
                   [run, script, params = std::move(params)] { run(script, params); });
}

}  // namespace castra::devices
