// Script functions for texts, lists, CSV and hex: conversions between the
// forms device data and messages travel in and Lua tables, without any
// request. Each returns its result alone; bad input ends the run.
#include <cstdint>
#include <string>
#include <vector>

#include "Castra/data/ConvertNumberText.h"
#include "Castra/script/DelimitedText.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "kovel/IntText.h"
#include "kovel/StringLists.h"
#include "platform/text/Cp932.h"

namespace castra::script {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& Out, unsigned Byte) {
  Out += kHexDigits[(Byte >> 4) & 0xF];
  Out += kHexDigits[Byte & 0xF];
}

// Text[At, At + Count) as a hexadecimal number, or -1.
long HexNumber(const std::string& Text, size_t At, size_t Count) {
  if (At > Text.size() || Text.size() - At < Count) return -1;
  std::uint64_t v = 0;
  return kovel::ReadHexDigits(std::string_view(Text).substr(At, Count), Count, v) ? static_cast<long>(v) : -1;
}

// Bytes read as a CP932 text ending at the first 0 byte, in UTF-8.
std::string BytesToText(const std::string& Bytes) {
  return platform::Cp932ToUtf8(std::string_view(Bytes.c_str()));
}

// The values of the table argument, as texts in traversal order; a table
// that holds anything but strings and numbers ends the run.
std::vector<std::string> TableValues(TScriptCallFrame& F, const std::string& Fn) {
  F.ExpectCount(1);
  if (!lua_istable(F.L(), 1)) throw EScriptRunEnd("invalid argument (" + Fn + ")");
  std::vector<std::string> keys, values;
  try {
    F.ParamTable(1, keys, values);
  } catch (const ELUASessionCtrlError& e) {
    throw EScriptRunEnd(e.what());
  }
  return values;
}

// A table value as a whole number; the number parser's text ends the run.
int32_t WholeNumber(const std::string& Text) {
  try {
    return TextToInt(Text);
  } catch (const std::exception& e) {
    throw EScriptRunEnd(e.what());
  }
}

// Reads a byte argument (list_to_str, list_to_hex); ends the run outside
// 0 to 255.
unsigned ByteArg(const TScriptCallFrame& F, int i, const char* Fn) {
  int32_t v = F.Int(i);
  if (v < 0 || v > 255) throw EScriptRunEnd(std::string("incorrect data format (") + Fn + ")");
  return static_cast<unsigned>(v);
}

void PushByteList(const TScriptCallFrame& F, const std::string& Bytes) {
  lua_State* L = F.L();
  lua_createtable(L, static_cast<int>(Bytes.size()), 0);
  int n = 0;
  for (unsigned char b : Bytes) {
    lua_pushinteger(L, b);
    lua_rawseti(L, -2, ++n);
  }
}

// key_val_to_tbl("k=v:k2=v2"): table key -> value; of keys equal without
// regard to letter case, the first item's value counts for each.
CASTRA_SCRIPT_FUNCTION(key_val_to_tbl) {
  F.ExpectCount(1);
  std::vector<std::string> items = SplitDelimited(F.Text(1), ':');
  std::vector<std::pair<std::string, std::string>> named;  // items that have an "="
  for (const std::string& item : items) {
    size_t eq = item.find('=');
    if (eq != std::string::npos) named.emplace_back(kovel::XmtUpperCase(item.substr(0, eq)), item.substr(eq + 1));
  }
  auto valueOf = [&](const std::string& Key) {
    std::string upper = kovel::XmtUpperCase(Key);
    for (const auto& [k, v] : named) {
      if (k == upper) return v;
    }
    return std::string();
  };
  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string& item : items) {
    size_t eq = item.find('=');
    std::string key = eq == std::string::npos ? std::string() : item.substr(0, eq);
    fields.emplace_back(key, valueOf(key));
  }
  F.PushRecord(fields);
  return 1;
}

CASTRA_SCRIPT_FUNCTION(ssv_to_tbl) {
  if (F.Count() != 1) F.CountError("ssv_to_list");
  F.PushList(SplitDelimited(F.Text(1), ';'));
  return 1;
}

CASTRA_SCRIPT_FUNCTION(csv_to_tbl) {
  if (F.Count() != 1) F.CountError("csv_to_list");
  F.PushList(SplitDelimited(F.Text(1), ','));
  return 1;
}

// list_to_csv(...): the texts as one CSV line (the script's bytes as
// they are).
CASTRA_SCRIPT_FUNCTION(list_to_csv) {
  std::vector<std::string> items;
  for (int i = 1; i <= F.Count(); ++i) items.push_back(F.Plain(i));
  F.PushText(JoinCommaText(items));
  return 1;
}

CASTRA_SCRIPT_FUNCTION(list_to_str) {
  std::string bytes;
  for (int i = 1; i <= F.Count(); ++i) bytes += static_cast<char>(ByteArg(F, i, "list_to_str"));
  F.PushText(BytesToText(bytes));
  return 1;
}

CASTRA_SCRIPT_FUNCTION(tbl_to_str) {
  std::string bytes;
  for (const std::string& v : TableValues(F, "tbl_to_str")) {
    int32_t b = WholeNumber(v);
    if (b < 0 || b > 255) throw EScriptRunEnd("incorrect data format (tbl_to_str)");
    bytes += static_cast<char>(b);
  }
  F.PushText(BytesToText(bytes));
  return 1;
}

// str_to_tbl(text): the CP932 bytes of the text. A character CP932 lacks
// (a look-alike such as "¥" too) has no bytes: the run ends naming it.
CASTRA_SCRIPT_FUNCTION(str_to_tbl) {
  F.ExpectCount(1);
  std::string bytes, why;
  try {
    why = platform::Utf8ToCp932OrWhy(F.Text(1), bytes, "the text");
  } catch (const std::exception&) {
    throw EScriptRunEnd("str convert error (str_to_tbl)");
  }
  if (!why.empty()) throw EScriptRunEnd("str convert error (str_to_tbl): " + why);
  PushByteList(F, bytes);
  return 1;
}

CASTRA_SCRIPT_FUNCTION(list_to_hex) {
  std::string hex;
  for (int i = 1; i <= F.Count(); ++i) AppendHex(hex, ByteArg(F, i, "list_to_hex"));
  F.PushText(hex);
  return 1;
}

// tbl_to_hex(table): the lowest 8 bits of each value, no range check.
CASTRA_SCRIPT_FUNCTION(tbl_to_hex) {
  std::string hex;
  for (const std::string& v : TableValues(F, "tbl_to_hex")) AppendHex(hex, static_cast<uint32_t>(WholeNumber(v)));
  F.PushText(hex);
  return 1;
}

CASTRA_SCRIPT_FUNCTION(hex_to_tbl) {
  if (F.Count() != 1) F.CountError("hex_to_list");
  const std::string text = F.Plain(1);
  if (text.size() % 2 != 0) throw EScriptRunEnd("incorrect hex format (hex_to_list)");
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    long b = HexNumber(text, i, 2);
    if (b < 0) throw EScriptRunEnd("hex convert error (hex_to_list)");
    bytes += static_cast<char>(b);
  }
  PushByteList(F, bytes);
  return 1;
}

// writeUTF_hex(text): the byte count as four hex digits, then the bytes.
CASTRA_SCRIPT_FUNCTION(writeUTF_hex) {
  F.ExpectCount(1);
  const std::string text = F.Plain(1);
  if (text.size() > 65535) throw EScriptRunEnd("str length error (writeUTF_hex)");
  std::string hex;
  hex.reserve(4 + 2 * text.size());
  AppendHex(hex, static_cast<unsigned>(text.size() >> 8));
  AppendHex(hex, static_cast<unsigned>(text.size() & 0xFF));
  for (unsigned char c : text) AppendHex(hex, c);
  F.PushText(hex);
  return 1;
}

CASTRA_SCRIPT_FUNCTION(readUTF_hex) {
  F.ExpectCount(1);
  const std::string text = F.Plain(1);
  if (text.size() % 2 != 0 || text.size() < 4) throw EScriptRunEnd("incorrect hex format (readUTF_hex)");
  auto hexAt = [&](size_t At, size_t Count) {
    long v = HexNumber(text, At, Count);
    if (v < 0) throw EScriptRunEnd(kovel::NotIntegerText("$" + text.substr(At, Count)));
    return v;
  };
  const long n = hexAt(0, 4);
  std::string bytes;
  for (long i = 0; i < n; ++i) {
    size_t at = 4 + 2 * static_cast<size_t>(i);
    if (at + 2 > text.size()) throw EScriptRunEnd("incorrect data format (readUTF_hex)");
    bytes += static_cast<char>(hexAt(at, 2));
  }
  F.PushText(std::string(bytes.c_str()));
  return 1;
}

}  // namespace

const std::vector<TScriptFunction>& ScriptTextFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"list_to_csv", &list_to_csv},   {"csv_to_tbl", &csv_to_tbl},     {"ssv_to_tbl", &ssv_to_tbl},
      {"key_val_to_tbl", &key_val_to_tbl}, {"hex_to_tbl", &hex_to_tbl}, {"list_to_hex", &list_to_hex},
      {"tbl_to_hex", &tbl_to_hex},     {"list_to_str", &list_to_str},   {"str_to_tbl", &str_to_tbl},
      {"tbl_to_str", &tbl_to_str},     {"writeUTF_hex", &writeUTF_hex}, {"readUTF_hex", &readUTF_hex},
  };
  return table;
}

}  // namespace castra::script
