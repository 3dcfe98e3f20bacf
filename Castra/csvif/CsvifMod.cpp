#include "Castra/csvif/CsvifMod.h"

#include <cstdint>
#include <initializer_list>
#include <limits>

#include "Castra/core/AppConfig.h"
#include "Castra/csvclient/CsvClient.h"
#include "Castra/core/JobAbort.h"
#include "Castra/core/SettingBounds.h"
#include "Castra/csvif/CsvPacketHandlers.h"
#include "Castra/csvif/CsvReplyTestMode.h"
#include "kovel/ConnectionGate.h"
#include "kovel/XmlChars.h"
#include "platform/text/Cp932.h"

namespace castra {

using csvif::TCsvItems;

namespace {

constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

TCsvItems StatusItems(bool Success, const std::string& Message) {
  TCsvItems status;
  status.Add("ResultStatus", Success ? "Success" : "Fail");
  status.Add("ErrorMessage", Success ? std::string() : csvif::CsvErrorText(Message));
  return status;
}

// The Item elements (Title, Data) of the request's List/Records.
TCsvItems RecordItems(const TRequestView& Request) {
  kovel::Lines titles, data;
  for (pugi::xml_node item : Request.Node("List/Records").children("Item")) {
    titles.emplace_back(item.child("Title").text().get());
    data.emplace_back(item.child("Data").text().get());
  }
  return TCsvItems(std::move(titles), std::move(data));
}

// The items as the reply block List/Records, one Item (Title, Data) each;
// a data list shorter than the titles fails with the list's index error.
void BuildListRecordTag(const TCsvItems& Items, TReplyWriter& Reply) {
  TXmlElement records = Reply.Block("List").Add("Records");
  for (std::size_t i = 0; i < Items.Titles().size(); ++i) {
    TXmlElement item = records.Add("Item");
    item.Add("Title", Items.Titles()[i]);
    item.Add("Data", Items.DataAt(i));
  }
}

// A text of a packet in CP932. A character CP932 lacks would go as "?":
// raises EJobAbort naming What and the character's code instead.
std::string WireText(std::string_view Utf8, const char* What) {
  std::string cp932;
  if (std::string why = platform::Utf8ToCp932OrWhy(Utf8, cp932, What); !why.empty()) throw EJobAbort(why);
  return cp932;
}

// The CP932 line of items.
std::string WireLine(const kovel::Lines& Items, const char* Line) { return WireText(csvif::StringsToCsv(Items), Line); }

// A field of a packet from a peer: its bytes (CP932 as they came), its
// name in a refusal, and the string its text goes to.
struct TWireField {
  const std::string& Cp932;
  const char* Name;
  std::string& Utf8;
};

// Why the first refused one of Fields is refused, the texts of those
// before it set; "" when every one is text. Their items go into documents
// (requests to the services, script parameters, reply blocks), which
// cannot carry bytes that are no character nor a character XML does not
// allow: such a field is refused whole, as the protocol listener refuses
// such a document, rather than read with replacements or cut and dropped
// on the way.
std::string WireTextFault(std::initializer_list<TWireField> Fields) {
  for (const TWireField& f : Fields) {
    if (!platform::Cp932ToUtf8Exact(f.Cp932, f.Utf8)) return std::string(f.Name) + " holds bytes that are no CP932 character";
    if (kovel::TTextFault t = kovel::FindTextFault(f.Utf8)) return std::string(f.Name) + " holds " + t.Describe();
  }
  return {};
}

}  // namespace

TCSVIFMod::TCSVIFMod()
    : TServiceModule("CSVIF"), FRefusals("ProcessCSVIFServerRequest", [this](const std::string& Line) { Log(Line); }) {
  // Failures are answered with an empty error code.
  FFailCode = "";
  RegisterHandlers<TCSVIFMod>({
      {"OverrideModuleConfig", &TCSVIFMod::OverrideModuleConfig},
      {"GetModuleConfig", &TCSVIFMod::GetModuleConfig},
      {"SetReplyTestMode", &TCSVIFMod::SetReplyTestMode},
      {"SendPacket", &TCSVIFMod::SendPacket},
      {"ExecuteCSVIF", &TCSVIFMod::ExecuteCSVIF},
  });
}

TCSVIFMod::~TCSVIFMod() {
  std::lock_guard<std::mutex> lock(FMutex);
  FServer.reset();
}

void TCSVIFMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  Startup(Host.Config().Section<TCsvifSettings>(), Host.OwnerName());
}

void TCSVIFMod::Startup(const TCsvifSettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  const int ServerPort = Settings.ServerPort;
  const int MaxConnections = Settings.MaxConnections;
  FServerPort = ServerPort;
  FReplyTestMode = 0;
  csvif::TCsvServerLimits limits;
  // Each connection has a thread and descriptors of its own.
  limits.MaxConnections = BoundConnections(
      "Class/CSVIF/MaxConnections", MaxConnections > 0 ? MaxConnections : kDefaultMaxConnections,
      [this](const std::string& Why) { Log("Startup:*WARNING* " + Why); },
      MaxConnections > 0 ? "" : "0 (" + std::to_string(kDefaultMaxConnections) + ")");
  limits.MaxConnectionsPerPeer = kovel::PeerShareOf(limits.MaxConnections);
  limits.Shared = &ListenerConnections();
  std::unique_ptr<csvif::TCSVIFServer> server;
  try {
    server = std::make_unique<csvif::TCSVIFServer>(
        ServerPort,
        [this](const csvif::TCsvRequestPacket& q, csvif::TCsvReplyPacket& a) { ProcessCSVIFServerRequest(q, a); },
        limits, [this](const std::string& Text) { Log("CSVIFServer:*WARNING* " + Text); });
    Log("CSVIF server instance created. port = " + std::to_string(ServerPort));
  } catch (const std::exception& e) {
    Log(std::string("*ERROR* CSVIF server instance failed. msg = ") + e.what(), 7);
  }
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FTargetHost = Settings.TargetHost;
    FTargetPort = Settings.TargetPort;
    FSendHosts = script::TPeerHostList(Settings.SendAllowedHosts);
    FServer = std::move(server);
  }
  // The refusals a flood left out are told once it has ended.
  if (Host() != nullptr) AddModuleTimer(1000, [this] { FRefusals.Flush(); });
  SetOnline(true);
  Log("CSVIF startup...");
}

void TCSVIFMod::Shutdown() {
  GoOffline();
  std::unique_ptr<csvif::TCSVIFServer> server;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    server = std::move(FServer);
  }
  server.reset();  // ends every connection, waiting for packets being handled
  FRefusals.Flush(true);
  Log("CSVIF shutdown.");
}

int TCSVIFMod::ListeningPort() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FServer ? FServer->Port() : 0;
}

void TCSVIFMod::LogFailure(const char* LogName, const std::exception& E) const {
  Log(std::string(LogName) + ":*EXCEPTION* " + E.what());
}

TCsvItems TCSVIFMod::RunPacket(const std::string& PacketType, TCsvItems Request, const std::string& PeerAddress,
                               bool WithDeviceMessage, const char* LogName, bool& Failed) {
  TCsvItems result;
  Failed = true;
  try {
    if (Host() == nullptr) throw EJobAbort("no service host");
    csvif::TPacketRun run{*Host(), Request, result, PeerAddress};
    csvif::RunPacketHandler(PacketType, run, WithDeviceMessage);
    Failed = false;
  } catch (const std::exception& e) {
    LogFailure(LogName, e);
    result.Prepend(StatusItems(false, e.what()));
    return result;
  }
  result.Prepend(StatusItems(true, ""));
  return result;
}

void TCSVIFMod::ProcessCSVIFServerRequest(const csvif::TCsvRequestPacket& Request, csvif::TCsvReplyPacket& Reply) {
  static constexpr const char* kLogName = "ProcessCSVIFServerRequest";
  Reply.PacketType = "REPLY";
  TCsvItems items;
  bool failed = true;
  std::string type, titles, data;
  const std::string refusal = WireTextFault({{Request.PacketType, "the packet type", type},
                                             {Request.TitleLine, "the title line", titles},
                                             {Request.DataLine, "the data line", data}});
  if (!refusal.empty()) {
    // Refused before any handler runs: nothing of it is stored or sent on.
    FRefusals.Refused(Request.PeerAddress, refusal);
    items = StatusItems(false, refusal);
  } else {
    try {
      TCsvItems request(csvif::CsvToStrings(titles), csvif::CsvToStrings(data));
      items = RunPacket(type, std::move(request), Request.PeerAddress, true, kLogName, failed);
    } catch (const std::exception& e) {  // the lines did not read
      LogFailure(kLogName, e);
      items = StatusItems(false, e.what());
    }
  }
  const int mode = FReplyTestMode.load();
  if (!failed && mode > 0) {
    Log(std::string(kLogName) + ":*WARNING* ReplyTestMode = " + std::to_string(mode));
    csvif::ApplyReplyTestMode(mode, items);
  }
  try {
    Reply.TitleLine = WireLine(items.Titles(), "the reply's title line");
    Reply.DataLine = WireLine(items.Data(), "the reply's data line");
  } catch (const EJobAbort& e) {
    // A reply CP932 cannot carry is a failure that says why.
    LogFailure(kLogName, e);
    items = StatusItems(false, e.what());
    Reply.TitleLine = WireLine(items.Titles(), "the reply's title line");
    Reply.DataLine = WireLine(items.Data(), "the reply's data line");
  }
}

// ---- commands ----

void TCSVIFMod::OverrideModuleConfig(const TRequestView& Request, TReplyWriter& Reply) {
  for (pugi::xml_node c : Request.Node("Document/CSVIF").children()) {
    if (c.type() == pugi::node_element && *c.text().get() == '\0')
      throw EJobAbort("specify all parameter values");
  }
  const std::string host = Request.Path("Document/CSVIF/TargetHost");
  const std::string port = Request.Path("Document/CSVIF/TargetPort");
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FTargetHost = host;  // replaced even when the port then does not read
  }
  const auto value = static_cast<int>(TRequestView::ParseInt(port, kIntMin, kIntMax, "TargetPort"));
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FTargetPort = value;
  }
  Reply.Success();
}

void TCSVIFMod::GetModuleConfig(const TRequestView&, TReplyWriter& Reply) {
  std::lock_guard<std::mutex> lock(FMutex);
  Reply.Success();
  TXmlElement config = Reply.Block("Document").Add("CSVIF");
  config.Add("ServerPort", static_cast<std::int64_t>(FServerPort));
  config.Add("TargetHost", FTargetHost);
  config.Add("TargetPort", static_cast<std::int64_t>(FTargetPort));
}

void TCSVIFMod::SetReplyTestMode(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string text = Request.Raw("Mode");
  if (!text.empty()) {
    int mode = 0;
    try {
      mode = static_cast<int>(TRequestView::ParseInt(text, kIntMin, kIntMax));
    } catch (const ERequestValue&) {
    }
    FReplyTestMode = mode;
  }
  const int mode = FReplyTestMode.load();
  Reply.Success();
  Reply.Node("Mode", static_cast<std::int64_t>(mode));
  if (mode != 0) Log("SetReplyTestMode:*WARNING* ReplyTestMode = " + std::to_string(mode));
}

void TCSVIFMod::SendPacket(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string type = Request.Raw("PacketType");
  if (type.empty()) throw EJobAbort("packet type is null");
  std::string host = Request.Raw("TargetHost");
  const std::string portText = Request.Raw("TargetPort");
  int port = 0;
  bool allowed = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (host.empty()) host = FTargetHost;
    port = FTargetPort;
    allowed = FSendHosts.Allows(host);
  }
  if (!allowed) {
    Log("SendPacket:*WARNING* host not in SendAllowedHosts, host = " + host);
    throw EJobAbort::Answered("host not allowed, host = " + host);
  }
  if (!portText.empty()) port = static_cast<int>(TRequestView::ParseInt(portText, kIntMin, kIntMax, "TargetPort"));
  const TCsvItems items = RecordItems(Request);

  const std::string wireType = WireText(type, "the packet type");
  const std::string titleLine = WireLine(items.Titles(), "the title line");
  const std::string dataLine = WireLine(items.Data(), "the data line");
  csvif::TCSVIFClient client(host, port);
  std::string replyType, replyTitle, replyData;
  const int result = client.SendAndReceive("CS", "10", wireType, titleLine, dataLine, replyType,
                                           replyTitle, replyData);
  if (result != csvif::CSVIFC_SUCCESS)
    throw EJobAbort("SendAndReceive() failed, result = " + std::to_string(result));
  replyType = platform::Cp932ToUtf8(replyType);
  if (replyType != "REPLY") throw EJobAbort("reply packet not found, received = " + replyType);
  // The reply's items go into this reply: checked as a request's are.
  std::string titles, data;
  if (std::string why = WireTextFault({{replyTitle, "the reply's title line", titles},
                                       {replyData, "the reply's data line", data}});
      !why.empty())
    throw EJobAbort(why);
  const TCsvItems reply(csvif::CsvToStrings(titles), csvif::CsvToStrings(data));
  Reply.Success();
  BuildListRecordTag(reply, Reply);
}

void TCSVIFMod::ExecuteCSVIF(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string type = Request.Raw("PacketType");
  if (type.empty()) throw EJobAbort("packet type is null");
  if (!csvif::KnownPacketType(type, false)) throw EJobAbort("PacketType unknown " + type);
  bool failed = false;
  const TCsvItems items = RunPacket(type, RecordItems(Request), "", false, "ExecuteCSVIF", failed);
  Reply.Success();
  BuildListRecordTag(items, Reply);
}

}  // namespace castra
