// Script functions for the serial ports of SERIAL (plain, TWE and Firmata
// devices), its fax submission, and three byte functions that send no
// request: log_hexdump, tbl_to_hex72 and hex72_to_tbl.
//
// The port functions are one SERIAL request each. A port is named by its
// COM name or its configured title, sent as it is (the service compares
// it without regard to case); texts for a device are escaped and reach it
// as their UTF-8 bytes, every character kept; hex data is sent unchanged.
// A script's text that is not valid UTF-8 (a port, a text, a module name,
// a table's key or value) converts to "", which the service refuses as
// empty. The writers and serial_all_list report a failed request by raise
// and catch, the readers by log and return (RequestFailure.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Castra/core/HexBytes.h"
#include "Castra/core/ScriptText.h"
#include "Castra/data/ConvertNumberText.h"
#include "Castra/script/RequestFailure.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"

namespace castra::script {

namespace {

constexpr const char* kSerial = "SERIAL";

// The Command attributes of a trailing code: what the service appends
// after the text. Code 4 (one NUL byte) only where NulAllowed.
std::vector<kovel::TNameValue> TrailingAttrs(const TScriptCallFrame& F, int32_t Code, bool NulAllowed) {
  switch (Code) {
    case 0: return {{"trailing_cr", "no"}, {"trailing_lf", "no"}};
    case 1: return {{"trailing_cr", "yes"}, {"trailing_lf", "no"}};
    case 2: return {{"trailing_cr", "no"}, {"trailing_lf", "yes"}};
    case 3: return {{"trailing_cr", "yes"}, {"trailing_lf", "yes"}};
    case 4:
      if (NulAllowed) return {{"trailing_null", "yes"}};
      break;
    default: break;
  }
  throw ELUASessionCtrlError(std::string("incorrect trailing_data (") + F.Name() + ")");
}

// A text of a device as the script gets it: the protocol's escaping undone.
std::string FromDevice(const char* Text) { return TScriptCallFrame::FromReply(Text); }

// A count from a reply; a reply that holds no number fails the call.
int64_t ReplyCount(const kovel::TSubReply& R) {
  return kovel::ReadInt32Or<ELUASessionCtrlError>(R.Node("Count"), kovel::TIntGrammar::Trimmed);
}

// The values of the table at Index as 32-bit integers, in traversal
// order, read as the parameter-table reader and the integer parser read
// them (the same errors and texts), without making a text of a value that
// is a whole 32-bit number already. More than Max entries raise
// ELUASessionCtrlError TooMany before any value is converted.
std::vector<int32_t> TableInts(const TScriptCallFrame& F, int Index, size_t Max = SIZE_MAX,
                               const char* TooMany = "") {
  lua_State* L = F.L();
  size_t count = 0;
  lua_pushnil(L);
  while (lua_next(L, Index) != 0) {  // key, value
    const int kt = lua_type(L, -2), vt = lua_type(L, -1);
    const char* bad = kt != LUA_TSTRING && kt != LUA_TNUMBER   ? "ParseParamTable:incorrect \"key\" type"
                      : vt != LUA_TSTRING && vt != LUA_TNUMBER ? "ParseParamTable:incorrect \"value\" type"
                                                               : nullptr;
    if (bad != nullptr) {
      lua_pop(L, 2);
      throw ELUASessionCtrlError(bad);
    }
    lua_pop(L, 1);
    ++count;
  }
  if (count > Max) throw ELUASessionCtrlError(TooMany);
  std::vector<int32_t> out;
  out.reserve(count);
  lua_pushnil(L);
  while (lua_next(L, Index) != 0) {  // key, value
    const double d = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.5;
    if (d == std::trunc(d) && d >= INT32_MIN && d <= INT32_MAX) {
      out.push_back(static_cast<int32_t>(d));
    } else {
      lua_pushvalue(L, -1);  // the text of a copy: the table's own number stays a number
      size_t len = 0;
      const char* text = lua_tolstring(L, -1, &len);
      const std::string value = WellFormedText(std::string_view(text, strnlen(text, len)));
      lua_pop(L, 1);
      try {
        out.push_back(TextToInt(value));
      } catch (...) {
        lua_pop(L, 2);
        throw;
      }
    }
    lua_pop(L, 1);
  }
  return out;
}

// TransmitData of Data (in the form Encode) to Port with the trailing
// attributes Attrs: true once sent.
int Transmit(TScriptCallFrame& F, const std::vector<kovel::TNameValue>& Attrs, const std::string& Port,
             const std::string& Data, const char* Encode) {
  kovel::TSubRequest q(kSerial, "TransmitData");
  q.Attrs(Attrs).Elem("COMPort", Port).Elem("SerialData", Data, {{"encode", Encode}});
  RaiseIfFailed(F.Call(q), "TransmitData");
  return F.PushTrue();
}

// serial_print(port, text [, trailing code 0..4]): true once sent.
CASTRA_SCRIPT_FUNCTION(serial_print) {
  F.ExpectCount(2, 3);
  const int32_t code = F.Given(3) ? F.Int(3) : 0;
  return Transmit(F, TrailingAttrs(F, code, true), F.StrictText(1), F.Escape(F.StrictText(2)), "string");
}

// serial_command(port, text [, trailing code 0..3, default CR]): true and
// the device's answer line.
CASTRA_SCRIPT_FUNCTION(serial_command) {
  F.ExpectCount(2, 3);
  const int32_t code = F.Given(3) ? F.Int(3) : 1;
  kovel::TSubRequest q(kSerial, "QueryString");
  q.Attrs(TrailingAttrs(F, code, false))
      .Elem("COMPort", F.StrictText(1))
      .Elem("SerialData", F.Escape(F.StrictText(2)), {{"encode", "string"}});
  kovel::TSubReply r = RaiseIfFailed(F.Call(q), "QueryString");
  return F.PushTrue(FromDevice(r.Node("ReplyStringData").c_str()));
}

// serial_write(port, hex [, SysEx reply command byte]): true once sent;
// with a reply byte, true and the SysEx reply's data as hex.
CASTRA_SCRIPT_FUNCTION(serial_write) {
  F.ExpectCount(2, 3);
  const std::string port = F.StrictText(1), data = F.Plain(2), replyByte = F.Plain(3);
  if (replyByte.empty()) return Transmit(F, TrailingAttrs(F, 0, false), port, data, "hex");
  kovel::TSubRequest q(kSerial, "QuerySysEx");
  q.Elem("COMPort", port)
      .Elem("SerialData", data, {{"encode", "hex"}})
      .Elem("ReplySysExCommandByte", replyByte, {{"encode", "hex"}});
  kovel::TSubReply r = RaiseIfFailed(F.Call(q), "QuerySysEx");
  return F.PushTrue(r.Node("ReplySysExData"));
}

// twe_print(port, text [, TWE reply command byte [, resend]]): the text
// ended by CR; with a reply byte, true and the TWE reply's data.
CASTRA_SCRIPT_FUNCTION(twe_print) {
  F.ExpectCount(2, 4);
  const std::string port = F.StrictText(1), text = F.Escape(F.StrictText(2)), replyByte = F.Plain(3);
  const std::vector<kovel::TNameValue> lineEnd = TrailingAttrs(F, 1, false);  // CR
  if (replyByte.empty()) return Transmit(F, lineEnd, port, text, "string");
  kovel::TSubRequest q(kSerial, "QueryTWE");
  q.Attrs(lineEnd).Flag("retry_send", F.Given(4) ? F.Flag(4) : true);
  q.Elem("COMPort", port)
      .Elem("SerialData", text, {{"encode", "string"}})
      .Elem("ReplyTWECommandByte", replyByte, {{"encode", "hex"}});
  kovel::TSubReply r = RaiseIfFailed(F.Call(q), "QueryTWE");
  return F.PushTrue(r.Node("ReplyTWEData"));
}

// serial_readln(port): true, the oldest buffered line and the count left.
CASTRA_SCRIPT_FUNCTION(serial_readln) {
  F.ExpectCount(1);
  kovel::TSubReply r = F.Call(kovel::TSubRequest(kSerial, "ReadStringFromBuffer").Elem("COMPort", F.StrictText(1)));
  if (!r.Ok) return F.FailedCall(r);
  const std::string line = FromDevice(r.Node("String").c_str());
  const int64_t left = ReplyCount(r);
  F.BeginResults();
  F.PushTrue();
  F.PushText(line);
  F.PushInt(left);
  return 3;
}

// serial_available(port): true and the count of buffered lines.
CASTRA_SCRIPT_FUNCTION(serial_available) {
  F.ExpectCount(1);
  kovel::TSubReply r = F.Call(kovel::TSubRequest(kSerial, "CountStringBuffer").Elem("COMPort", F.StrictText(1)));
  if (!r.Ok) return F.FailedCall(r);
  const int64_t count = ReplyCount(r);
  F.BeginResults();
  F.PushTrue();
  F.PushInt(count);
  return 2;
}

// serial_find_device(title or port): true and the port's COM name.
CASTRA_SCRIPT_FUNCTION(serial_find_device) {
  F.ExpectCount(1);
  kovel::TSubReply r = F.Call(kovel::TSubRequest(kSerial, "FindDevice").Elem("TitleOrCOMPort", F.Escape(F.StrictText(1))));
  if (!r.Ok) return F.FailedCall(r);
  return F.PushTrue(r.Node("COMPort"));
}

// serial_all_list(): true and four tables of the configured ports: COM
// names, titles, types and buffered flags.
CASTRA_SCRIPT_FUNCTION(serial_all_list) {
  F.ExpectCount(0);
  kovel::TSubReply r = RaiseIfFailed(F.Call(kovel::TSubRequest(kSerial, "GetDeviceList")), "GetDeviceList");
  std::vector<std::string> ports, titles, types;
  std::vector<bool> buffered;
  for (pugi::xml_node item : r.Path("Document/DeviceList").children()) {
    if (item.type() != pugi::node_element) continue;
    ports.push_back(FromDevice(item.child_value("COMPort")));
    titles.push_back(FromDevice(item.child_value("Title")));
    types.push_back(FromDevice(item.child_value("Type")));
    buffered.push_back(std::string_view(item.child_value("BufferedMode")) == "True");
  }
  F.BeginResults();
  F.PushTrue();
  F.PushList(ports);
  F.PushList(titles);
  F.PushList(types);
  lua_createtable(F.L(), static_cast<int>(buffered.size()), 0);
  for (size_t i = 0; i < buffered.size(); ++i) {
    lua_pushboolean(F.L(), buffered[i] ? 1 : 0);
    lua_rawseti(F.L(), -2, static_cast<int>(i + 1));
  }
  return 5;
}

// firmata_str_encode(text): true and the text's bytes in Firmata's two
// 7-bit bytes each, as hex.
CASTRA_SCRIPT_FUNCTION(firmata_str_encode) {
  F.ExpectCount(1);
  kovel::TSubReply r = F.Call(kovel::TSubRequest(kSerial, "ConvFirmataString")
                           .Attr("mode", "encode")
                           .Elem("Data", F.Escape(F.StrictText(1))));
  if (!r.Ok) return F.FailedCall(r);
  return F.PushTrue(r.Node("Value"));
}

// firmata_str_decode(hex): true and the text the 7-bit byte pairs hold.
CASTRA_SCRIPT_FUNCTION(firmata_str_decode) {
  F.ExpectCount(1);
  kovel::TSubReply r =
      F.Call(kovel::TSubRequest(kSerial, "ConvFirmataString").Attr("mode", "decode").Elem("Data", F.Plain(1)));
  if (!r.Ok) return F.FailedCall(r);
  return F.PushTrue(FromDevice(r.Node("Value").c_str()));
}

// The header fields a fax request carries, in their order.
constexpr const char* kFaxHeaderOrder[] = {"RecipientFax", "RecipientName", "Subject",   "DocumentName",
                                           "SenderTel",    "SenderFax",     "SenderName"};

// fax_submit(header or recipient's fax number, body lines): true once the
// fax is handed to the fax program. Every failure after the argument
// checks answers false without a log line: SERIAL logs the submission's
// own failures.
CASTRA_SCRIPT_FUNCTION(fax_submit) {
  if (F.Count() < 2) F.CountError();
  if (!lua_istable(F.L(), 2)) throw EScriptRunEnd("fax_body error(fax_submit)");
  try {
    std::vector<std::pair<std::string, std::string>> header;  // key, value unescaped
    if (lua_istable(F.L(), 1)) {
      std::vector<std::string> keys, values;
      F.ParamTable(1, keys, values, true);
      for (const char* name : kFaxHeaderOrder) {
        // The first key that matches without regard to case.
        for (size_t i = 0; i < keys.size(); ++i) {
          if (kovel::XmtSameTextIgnoringCase(keys[i], name)) {
            header.emplace_back(name, values[i]);
            break;
          }
        }
      }
      if (header.empty() || header.front().first != "RecipientFax") {
        throw ELUASessionCtrlError("RecipientFax parameter error(fax_submit)");
      }
    } else {
      header.emplace_back("RecipientFax", F.Plain(1));
    }
    std::vector<std::string> keys, lines;
    F.ParamTable(2, keys, lines, true);

    kovel::TSubRequest q(kSerial, "SubmitFaxDocument");
    pugi::xml_node fax = q.Block("Document").append_child("Fax");
    pugi::xml_node head = fax.append_child("Header");
    for (const auto& [name, value] : header) {
      head.append_child(name.c_str()).text().set(F.Escape(value).c_str());
    }
    pugi::xml_node records = fax.append_child("Body").append_child("Records");
    for (const std::string& line : lines) records.append_child("Item").text().set(F.Escape(line).c_str());
    return F.Call(q).Ok ? F.PushTrue() : F.PushFalse();
  } catch (const EScriptRunEnd&) {
    throw;
  } catch (const std::exception&) {
    return F.PushFalse();
  }
}

// --- byte functions without a request ---

constexpr size_t kDumpMaxBytes = 2048;
constexpr size_t kDumpModuleMax = 64;

// A module name that cannot shift the fields of a log datagram nor start
// a line of its own: ":" and control characters become "_", and at most 64
// bytes are kept, never cutting a UTF-8 character.
std::string DumpModuleName(std::string Name) {
  for (char& c : Name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == ':' || b < 0x20 || b == 0x7F) c = '_';
  }
  if (Name.size() > kDumpModuleMax) {
    size_t cut = kDumpModuleMax;
    while (cut > 0 && (static_cast<unsigned char>(Name[cut]) & 0xC0) == 0x80) --cut;
    Name.resize(cut);
  }
  return Name;
}

// The bytes log_hexdump is asked to dump: a table of numbers (the low 8
// bits of each) or a hex text.
std::string DumpBytes(TScriptCallFrame& F) {
  if (lua_istable(F.L(), 1)) {
    std::string bytes;
    for (int32_t v : TableInts(F, 1, kDumpMaxBytes, "array size too big")) bytes.push_back(static_cast<char>(v & 0xFF));
    return bytes;
  }
  const std::string hex = F.Plain(1);
  if (hex.size() % 2 != 0) throw ELUASessionCtrlError("hex format error");
  if (hex.size() > 2 * kDumpMaxBytes) throw ELUASessionCtrlError("hex data too big");
  unsigned char buffer[kDumpMaxBytes];
  const size_t end = SerialHexToBuff(buffer, kDumpMaxBytes - 1, 0, hex);
  return std::string(reinterpret_cast<const char*>(buffer), end);
}

// The lines of a dump: a title, the length, an empty line, then per group
// of 8 bytes their offsets and hex digits, and under it their characters.
std::vector<std::string> DumpLines(std::string_view Bytes) {
  std::vector<std::string> lines = {"-- hex data dump --", " length = " + std::to_string(Bytes.size()) + " bytes", ""};
  for (size_t at = 0; at < Bytes.size(); at += 8) {
    const size_t n = std::min<size_t>(8, Bytes.size() - at);
    char head[64];
    std::snprintf(head, sizeof head, " data[%3.3zX]-[%3.3zX]", at, at + n - 1);
    std::string hex = head, chars(16, ' ');
    for (size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(Bytes[at + i]);
      hex += " " + HexForm(Bytes.substr(at + i, 1));
      chars += "  ";
      chars += b >= 32 && b <= 126 ? static_cast<char>(b) : ' ';
    }
    lines.push_back(hex);
    lines.push_back(chars);
  }
  return lines;
}

// log_hexdump(bytes table or hex text [, module name]): the bytes as a
// dump in the event log, 10 ms after each line; true. A kill ends the
// pauses and the run.
CASTRA_SCRIPT_FUNCTION(log_hexdump) {
  F.ExpectCount(1, 2);
  const std::string module = F.Given(2) ? DumpModuleName(F.StrictText(2)) : std::string("LUA Script");
  TLUASessionPool& pool = F.Item().Pool();
  try {
    for (const std::string& line : DumpLines(DumpBytes(F))) {
      pool.Log(line, 0, module);
      if (!F.Sleep(10)) break;
    }
    return F.PushTrue();
  } catch (const std::exception& e) {
    pool.Log(std::string("log_hexdump:*EXCEPTION* ") + e.what(), 0, module);
    return F.PushFalse();
  }
}

// The digits argument of the hex72 functions: 1 to 5, default 2.
int Hex72Digits(const TScriptCallFrame& F) {
  F.ExpectCount(1, 2);
  const int32_t digits = F.Given(2) ? F.Int(2) : 2;
  if (digits < 1 || digits > 5) throw EScriptRunEnd(std::string("digits error (") + F.Name() + ")");
  return digits;
}

// tbl_to_hex72(numbers [, digits]): each number as digits bytes of 7 bits,
// least significant first, in two hex digits each.
CASTRA_SCRIPT_FUNCTION(tbl_to_hex72) {
  const int digits = Hex72Digits(F);
  if (!lua_istable(F.L(), 1)) throw EScriptRunEnd("invalid argument (tbl_to_hex72)");
  std::vector<int32_t> numbers;
  try {
    numbers = TableInts(F, 1);
  } catch (const std::exception& e) {
    throw EScriptRunEnd(e.what());
  }
  std::string groups;
  groups.reserve(numbers.size() * static_cast<size_t>(digits));
  for (int32_t v : numbers) {
    const auto n = static_cast<uint32_t>(v);
    for (int j = 0; j < digits; ++j) groups.push_back(static_cast<char>((n >> (7 * j)) & 0x7F));
  }
  F.PushText(HexForm(groups));
  return 1;
}

// hex72_to_tbl(hex72 text [, digits]): the numbers of the text, each the
// sum of its digits bytes, the first the least significant 7 bits. A byte
// above 127 is taken whole; sums are 64-bit and texts of any length are
// read.
CASTRA_SCRIPT_FUNCTION(hex72_to_tbl) {
  const int digits = Hex72Digits(F);
  const std::string hex = F.Plain(1);
  if (hex.size() % (2 * static_cast<size_t>(digits)) != 0) {
    throw EScriptRunEnd("incorrect hex format (hex72_to_tbl)");
  }
  const size_t count = hex.size() / 2 / static_cast<size_t>(digits);
  lua_createtable(F.L(), static_cast<int>(std::min<size_t>(count, 1 << 20)), 0);
  std::string bytes;
  try {
    bytes = HexToBytes(hex);
  } catch (const std::exception&) {
    throw EScriptRunEnd("hex convert error (hex72_to_tbl)");
  }
  for (size_t k = 0; k < count; ++k) {
    uint64_t sum = 0;
    for (int i = 0; i < digits; ++i) {
      sum += static_cast<uint64_t>(static_cast<unsigned char>(bytes[k * digits + i])) << (7 * i);
    }
    F.PushInt(static_cast<int64_t>(sum));
    lua_rawseti(F.L(), -2, static_cast<int>(k + 1));
  }
  return 1;
}

}  // namespace

const std::vector<TScriptFunction>& ScriptSerialFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"serial_all_list", &serial_all_list},
      {"serial_find_device", &serial_find_device},
      {"serial_available", &serial_available},
      {"serial_readln", &serial_readln},
      {"serial_print", &serial_print},
      {"serial_write", &serial_write},
      {"serial_command", &serial_command},
      {"twe_print", &twe_print},
      {"firmata_str_encode", &firmata_str_encode},
      {"firmata_str_decode", &firmata_str_decode},
      {"fax_submit", &fax_submit},
      {"log_hexdump", &log_hexdump},
      {"tbl_to_hex72", &tbl_to_hex72},
      {"hex72_to_tbl", &hex72_to_tbl},
  };
  return table;
}

}  // namespace castra::script
