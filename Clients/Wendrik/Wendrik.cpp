// The command library's exports. Every export runs on its caller's thread,
// keeps nothing between calls and lets no exception out: each body runs
// inside Guarded, which turns anything raised into the export's failure
// code. Texts cross the boundary in CP932, but for a caller's own
// document (SKOVELCommand), which is read in the encoding its declaration
// names, CP932 or UTF-8, and answered in the same. The text functions and
// the look-ups work on the caller's bytes (ByteText.h); what goes into a
// request document becomes UTF-8, the form of the protocol library's
// documents, and a text that no document can carry (bytes that are no
// character of its encoding, control characters XML text cannot hold; in
// a caller's own document also references to them) is refused before
// anything is sent. A text handed back in CP932 that CP932 cannot hold
// fails the call (4) rather than reach the caller as "?" or as a
// look-alike; a reply document handed back in Shift_JIS carries such a
// character as a reference. A reply is read as the listener reads a
// request: one that holds what XML does not allow is no reply. Requests go as the
// client programs' do: a kovel::TSubRequest over a TServerLink, silent,
// since the library writes no log.
#include "Clients/Wendrik/Wendrik.h"

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Castra/csvclient/CsvClient.h"
#include "Clients/Wendrik/ByteText.h"
#include "Clients/common/ServerLink.h"
#include "Clients/common/SessionRequests.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/SecretSettings.h"
#include "kovel/ShiftJisBytes.h"
#include "kovel/StringLists.h"
#include "kovel/SubRequest.h"
#include "kovel/XmlChars.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"

#define WENDRIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum : int16_t { kOk = 0, kNotFound = 1, kNoHost = 2, kFailed = 4, kTooSmall = 6 };

// The library's start, on the first call of any export: the transport
// secrets from the environment and this host's identity.
void StartOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      kovel::LoadSecretSettings();
      kovel::XmtGetHostName();
      kovel::XmtGetMacAddress();
    } catch (...) {
    }
  });
}

template <class F>
int16_t Guarded(int16_t OnFailure, F&& Body) {
  try {
    StartOnce();
    return Body();
  } catch (...) {
    return OnFailure;
  }
}

// A caller's text that no document can carry; the export fails as for
// any other fault, before its request is sent.
struct TUnfitText {};

// A caller's text (null: empty) as UTF-8; raises TUnfitText for bytes
// that are no CP932 character.
std::string Utf8Of(const char* Text) {
  std::string utf8;
  if (Text != nullptr && !platform::Cp932ToUtf8Exact(Text, utf8)) throw TUnfitText{};
  return utf8;
}

// Raises TUnfitText for a text that holds a character XML text cannot hold
// (a control character but TAB, LF and CR), which the document writer
// would drop ("a\x01b" would arrive as "ab").
const std::string& Fit(const std::string& Utf8) {
  if (kovel::FindTextFault(Utf8)) throw TUnfitText{};
  return Utf8;
}

// A caller's text (null: empty) as the UTF-8 of the documents.
std::string In(const char* Text) { return Fit(Utf8Of(Text)); }

// A caller's comma list (null: empty) as its items. Control characters
// outside quotes separate items as blanks do; inside quotes they would be
// part of an item, which no document can carry.
kovel::Lines InList(const char* Text) {
  kovel::Lines items = kovel::XmtSplitCommaText(Utf8Of(Text));
  for (const std::string& item : items) Fit(item);
  return items;
}

// A caller's text as its bytes (null: empty).
std::string_view Bytes(const char* Text) {
  return Text ? std::string_view(Text) : std::string_view();
}

bool Usable(const char* Buffer, int32_t Cap) { return Buffer != nullptr && Cap >= 1; }

bool Fits(const std::string& Bytes, const char* Buffer, int32_t Cap) {
  return Usable(Buffer, Cap) && Bytes.size() < static_cast<std::size_t>(Cap);
}

void CopyOut(const std::string& Bytes, char* Buffer) {
  std::memcpy(Buffer, Bytes.data(), Bytes.size());
  Buffer[Bytes.size()] = '\0';
}

// Copies bytes with their terminating zero when they fit.
int16_t PutBytes(const std::string& Bytes, char* Buffer, int32_t Cap) {
  if (!Fits(Bytes, Buffer, Cap)) return kTooSmall;
  CopyOut(Bytes, Buffer);
  return kOk;
}

// A UTF-8 text as the caller's CP932; raises TUnfitText for one that holds
// a character CP932 cannot hold, which would reach the caller as "?" or as
// another character.
std::string Cp932Out(const std::string& Utf8) {
  std::string cp932;
  if (!platform::Utf8ToCp932Exact(Utf8, cp932)) throw TUnfitText{};
  return cp932;
}

// Copies a UTF-8 text as CP932; a text CP932 cannot hold fails the call.
int16_t PutText(const std::string& Utf8, char* Buffer, int32_t Cap) {
  try {
    return PutBytes(Cp932Out(Utf8), Buffer, Cap);
  } catch (const TUnfitText&) {
    return kFailed;
  }
}

// An element of a request: its name and a caller's text, escaped or as it
// stands. The text is taken in (In) inside the export's guard, after the
// host check.
struct TElement {
  const char* Name;
  const char* Text;
  bool Escape = false;
};
using TElements = std::initializer_list<TElement>;
using TAttrs = std::vector<kovel::TNameValue>;

std::string Escaped(const std::string& Utf8) { return kovel::XmtReplaceXMLText(Utf8, true); }
std::string Decoded(const std::string& Utf8) { return kovel::XmtReplaceXMLText(Utf8, false); }

std::vector<kovel::TNameValue> Take(TElements Elements) {
  std::vector<kovel::TNameValue> values;
  for (const TElement& e : Elements)
    values.emplace_back(e.Name, e.Escape ? Escaped(In(e.Text)) : In(e.Text));
  return values;
}

// The caller's server: "SMG:", or (Agent) "USS:".
castra::client::TServerLink Link(const std::string& Host, int Port, bool Agent = false) {
  castra::client::TServerLink link(Host, Port,
                                   Agent ? castra::client::TExchange::Agent
                                         : castra::client::TExchange::Message);
  link.Silent();
  return link;
}

// The session check before a session holder's request.
bool Certified(const std::string& Host, int Port, const std::string& Token) {
  return castra::client::CertifySession(Link(Host, Port), Token).Ok;
}

// The attributes of an agent request: the two agent marks, then Own.
TAttrs AgentAttrs(TAttrs Own = {}) {
  TAttrs a{{"inquire_permission", "yes"}, {"agent_only", "yes"}};
  a.insert(a.end(), Own.begin(), Own.end());
  return a;
}

// A request export with at most one output element (read and decoded when
// Decode is set). Token null: an agent request, no session check.
int16_t Request(bool Agent, const char* Token, const char* Host, uint16_t Port, const char* Class,
                const char* Command, const TAttrs& Attrs, TElements Elements,
                const char* OutNode, bool Decode, char* Out, int32_t OutCap,
                bool Check = true) {
  return Guarded(kFailed, [&]() -> int16_t {
    const std::string host = In(Host);
    if (host.empty() || Port == 0) return kNoHost;
    if (OutNode && !Usable(Out, OutCap)) return kTooSmall;
    const bool check = !Agent && Check;
    const std::string token = check ? In(Token) : std::string();
    kovel::TSubRequest request(Class, Command);
    request.Attrs(Attrs).Elems(Take(Elements));
    if (check && !Certified(host, Port, token)) return kFailed;
    const kovel::TSubReply reply = Link(host, Port, Agent).Send(request);
    if (!reply.Ok) return kFailed;
    if (!OutNode) return kOk;
    const std::string value = reply.Node(OutNode);
    return PutText(Decode ? Decoded(value) : value, Out, OutCap);
  });
}

int16_t SxValue(const char* Token, const char* Host, uint16_t Port, const char* Class,
                const char* Command, const TAttrs& Attrs, const char* Key, char* Out,
                int32_t Cap) {
  return Request(false, Token, Host, Port, Class, Command, Attrs, {{"Key", Key, true}}, "Value",
                 true, Out, Cap);
}

int16_t SxSet(const char* Token, const char* Host, uint16_t Port, const char* Class,
              const char* Command, const char* Key, const char* Value) {
  return Request(false, Token, Host, Port, Class, Command, {},
                 {{"Key", Key, true}, {"Value", Value, true}}, nullptr, false, nullptr, 0);
}

int16_t SxClear(const char* Token, const char* Host, uint16_t Port, const char* Class,
                const char* Key) {
  return Request(false, Token, Host, Port, Class, "ClearPermanentParams",
                 {{"exact_name_match", "no"}}, {{"Key", Key, true}}, nullptr, false, nullptr, 0);
}

// The List/Params block of a script request: one Item per key and value,
// escaped; false when the lists differ in length.
bool AddParams(const kovel::Lines& Keys, const kovel::Lines& Values, kovel::TSubRequest& Request) {
  if (Keys.size() != Values.size()) return false;
  pugi::xml_node params = Request.Block("List").append_child("Params");
  for (std::size_t i = 0; i < Keys.size(); ++i) {
    pugi::xml_node item = params.append_child("Item");
    item.append_child("Key").text().set(Escaped(Keys[i]).c_str());
    item.append_child("Value").text().set(Escaped(Values[i]).c_str());
  }
  return true;
}

// A script run; with result buffers, the result pairs as two comma lists.
int16_t Script(bool Agent, const char* Token, const char* Host, uint16_t Port, const char* Name,
               const char* Keys, const char* Values, char* OutKeys, int32_t OutKeysCap,
               char* OutValues, int32_t OutValuesCap, bool Results) {
  return Guarded(kFailed, [&]() -> int16_t {
    const std::string host = In(Host);
    if (host.empty() || Port == 0) return kNoHost;
    if (Results && (!Usable(OutKeys, OutKeysCap) || !Usable(OutValues, OutValuesCap)))
      return kTooSmall;
    const std::string token = Agent ? std::string() : In(Token);
    const std::string name = In(Name);
    const kovel::Lines keys = InList(Keys);
    const kovel::Lines values = InList(Values);
    if (!Agent && !Certified(host, Port, token)) return kFailed;
    TAttrs attrs;
    if (Results) attrs.emplace_back("result_records", "yes");  // before the agent marks
    if (Agent) {
      const TAttrs marks = AgentAttrs();
      attrs.insert(attrs.end(), marks.begin(), marks.end());
    }
    kovel::TSubRequest request("SCRIPT", "ExecuteScript");
    request.Attrs(attrs).Elem("Name", name);
    if (!AddParams(keys, values, request)) return kFailed;
    const kovel::TSubReply reply = Link(host, Port, Agent).Send(request);
    if (!reply.Ok) return kFailed;
    if (!Results) return kOk;
    kovel::Lines resultKeys, resultValues;
    for (pugi::xml_node r = reply.Path("List/ResultRecords").first_child(); r;
         r = r.next_sibling()) {
      if (r.type() != pugi::node_element) continue;
      resultKeys.push_back(Decoded(r.child("Key").text().get()));
      resultValues.push_back(Decoded(r.child("Value").text().get()));
    }
    const std::string k = Cp932Out(kovel::XmtJoinCommaText(resultKeys));
    const std::string v = Cp932Out(kovel::XmtJoinCommaText(resultValues));
    if (!Fits(k, OutKeys, OutKeysCap) || !Fits(v, OutValues, OutValuesCap)) return kTooSmall;
    CopyOut(k, OutKeys);
    CopyOut(v, OutValues);
    return kOk;
  });
}

// The look-up, on the caller's bytes: the value comes back as it stood in
// the list. The list separators (comma, quote, blanks) are ASCII bytes
// below 0x40, which the second byte of a CP932 character never is.
int16_t KeyValue(const char* Keys, const char* Values, const char* Key, char* Out, int32_t Cap) {
  return Guarded(kNotFound, [&]() -> int16_t {
    const kovel::Lines keys = kovel::XmtSplitCommaText(Bytes(Keys));
    const kovel::Lines values = kovel::XmtSplitCommaText(Bytes(Values));
    if (keys.size() != values.size()) return kNotFound;
    const std::string_view key = Bytes(Key);
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (wendrik::SameKey(keys[i], key)) return PutBytes(values[i], Out, Cap);
    return kNotFound;
  });
}

// The lines of a text ending at CR LF, LF or CR.
kovel::Lines SplitLines(const std::string& Text) {
  kovel::Lines lines;
  std::string line;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// The encodings a caller's own document is read in.
enum class TDocumentEncoding { Cp932, Utf8 };

// A caller's own document as UTF-8 and the encoding it is in: the one its
// declaration names when that is "UTF-8" (in any case of letters) or a
// name of Shift_JIS the server's loader reads as CP932
// (platform::IsShiftJisName: "Shift_JIS", "Windows-31J", "SJIS", "CP932"
// ...); UTF-8 after a byte order mark; CP932 when no encoding is named.
// False for a document that cannot be read so: a declaration written
// otherwise than XML writes one, any other encoding named (EUC-JP, UTF-16
// ...), byte order marks (one or more) before a declaration of CP932,
// bytes that are no CP932 character. (Bytes that are no UTF-8 are found
// with the rest of the document's faults.)
bool ReadCallerDocument(std::string_view Bytes, std::string& Utf8, TDocumentEncoding& Encoding) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::size_t marks = 0;
  while (Bytes.substr(marks * kByteOrderMark.size(), kByteOrderMark.size()) == kByteOrderMark) ++marks;
  std::string declared;
  try {
    // The declaration behind every mark; the reader steps over the last.
    const std::size_t before = marks > 1 ? (marks - 1) * kByteOrderMark.size() : 0;
    declared = kovel::DeclaredEncoding(Bytes.substr(before));
  } catch (const kovel::EXMLDocError&) {
    return false;
  }
  const bool mark = marks > 0;
  // Encoding names are the same in any case of letters.
  if (kovel::XmtUpperCase(declared) == "UTF-8" || (mark && declared.empty())) {
    Encoding = TDocumentEncoding::Utf8;
    Utf8.assign(Bytes.substr(mark ? kByteOrderMark.size() : 0));
    return true;
  }
  if (mark || !(declared.empty() || platform::IsShiftJisName(declared))) return false;
  Encoding = TDocumentEncoding::Cp932;
  return platform::Cp932ToUtf8Exact(Bytes, Utf8);
}

}  // namespace

WENDRIK_EXPORT int16_t SX_LoginUser(const char* host, uint16_t port, const char* login,
                                    const char* password, char* token, int32_t token_cap) {
  return Request(false, nullptr, host, port, "USER", "LoginUser", {},
                 {{"LoginName", login}, {"Password", password}, {"ApplicationName", "Wendrik.DLL"}},
                 "NewSessionToken", false, token, token_cap, false);
}

WENDRIK_EXPORT int16_t SX_LogoutUser(const char* host, uint16_t port, const char* login,
                                     const char* token) {
  return Request(false, nullptr, host, port, "USER", "LogoutUser", {},
                 {{"LoginName", login}, {"SessionToken", token}}, nullptr, false,
                 nullptr, 0, false);
}

WENDRIK_EXPORT int16_t SX_session_renew(const char* host, uint16_t port, const char* token,
                                        char* new_token, int32_t new_token_cap) {
  return Request(false, nullptr, host, port, "SESSION", "CertifyNewSession", {},
                 {{"SessionToken", token}}, "NewSessionToken", false, new_token,
                 new_token_cap, false);
}

WENDRIK_EXPORT int16_t SX_session_update(const char* token, const char* host, uint16_t port) {
  return Guarded(kFailed, [&]() -> int16_t {
    const std::string h = In(host);
    if (h.empty() || port == 0) return kNoHost;
    return Certified(h, port, In(token)) ? kOk : kFailed;
  });
}

WENDRIK_EXPORT int16_t SX_get_shared_data(const char* token, const char* host, uint16_t port,
                                          const char* key, char* value, int32_t value_cap) {
  return SxValue(token, host, port, "SESSION", "GetGlobalParam", {}, key, value, value_cap);
}

WENDRIK_EXPORT int16_t SX_set_shared_data(const char* token, const char* host, uint16_t port,
                                          const char* key, const char* value) {
  return SxSet(token, host, port, "SESSION", "UpdateGlobalParam", key, value);
}

WENDRIK_EXPORT int16_t SX_inc_shared_data(const char* token, const char* host, uint16_t port,
                                          const char* key, char* value, int32_t value_cap) {
  return SxValue(token, host, port, "SESSION", "IncGlobalParam", {}, key, value, value_cap);
}

WENDRIK_EXPORT int16_t SX_get_permanent_data(const char* token, const char* host, uint16_t port,
                                             const char* key, char* value, int32_t value_cap) {
  return SxValue(token, host, port, "COUNTER", "GetPermanentParam", {{"allow_null", "yes"}}, key,
                 value, value_cap);
}

WENDRIK_EXPORT int16_t SX_set_permanent_data(const char* token, const char* host, uint16_t port,
                                             const char* key, const char* value) {
  return SxSet(token, host, port, "COUNTER", "UpdatePermanentParam", key, value);
}

WENDRIK_EXPORT int16_t SX_inc_permanent_data(const char* token, const char* host, uint16_t port,
                                             const char* key, char* value, int32_t value_cap) {
  return SxValue(token, host, port, "COUNTER", "IncPermanentParam", {}, key, value, value_cap);
}

WENDRIK_EXPORT int16_t SX_clear_permanent_data(const char* token, const char* host,
                                               uint16_t port, const char* key) {
  return SxClear(token, host, port, "COUNTER", key);
}

WENDRIK_EXPORT int16_t SX_get_oracle_data(const char* token, const char* host, uint16_t port,
                                          const char* key, char* value, int32_t value_cap) {
  return SxValue(token, host, port, "ORACLE", "GetPermanentParam", {{"allow_null", "yes"}}, key,
                 value, value_cap);
}

WENDRIK_EXPORT int16_t SX_set_oracle_data(const char* token, const char* host, uint16_t port,
                                          const char* key, const char* value) {
  return SxSet(token, host, port, "ORACLE", "UpdatePermanentParam", key, value);
}

WENDRIK_EXPORT int16_t SX_inc_oracle_data(const char* token, const char* host, uint16_t port,
                                          const char* key, char* value, int32_t value_cap) {
  return SxValue(token, host, port, "ORACLE", "IncPermanentParam", {}, key, value, value_cap);
}

WENDRIK_EXPORT int16_t SX_clear_oracle_data(const char* token, const char* host, uint16_t port,
                                            const char* key) {
  return SxClear(token, host, port, "ORACLE", key);
}

WENDRIK_EXPORT int16_t SX_script_exec(const char* token, const char* host, uint16_t port,
                                      const char* name, const char* keys, const char* values) {
  return Script(false, token, host, port, name, keys, values, nullptr, 0, nullptr, 0, false);
}

WENDRIK_EXPORT int16_t SX_script_exec2(const char* token, const char* host, uint16_t port,
                                       const char* name, const char* keys, const char* values,
                                       char* result_keys, int32_t result_keys_cap,
                                       char* result_values, int32_t result_values_cap) {
  return Script(false, token, host, port, name, keys, values, result_keys, result_keys_cap,
                result_values, result_values_cap, true);
}

WENDRIK_EXPORT int16_t SX_csv_key_value(const char* keys, const char* values, const char* key,
                                        char* value, int32_t value_cap) {
  return KeyValue(keys, values, key, value, value_cap);
}

WENDRIK_EXPORT int16_t AG_get_shared_data(const char* host, uint16_t port, const char* key,
                                          char* value, int32_t value_cap) {
  return Request(true, nullptr, host, port, "SESSION", "GetGlobalParam", AgentAttrs(),
                 {{"Key", key, true}}, "Value", true, value, value_cap);
}

WENDRIK_EXPORT int16_t AG_set_shared_data(const char* host, uint16_t port, const char* key,
                                          const char* value) {
  return Request(true, nullptr, host, port, "SESSION", "UpdateGlobalParam", AgentAttrs(),
                 {{"Key", key, true}, {"Value", value, true}}, nullptr, false,
                 nullptr, 0);
}

WENDRIK_EXPORT int16_t AG_inc_shared_data(const char* host, uint16_t port, const char* key,
                                          char* value, int32_t value_cap) {
  return Request(true, nullptr, host, port, "SESSION", "IncGlobalParam", AgentAttrs(),
                 {{"Key", key, true}}, "Value", true, value, value_cap);
}

WENDRIK_EXPORT int16_t AG_clear_shared_strlist(const char* host, uint16_t port,
                                               const char* channel) {
  return Request(true, nullptr, host, port, "SESSION", "ClearGlobalStringListEx", AgentAttrs(),
                 {{"Channel", channel, true}}, nullptr, false, nullptr, 0);
}

WENDRIK_EXPORT int16_t AG_add_shared_strlist(const char* host, uint16_t port,
                                             const char* channel, int16_t unique, int16_t limit,
                                             const char* string) {
  return Guarded(kFailed, [&]() -> int16_t {
    return Request(true, nullptr, host, port, "SESSION", "AddGlobalStringListEx",
                   AgentAttrs({{"unique_only", unique == 1 ? "yes" : "no"},
                               {"limit", std::to_string(limit)}}),
                   {{"Channel", channel, true}, {"String", string, true}}, nullptr,
                   false, nullptr, 0);
  });
}

WENDRIK_EXPORT int16_t AG_pop_shared_strlist(const char* host, uint16_t port,
                                             const char* channel, char* string,
                                             int32_t string_cap) {
  return Request(true, nullptr, host, port, "SESSION", "PopGlobalStringListEx",
                 AgentAttrs({{"peek_only", "no"}}), {{"Channel", channel, true}}, "String",
                 true, string, string_cap);
}

WENDRIK_EXPORT int16_t AG_shift_shared_strlist(const char* host, uint16_t port,
                                               const char* channel, char* string,
                                               int32_t string_cap) {
  return Request(true, nullptr, host, port, "SESSION", "ShiftGlobalStringListEx",
                 AgentAttrs({{"peek_only", "no"}}), {{"Channel", channel, true}}, "String",
                 true, string, string_cap);
}

WENDRIK_EXPORT int16_t AG_script_exec(const char* host, uint16_t port, const char* name,
                                      const char* keys, const char* values) {
  return Script(true, nullptr, host, port, name, keys, values, nullptr, 0, nullptr, 0, false);
}

WENDRIK_EXPORT int16_t AG_script_exec2(const char* host, uint16_t port, const char* name,
                                       const char* keys, const char* values, char* result_keys,
                                       int32_t result_keys_cap, char* result_values,
                                       int32_t result_values_cap) {
  return Script(true, nullptr, host, port, name, keys, values, result_keys, result_keys_cap,
                result_values, result_values_cap, true);
}

WENDRIK_EXPORT int16_t AG_csv_key_value(const char* keys, const char* values, const char* key,
                                        char* value, int32_t value_cap) {
  return KeyValue(keys, values, key, value, value_cap);
}

WENDRIK_EXPORT int16_t SKOVELCommand(const char* token, const char* host, uint16_t port,
                                     const char* request, char* buffer, int32_t buffer_length,
                                     const char* overflow_file) {
  return Guarded(8, [&]() -> int16_t {
    if (host == nullptr || *host == '\0' || port == 0) return -1;
    // A document read in an encoding it does not name, or one the listener
    // would refuse, is no document either (4, nothing sent): an encoding
    // the library does not read, bytes that are no character of the
    // encoding, a character XML does not allow, written or as a reference
    // ("&#0;" would cut its text here, where the server would never see
    // it).
    std::string text;
    TDocumentEncoding encoding = TDocumentEncoding::Cp932;
    if (!ReadCallerDocument(Bytes(request), text, encoding)) return kFailed;
    if (kovel::FindDocumentFault(text)) return kFailed;
    kovel::Lines send;
    try {
      send = SplitLines(text);
    } catch (...) {
      return 2;
    }
    std::string cls, cmd;
    pugi::xml_document doc;
    try {
      kovel::LoadLines(doc, send);
      cls = kovel::GetPathText(doc, "Request/Class");
      cmd = kovel::GetPathText(doc, "Request/Command");
    } catch (...) {
      return kFailed;
    }
    kovel::Lines reply;
    pugi::xml_document replyDoc;
    bool ok = false;
    try {
      const bool check =
          !(cls == "SESSION" || (cls == "USER" && (cmd == "LoginUser" || cmd == "LogoutUser")));
      // A host or token that no document can carry reaches no server: the
      // call fails with nothing come back, as against a host that is not
      // there.
      const castra::client::TServerLink link = Link(In(host), port);
      kovel::TSubReply answer;
      if (check) answer = link.Send(castra::client::CertifySessionRequest(In(token)));
      if (!check || answer.Ok) {
        answer = link.Send(kovel::TSubRequest(doc));
        ok = answer.Ok;
      }
      // The reply comes back in the encoding of the caller's document, and
      // its declaration says so.
      if (answer.Answered())
        kovel::SetDocumentEncoding(answer.Doc, encoding == TDocumentEncoding::Utf8 ? "utf-8" : "Shift_JIS");
      reply = answer.Lines();
      replyDoc.reset(answer.Doc);
    } catch (...) {
      ok = false;
    }
    std::string whole;
    for (const std::string& l : reply) whole += l + "\r\n";
    if (encoding == TDocumentEncoding::Cp932) {
      // A character CP932 cannot hold goes as a reference, where one may
      // stand; a reply that cannot be written so is none the caller can
      // read (8).
      try {
        whole = kovel::ShiftJisBytes(replyDoc, std::move(whole));
      } catch (const kovel::EXMLSaveError&) {
        return 8;
      }
    }
    if (buffer == nullptr || static_cast<int64_t>(whole.size()) + 1 >= buffer_length) {
      if (overflow_file == nullptr) return 8;
      std::ofstream f(overflow_file, std::ios::binary | std::ios::trunc);
      f << whole;
      f.close();
      if (!f) return 8;
      return ok ? 1 : 5;
    }
    if (reply.empty()) return 8;
    const std::size_t first = whole.find("\r\n") + 2;
    CopyOut(whole.substr(first), buffer);
    return ok ? kOk : kFailed;
  });
}

WENDRIK_EXPORT int16_t SCSVIFCommand(const char* token, uint16_t port, const char* host,
                                     uint16_t csv_port, const char* packet_type,
                                     const char* title_line, const char* data_line,
                                     char* out_packet_type, int32_t out_packet_type_cap,
                                     char* out_title_line, int32_t out_title_line_cap,
                                     char* out_data_line, int32_t out_data_line_cap) {
  return Guarded(-2, [&]() -> int16_t {
    if (host == nullptr || port == 0 || csv_port == 0) return -7;
    if (!Usable(out_packet_type, out_packet_type_cap) ||
        !Usable(out_title_line, out_title_line_cap) || !Usable(out_data_line, out_data_line_cap))
      return -8;
    std::string h, t;
    try {
      h = In(host);
      t = In(token);
    } catch (const TUnfitText&) {
      return -6;  // no session check can pass
    }
    if (!Certified(h, port, t)) return -6;
    std::string type, title, data;
    int rc;
    {
      castra::csvif::TCSVIFClient client(h, csv_port);
      // The lines go as the caller's bytes: the packet is CP932 on the wire.
      rc = client.SendAndReceive("CS", "10", packet_type ? packet_type : "",
                                 title_line ? title_line : "", data_line ? data_line : "", type,
                                 title, data);
    }
    if (rc != 0) return static_cast<int16_t>(rc);
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (!Fits(type, out_packet_type, out_packet_type_cap) ||
        !Fits(title, out_title_line, out_title_line_cap) ||
        !Fits(data, out_data_line, out_data_line_cap))
      return -8;
    CopyOut(type, out_packet_type);
    CopyOut(title, out_title_line);
    CopyOut(data, out_data_line);
    return kOk;
  });
}

WENDRIK_EXPORT int16_t KOVELEncodeStr(const char* text, char* out, int32_t out_cap) {
  return Guarded(kTooSmall,
                 [&] { return PutBytes(wendrik::EncodeText(Bytes(text)), out, out_cap); });
}

WENDRIK_EXPORT int16_t KOVELDecodeStr(const char* text, char* out, int32_t out_cap) {
  return Guarded(kTooSmall,
                 [&] { return PutBytes(wendrik::DecodeText(Bytes(text)), out, out_cap); });
}

WENDRIK_EXPORT int16_t KOVELDecodeStrNoCR(const char* text, char* out, int32_t out_cap) {
  return Guarded(kTooSmall,
                 [&] { return PutBytes(wendrik::DecodeTextNoCR(Bytes(text)), out, out_cap); });
}

WENDRIK_EXPORT int16_t KOVELGetHostName(char* out, int32_t out_cap) {
  return Guarded(kTooSmall, [&] { return PutText(kovel::XmtGetHostName(), out, out_cap); });
}

WENDRIK_EXPORT int16_t KOVELGetMACAddr(char* out, int32_t out_cap) {
  return Guarded(kTooSmall, [&] { return PutText(kovel::XmtGetMacAddress(), out, out_cap); });
}
