/*
 * Turns one gateway packet into in-process requests to the COUNTER, ALARM, DIRUVAZA and SESSION
 * services or to an event script, and turns the XML replies into result items. RunPacketHandler
 * looks the type up in kPacketTypes and calls its handler with a TPacketRun, which carries the
 * host, the request items and the result items. Handlers reach the services through SendOrFail,
 * directly or by way of Call, RunScript and SendBoardCommand; a failed request raises EJobAbort
 * there and ends the handler. Where a handler sends several requests, those already carried out
 * are not undone when a later one fails.
 */
#include "Castra/csvif/CsvPacketHandlers.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Castra/core/ModuleHost.h"
#include "Castra/core/JobAbort.h"
#include "Castra/script/EventScript.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra::csvif {

namespace {

using TElements = std::vector<kovel::TNameValue>;

// Plain and Escaped are the two directions of one conversion: Escaped is applied to a message or
// board command on its way into a request, Plain to script results and board answers on their way
// out.
std::string Plain(std::string_view Escaped) { return kovel::XmtReplaceXMLText(Escaped, false); }
std::string Escaped(std::string_view Text) { return kovel::XmtReplaceXMLText(Text, true); }

std::string Get(const TPacketRun& Run, std::string_view Title) { return Run.Request.GetDataFromTitle(Title); }

// The packet's values of Titles as request elements of the same names.
TElements Pick(const TPacketRun& Run, std::initializer_list<const char*> Titles,
               std::initializer_list<const char*> More = {}) {
  // Each title gives an element whether or not the packet holds it, so a command gets the same set
  // of elements in the same order: Titles first, then More.
  TElements out;
  for (auto list : {Titles, More}) {
    for (const char* t : list) out.emplace_back(t, Get(Run, t));
  }
  return out;
}

bool AnyTitle(const TPacketRun& Run, std::initializer_list<const char*> Titles) {
  for (const char* t : Titles) {
    if (Run.Request.TitleFound(t)) return true;
  }
  return false;
}

std::string Text(const pugi::xml_document& Doc, std::string_view Path) { return kovel::GetPathText(Doc, Path); }

const char* OnOff(bool On) { return On ? "ON" : "OFF"; }

// Sends Request to this server in-process and gives back the parsed reply.
// A failed request raises Failure, followed by ", " and the reply's error
// text when WithText is set.
pugi::xml_document SendOrFail(TPacketRun& Run, const kovel::TSubRequest& Request, const std::string& Failure,
                              bool WithText) {
  // A service's failure becomes an exception here, so code after a call can rely on having the
  // document of a successful reply. With Failure "ResetAlarm failed" and the error text "no
  // device", WithText raises "ResetAlarm failed, no device"; without it the second half is
  // dropped.
  kovel::TSubReply r = Run.Host.Call(Request);
  if (!r.Ok) throw EJobAbort(WithText ? Failure + ", " + r.ErrorText : Failure);
  return std::move(r.Doc);
}

// Class/Command; a failure raises Failure (by default "<Command> failed"),
// ", " and the error text.
pugi::xml_document Call(TPacketRun& Run, const std::string& Class, const std::string& Command,
                        const TElements& Elements, const TElements& Attrs = {}, std::string Failure = "") {
  if (Failure.empty()) Failure = Command + " failed";
  return SendOrFail(Run, kovel::TSubRequest(Class, Command).Attrs(Attrs).Elems(Elements), Failure, true);
}

// Results is passed into the request; WithText only shapes the exception's text, so a failure
// raises in both cases.
pugi::xml_document RunScript(TPacketRun& Run, const std::string& Name, const TElements& Params, bool Results,
                             bool WithText) {
  return SendOrFail(Run, script::EventScriptRequest(Name, Params, Results), "ExecuteScript failed", WithText);
}

// ---- COUNTER ----

void COUNTER_GET(TPacketRun& Run) {
  pugi::xml_document r =
      Call(Run, "COUNTER", "GetCounterValue", Pick(Run, {"Key1", "Key2", "Key3"}), {{"no_increment", "no"}});
  Run.Result.Add("Value", Text(r, "Reply/Counter"));
}

void COUNTER_ERASE(TPacketRun& Run) {
  // Built by hand because each key element needs an attribute of its own, which the name and value
  // pairs from Pick cannot carry.
  kovel::TSubRequest q("COUNTER", "EraseCounterValue");
  for (const char* key : {"Key1", "Key2", "Key3"}) q.Elem(key, Get(Run, key), {{"any", "no"}});
  SendOrFail(Run, q, "EraseCounterValue failed", true);
}

// ---- alarm device reports: event scripts ----

void PerformScriptWithCSVIFParams(TPacketRun& Run, const std::string& ScriptName) {
  const std::string host = Get(Run, "IPAddress");
  if (!host.empty()) {
    pugi::xml_document r = SendOrFail(Run, kovel::TSubRequest("ALARM", "FindDeviceNameByHost").Elem("HostName", host),
                                      "FindDeviceNameByHost failed", false);
    const std::string name = Text(r, "Reply/Name");
    // Added to the request before the pairs are collected below, so that the script receives
    // DeviceName as one more parameter, after the packet's own. A failed lookup raises and the
    // script does not run; an empty name only leaves the parameter out.
    if (!name.empty()) Run.Request.Add("DeviceName", name);
  }
  TElements params;
  const kovel::Lines& titles = Run.Request.Titles();
  for (std::size_t i = 0; i < titles.size(); ++i) params.emplace_back(titles[i], Run.Request.DataAt(i));
  RunScript(Run, ScriptName, params, false, false);
}

void ALARM_BUTTON_PUSH(TPacketRun& Run) { PerformScriptWithCSVIFParams(Run, "ALARM_BUTTON_PUSH"); }
void ALARM_DINPUT_CHANGE(TPacketRun& Run) { PerformScriptWithCSVIFParams(Run, "ALARM_DINPUT_CHANGE"); }
void ALARM_ADRANGE_EXCEED(TPacketRun& Run) { PerformScriptWithCSVIFParams(Run, "ALARM_ADRANGE_EXCEED"); }

// ---- ALARM commands ----

constexpr std::initializer_list<const char*> kSignals = {
    "Red", "Yellow", "Green", "BlinkingRed", "BlinkingYellow", "BlinkingGreen", "Beep1", "Beep2"};
constexpr std::initializer_list<const char*> kOutputs = {"DOUTPUT_0", "DOUTPUT_1", "DOUTPUT_2", "DOUTPUT_3",
                                                         "DOUTPUT_4", "DOUTPUT_5", "DOUTPUT_6", "DOUTPUT_7"};

void ALARM_DEVICE_RESET(TPacketRun& Run) { Call(Run, "ALARM", "ResetAlarm", Pick(Run, {"UID", "Name", "Group"})); }

void ALARM_DEVICE_SYNCCLOCK(TPacketRun& Run) {
  Call(Run, "ALARM", "SyncClock", Pick(Run, {"UID", "Name", "Group", "AlterDateTime"}));
}

void ALARM_DEVICE_UPDATE(TPacketRun& Run) {
  // Signals, message and outputs are handled in this order, and a failure in one keeps the later
  // ones from being sent. A single signal title is enough to send all eight signal elements,
  // because Pick adds every name in kSignals; kOutputs works the same way.
  if (AnyTitle(Run, kSignals)) Call(Run, "ALARM", "FetchAndUpdateAlarm", Pick(Run, {"UID", "Name", "Group"}, kSignals));
  if (Run.Request.TitleFound("Message")) {
    // ALARM reads the message with the protocol's escapes removed.
    TElements e = Pick(Run, {"UID", "Name", "Group"});
    e.emplace_back("Message", Escaped(Get(Run, "Message")));
    Call(Run, "ALARM", "StoreMessage", e);
  }
  if (AnyTitle(Run, kOutputs)) Call(Run, "ALARM", "UpdateDOUTPUT", Pick(Run, {"UID", "Name", "Group"}, kOutputs));
}

void ALARM_DEVICE_LIST(TPacketRun& Run) {
  const std::string uid = Get(Run, "UID"), name = Get(Run, "Name"), group = Get(Run, "Group"),
                    type = Get(Run, "Type");
  // With no filter given every device is listed.
  const bool all = uid.empty() && name.empty() && group.empty() && type.empty();
  pugi::xml_document r = Call(Run, "ALARM", "GetCachedAlarmList", {});
  int n = 0;
  for (pugi::xml_node item : kovel::FindPath(r, "Document/AlarmList").children("Item")) {
    auto field = [&item](const char* Name) { return std::string(item.child(Name).text().get()); };
    // The filters are alternatives, not conditions that must all hold: an item is skipped only
    // when none of the four fields equals its filter. With UID "7" and Group "B", device 7 is
    // listed whatever its group, and so is every device of group B.
    if (!all && field("UID") != uid && field("Group") != group && field("Type") != type && field("Name") != name)
      continue;
    // Counts listed devices, not positions in the cached list: if only its first and third items
    // match, they become UID_1 and UID_2.
    const std::string num = std::to_string(++n);
    for (const char* f : {"UID", "Name", "Group", "Type", "LostConnection"})
      Run.Result.Add(std::string(f) + "_" + num, field(f));
  }
}

void ALARM_DEVICE_GET(TPacketRun& Run) {
  const std::string uid = Get(Run, "UID"), name = Get(Run, "Name");
  pugi::xml_document list = Call(Run, "ALARM", "GetCachedAlarmList", {});
  int count = 0;
  std::string deviceUID, type;
  for (pugi::xml_node item : kovel::FindPath(list, "Document/AlarmList").children("Item")) {
    // Either a matching UID or a matching Name selects the item, so a UID and a Name that belong
    // to two devices count two matches.
    if (uid != item.child("UID").text().get() && name != item.child("Name").text().get()) continue;
    ++count;
    deviceUID = item.child("UID").text().get();
    type = item.child("Type").text().get();
  }
  // Zero matches and several matches raise alike. Past this line deviceUID and type, which each
  // match overwrites, belong to the one device found.
  if (count != 1) throw EJobAbort("device selection error");
  const TElements device = {{"UID", deviceUID}};
  // The type decides what is read. PULSOR gives signals, A/D values, four inputs and four outputs;
  // RUNDLE gives signals only; VUROVURE gives no signals but A/D values, four inputs and eight
  // outputs. Another type adds no items and raises nothing.
  const bool pulsor = type == "PULSOR", vurovure = type == "VUROVURE";

  if (pulsor || type == "RUNDLE") {
    pugi::xml_document r = Call(Run, "ALARM", "FetchAlarm", device);
    pugi::xml_node alarms = kovel::FindPath(r, "Document/AlarmList");
    std::size_t children = 0;
    // Only elements count, so comments or text between them do not upset the check for exactly
    // one.
    for (pugi::xml_node c : alarms.children()) children += c.type() == pugi::node_element;
    if (children != 1) throw EJobAbort("FetchAlarm error");
    pugi::xml_node signal = alarms.child("Item").child("Signal");
    for (const char* s : kSignals) Run.Result.Add(s, signal.child(s).text().get());
  }
  if (!pulsor && !vurovure) return;
  pugi::xml_document ad = Call(Run, "ALARM", "GetADBuffer", device, {{"summary_only", "yes"}});
  // Items count channels from 0 and the reply from 1: AD_0 comes from CH1, AD_3 from CH4.
  for (int ch = 0; ch < 4; ++ch)
    Run.Result.Add("AD_" + std::to_string(ch), Text(ad, "Document/ADBuffer/CH" + std::to_string(ch + 1) + "/LastValue"));
  const std::int32_t inputs = kovel::ReadHexInt32Or<EJobAbort>(Text(Call(Run, "ALARM", "GetDINPUT", device), "Document/DINPUT"));
  // Bit 0 is the lowest. The hexadecimal text "5" is binary 0101, so DINPUT_0 and DINPUT_2 are
  // "ON" and DINPUT_1 and DINPUT_3 are "OFF".
  for (int bit = 0; bit < 4; ++bit) Run.Result.Add("DINPUT_" + std::to_string(bit), OnOff(inputs >> bit & 1));
  const std::int32_t outputs = kovel::ReadHexInt32Or<EJobAbort>(Text(Call(Run, "ALARM", "GetDOUTPUT", device), "Document/DOUTPUT"));
  for (int bit = 0; bit < (vurovure ? 8 : 4); ++bit)
    Run.Result.Add("DOUTPUT_" + std::to_string(bit), OnOff(outputs >> bit & 1));
}

// ---- the TAVRO I/O board (DIRUVAZA) ----

// A whole number as the board's values come: decimal, or hexadecimal after
// "$", "x" or "0x"; anything else raises the conversion error.
std::int32_t BoardInt(const std::string& Text) {
  return kovel::ReadInt32Or<EJobAbort>(Text, kovel::TIntGrammar::Board);
}

// At most N characters of a UTF-8 text.
std::string FirstCharacters(std::string_view Text, std::size_t N) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < Text.size() && chars < N; ++chars) {
    // One step for the lead byte, then over its continuation bytes (binary 10xxxxxx), so a
    // character is never cut in half. For "aあb" and N = 2, i goes to 1 and then to 4, and the
    // result is "aあ". The unconditional step also makes the loop end on malformed text.
    ++i;
    while (i < Text.size() && (static_cast<unsigned char>(Text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(Text.substr(0, i));
}

// Raises when the request itself fails, but does not look into ReplyString; ExecTAVROCommand does
// that for the commands whose answer it needs.
pugi::xml_document SendBoardCommand(TPacketRun& Run, const std::string& Board, const std::string& Failure,
                                    bool WithText) {
  // DIRUVAZA reads the request with the protocol's escapes removed.
  return SendOrFail(Run, kovel::TSubRequest("DIRUVAZA", "SafeTAVROCommand").Elem("RequestString", Escaped(Board)), Failure,
                    WithText);
}

// The board's answer to one request: the text after its first ">".
std::string ExecTAVROCommand(TPacketRun& Run, const std::string& Board) {
  const std::string answer =
      Plain(Text(SendBoardCommand(Run, Board, "SafeTAVROCommand failed", false), "Reply/ReplyString"));
  // The error mark is tested first, so that a reply holding it raises "command error" whether or
  // not it repeats the command. Any other reply must contain the command sent, which ties the
  // answer to this request.
  if (answer.find("*ERROR*") != std::string::npos) throw EJobAbort("command error");
  if (answer.find(Board) == std::string::npos) throw EJobAbort("illegal device response");
  // For the command "version", the reply "version>1.2" gives "1.2". Nothing is trimmed, and at
  // most 999 characters are kept.
  const std::size_t mark = answer.find('>');
  if (mark == std::string::npos) throw EJobAbort("invalid device response");
  return FirstCharacters(std::string_view(answer).substr(mark + 1), 999);
}

// "ON" when the reply's OutputFlag begins with "T" (either case).
const char* FlagOf(const pugi::xml_document& Reply) {
  // A missing or empty flag reads as "OFF".
  const std::string flag = Text(Reply, "Reply/OutputFlag");
  return OnOff(!flag.empty() && (flag[0] == 'T' || flag[0] == 't'));
}

void TAVRO_DEVICE_GET(TPacketRun& Run) {
  const std::string info = Get(Run, "Info");
  // Info is compared exactly; a value other than the five known ones adds no items and raises
  // nothing.
  const bool all = info == "ALL";
  if (info == "IO" || all) {
    const std::int32_t v = BoardInt(Text(Call(Run, "DIRUVAZA", "TAVRO_di", {}), "Reply/Value"));
    // The value "$81" is binary 10000001, so IO_0 and IO_7 are "ON" and the six between them
    // "OFF".
    for (int bit = 0; bit < 8; ++bit) Run.Result.Add("IO_" + std::to_string(bit), OnOff(v >> bit & 1));
  }
  if (info == "AD" || all) {
    pugi::xml_document r = Call(Run, "DIRUVAZA", "TAVRO_ad", {});
    for (int ch = 0; ch < 4; ++ch)
      Run.Result.Add("AD_" + std::to_string(ch), Text(r, "Reply/AD" + std::to_string(ch)));
  }
  if (info == "PWM" || all) {
    // PWM channels are numbered from 1, servo channels from 0. Both flags are read before both
    // duties, which puts the items in the order PWM_1, PWM_2, DUTY_1, DUTY_2.
    for (const char* ch : {"1", "2"}) {
      pugi::xml_document r =
          Call(Run, "DIRUVAZA", "TAVRO_pwm", {{"Channel", ch}}, {}, std::string("pwm") + ch + " failed");
      Run.Result.Add(std::string("PWM_") + ch, FlagOf(r));
    }
    for (const char* ch : {"1", "2"}) {
      pugi::xml_document r =
          Call(Run, "DIRUVAZA", "TAVRO_duty", {{"Channel", ch}}, {}, std::string("duty") + ch + " failed");
      Run.Result.Add(std::string("DUTY_") + ch, Text(r, "Reply/Duty"));
    }
  }
  if (info == "SERVO" || all) {
    for (int ch = 0; ch < 8; ++ch) {
      pugi::xml_document r = Call(Run, "DIRUVAZA", "TAVRO_servo", {{"Channel", std::to_string(ch)}}, {}, "servo failed");
      Run.Result.Add("SERVO_" + std::to_string(ch), FlagOf(r));
    }
    for (int ch = 0; ch < 8; ++ch) {
      pugi::xml_document r = Call(Run, "DIRUVAZA", "TAVRO_pos", {{"Channel", std::to_string(ch)}}, {}, "pos failed");
      Run.Result.Add("POS_" + std::to_string(ch), Text(r, "Reply/Position"));
    }
  }
  // The settings below are read for "ALL" only, each with a board command of its own.
  if (!all) return;
  static const struct {
    const char* Board;
    const char* Title;
    // Set where the answer is a number to be rewritten as hexadecimal; otherwise the answer is
    // passed on as text.
    bool Hex;
  } kSettings[] = {
      {"signal_read", "SIGNAL_DATA", true},    {"signal_timer", "SIGNAL_TIMER", false},
      {"signal_event", "SIGNAL_EVENT", true},  {"change_detect", "CHANGE_DETECT", true},
      {"count_high", "COUNT_HIGH", false},     {"count_check", "COUNT_CHECK", false},
      {"sampling_rate", "SAMPLING_RATE", false}, {"dcfg", "DCFG", true},
      {"pullup", "PULLUP", false},             {"version", "VERSION", false},
  };
  for (const auto& s : kSettings) {
    const std::string answer = ExecTAVROCommand(Run, s.Board);
    // A Hex answer that BoardInt cannot read raises and ends the packet. The cast keeps the bit
    // pattern, so -1 reaches HexText2 as 0xFFFFFFFF.
    Run.Result.Add(s.Title, s.Hex ? kovel::HexText2(static_cast<std::uint32_t>(BoardInt(answer))) : answer);
  }
}

// A character that would end or split a board command line.
bool HasControlCharacter(std::string_view Text) {
  for (char c : Text) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and every
    // non-ASCII text would be refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

void TAVRO_DEVICE_UPDATE(TPacketRun& Run) {
  static const struct {
    const char* Prefix;
    const char* Board;
    bool Flag;  // "1" for "ON", else "0"; otherwise the value itself
    const char* Failure;
  } kUpdates[] = {
      {"IO_", "do", true, "TAVRO_don failed"},      {"PWM_", "pwm", true, "TAVRO_pwm failed"},
      {"DUTY_", "duty", false, "TAVRO_pwm failed"}, {"SERVO_", "servo", true, "TAVRO_pwm failed"},
      {"POS_", "pos", false, "TAVRO_pwm failed"},
  };
  // Every command is made (and checked) before the first is sent.
  std::vector<std::pair<std::string, const char*>> commands;
  const kovel::Lines& titles = Run.Request.Titles();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    for (const auto& u : kUpdates) {
      // A title with none of the prefixes is passed over without an error.
      if (!std::string_view(titles[i]).starts_with(u.Prefix)) continue;
      const std::string rest = titles[i].substr(std::string_view(u.Prefix).size());
      const std::string& value = Run.Request.DataAt(i);
      // Raised while the commands are still being collected, so one bad item means that nothing of
      // the packet reaches the board.
      if (HasControlCharacter(rest) || HasControlCharacter(value)) throw EJobAbort("parameter error");
      // What follows the prefix becomes the channel: "IO_3" with "ON" gives "do3 1", and "DUTY_1"
      // with "50" gives "duty1 50". For flags only the exact text "ON" gives "1"; "on" gives "0".
      commands.emplace_back(std::string(u.Board) + rest + " " + (u.Flag ? (value == "ON" ? "1" : "0") : value),
                            u.Failure);
      break;
    }
  }
  // Sent in the order of the packet's titles. A failure stops the rest, but the commands sent
  // before it stay in effect.
  for (const auto& [board, failure] : commands) SendBoardCommand(Run, board, failure, true);
}

// ---- scripts ----

// Runs Name with First and the packet's Key_n/Value_n pairs, and adds the
// run's result pairs unless NoResults.
void RunScriptWithPairs(TPacketRun& Run, const std::string& Name, TElements Params) {
  const bool noResults = Get(Run, "NoResults") == "1";
  const int keys = Run.Request.GetMaxCountFromTitle("Key");
  // Unequal counts raise before the script is started, since the loop below reads both by the same
  // number. The pairs follow the parameters the caller put into Params.
  if (keys != Run.Request.GetMaxCountFromTitle("Value")) throw EJobAbort("script parameter error");
  for (int n = 1; n <= keys; ++n)
    Params.emplace_back(Run.Request.GetDataFromTitleCount("Key", n), Run.Request.GetDataFromTitleCount("Value", n));
  pugi::xml_document r = RunScript(Run, Name, Params, !noResults, true);
  if (noResults) return;
  int n = 0;
  for (pugi::xml_node record : kovel::FindPath(r, "List/ResultRecords").children()) {
    if (record.type() != pugi::node_element) continue;
    // Counts elements only, so the numbers run without gaps: Key_1, Value_1, Key_2 and so on.
    const std::string num = std::to_string(++n);
    Run.Result.Add("Key_" + num, Plain(record.child("Key").text().get()));
    Run.Result.Add("Value_" + num, Plain(record.child("Value").text().get()));
  }
}

void SCRIPT_EXEC(TPacketRun& Run) {
  const std::string token = Get(Run, "SessionToken");
  if (token.empty()) throw EJobAbort("SessionToken parameter error");
  const std::string script = Get(Run, "ScriptName");
  if (script.empty()) throw EJobAbort("ScriptName parameter error");
  // The reply is not used; what matters is that a refusal raises here. This call has to stay ahead
  // of the script run, or the script would run for an uncertified session.
  Call(Run, "SESSION", "CertifyUpdateSession", {{"SessionToken", token}});
  RunScriptWithPairs(Run, script, {});
}

void DEVICE_MESSAGE(TPacketRun& Run) {
  // The address comes from the connection, not from the packet's items, which is why this type
  // depends on WithDeviceMessage.
  RunScriptWithPairs(Run, "DEVICE_MESSAGE", {{"DeviceIPAddress", Run.PeerAddress}});
}

// In the order the dispatch compares them.
const struct {
  const char* Name;
  // Also serves as the identity of the entry: KnownPacketType finds the type that needs a sender
  // by comparing this pointer with DEVICE_MESSAGE.
  void (*Fn)(TPacketRun&);
} kPacketTypes[] = {
    {"COUNTER_GET", COUNTER_GET},
    {"COUNTER_ERASE", COUNTER_ERASE},
    {"ALARM_BUTTON_PUSH", ALARM_BUTTON_PUSH},
    {"ALARM_DINPUT_CHANGE", ALARM_DINPUT_CHANGE},
    {"ALARM_DEVICE_RESET", ALARM_DEVICE_RESET},
    {"ALARM_DEVICE_UPDATE", ALARM_DEVICE_UPDATE},
    {"ALARM_DEVICE_SYNCCLOCK", ALARM_DEVICE_SYNCCLOCK},
    {"ALARM_ADRANGE_EXCEED", ALARM_ADRANGE_EXCEED},
    {"ALARM_DEVICE_LIST", ALARM_DEVICE_LIST},
    {"ALARM_DEVICE_GET", ALARM_DEVICE_GET},
    {"TAVRO_DEVICE_GET", TAVRO_DEVICE_GET},
    {"TAVRO_DEVICE_UPDATE", TAVRO_DEVICE_UPDATE},
    {"SCRIPT_EXEC", SCRIPT_EXEC},
    {"DEVICE_MESSAGE", DEVICE_MESSAGE},
};

}  // namespace

bool KnownPacketType(const std::string& PacketType, bool WithDeviceMessage) {
  for (const auto& t : kPacketTypes) {
    if (PacketType == t.Name) return WithDeviceMessage || t.Fn != DEVICE_MESSAGE;
  }
  return false;
}

void RunPacketHandler(const std::string& PacketType, TPacketRun& Run, bool WithDeviceMessage) {
  // Checked ahead of the loop, so the loop is sure to find an entry. DEVICE_MESSAGE without
  // WithDeviceMessage raises the same text as a type that does not exist.
  if (!KnownPacketType(PacketType, WithDeviceMessage)) throw EJobAbort("PacketType unknown " + PacketType);
  for (const auto& t : kPacketTypes) {
    if (PacketType == t.Name) return t.Fn(Run);
  }
}

}  // namespace castra::csvif
