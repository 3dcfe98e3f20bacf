/*
 * Carries a C function called from Lua through its whole life: RunScriptFunction wraps the Lua
 * stack in a TScriptCallFrame, runs the body on it and turns what the body throws into a script
 * result or the end of the run. The body reads its arguments by stack position, sends requests
 * through Call or CallOn, and pushes its answers, returning how many there are. The argument count
 * taken at construction is the base for both the readers and the clean-up after a failure. Replies
 * come back as values carrying their error text, and the body decides whether that becomes a false
 * or an exception.
 */
#include "Castra/script/ScriptFunction.h"

#include <cmath>
#include <optional>
#include <cstring>

#include "Castra/core/CallAbort.h"
#include "Castra/core/ScriptText.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"

namespace castra::script {

namespace {

// The text of a value as the text kind reads it: strings and numbers,
// else nullptr. Works on a copy, so a number key is never turned into a
// string in place.
std::string CopyText(lua_State* L, int Index, bool WholeBytes) {
  int t = lua_type(L, Index);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return {};
  // lua_tolstring rewrites a number in its own stack slot. ParamTable passes the key that lua_next
  // still needs, and a key changed to a string would break the traversal.
  lua_pushvalue(L, Index);
  size_t len = 0;
  const char* s = lua_tolstring(L, -1, &len);
  // Building from the bare pointer stops at the first NUL, while building with len keeps
  // everything: the five bytes a, b, NUL, c, d give "ab" or all five.
  std::string out = s == nullptr ? std::string() : WholeBytes ? std::string(s, len) : std::string(s);
  lua_pop(L, 1);
  return out;
}

// The text kind of the device functions: "" for a text that is no UTF-8.
std::string StrictForm(std::string_view Text) { return platform::IsUtf8(Text) ? std::string(Text) : std::string(); }

}  // namespace

// FCount is read before the body pushes anything, so Given keeps meaning the caller's arguments
// however much is pushed later, and Recover can use it as the stack level to return to.
TScriptCallFrame::TScriptCallFrame(lua_State* L, const char* Name)
    : FL(L), FName(Name), FCount(lua_gettop(L)), FItem(TLUASessionPool::ItemOf(L)) {}

void TScriptCallFrame::ExpectCount(int N) const {
  if (FCount != N) CountError();
}

void TScriptCallFrame::ExpectCount(int Min, int Max) const {
  if (FCount < Min || FCount > Max) CountError();
}

void TScriptCallFrame::CountError(std::string_view Shown) const {
  throw EScriptRunEnd("incorrect argument (" + std::string(Shown.empty() ? FName : Shown) + ")");
}

std::string TScriptCallFrame::Text(int i) const {
  if (!Given(i)) return {};
  return WellFormedText(CopyText(FL, i, false));
}

std::string TScriptCallFrame::CheckedText(int i) const {
  if (!Given(i)) return {};
  std::string text = CopyText(FL, i, false);
  // The text has already been cut at its first NUL, so only the part that would be used is tested.
  if (!platform::IsUtf8(text)) throw ELUASessionCtrlError("invalid UTF-8 text");
  return text;
}

std::string TScriptCallFrame::StrictText(int i) const {
  if (!Given(i)) return {};
  return StrictForm(CopyText(FL, i, false));
}

std::string TScriptCallFrame::Raw(int i) const {
  if (!Given(i)) return {};
  return CopyText(FL, i, true);
}

std::string TScriptCallFrame::Plain(int i) const {
  if (!Given(i)) return {};
  return CopyText(FL, i, false);
}

int32_t TScriptCallFrame::Int(int i) const {
  if (!Given(i)) return 0;
  return WrapInt32(lua_tonumber(FL, i));
}

// Example: -1.5 truncates to -1, gains 2^32 to become 4294967295, and reads as -1 again;
// 2147483648 comes out as -2147483648.
int32_t WrapInt32(double Value) {
  // fmod of an infinity is NaN, and converting NaN to an integer is undefined, so both are
  // answered before the arithmetic.
  if (!std::isfinite(Value)) return 0;
  constexpr double kSpan = 4294967296.0;
  double m = std::fmod(std::trunc(Value), kSpan);
  // fmod keeps the sign of its first operand. The remainder must be moved into 0..2^32-1 first,
  // because converting a negative double below -1 to an unsigned type is undefined.
  if (m < 0) m += kSpan;
  return static_cast<int32_t>(static_cast<uint32_t>(m));
}

double TScriptCallFrame::Number(int i) const {
  if (!Given(i)) return 0;
  return lua_tonumber(FL, i);
}

bool TScriptCallFrame::Flag(int i) const {
  if (!Given(i)) return false;
  return lua_toboolean(FL, i) != 0;
}

void TScriptCallFrame::ParamTable(int i, std::vector<std::string>& Keys, std::vector<std::string>& Values,
                                  bool Strict) const {
  if (FCount < i) throw ELUASessionCtrlError("ParseParamTable:incorrect params");
  Keys.clear();
  Values.clear();
  // A given argument that is no table, nil included, leaves both lists empty and raises nothing.
  if (!lua_istable(FL, i)) return;
  lua_pushnil(FL);
  // lua_next takes the key off the stack and pushes the next key and its value, so inside the loop
  // the key is at -2 and the value at -1. The position i counts from the bottom and is not moved
  // by these pushes.
  while (lua_next(FL, i) != 0) {
    int kt = lua_type(FL, -2), vt = lua_type(FL, -1);
    if (kt != LUA_TSTRING && kt != LUA_TNUMBER) {
      // Key and value are both dropped before raising, which leaves the stack as it was before the
      // traversal.
      lua_pop(FL, 2);
      throw ELUASessionCtrlError("ParseParamTable:incorrect \"key\" type");
    }
    if (vt != LUA_TSTRING && vt != LUA_TNUMBER) {
      lua_pop(FL, 2);
      throw ELUASessionCtrlError("ParseParamTable:incorrect \"value\" type");
    }
    const auto form = Strict ? StrictForm : WellFormedText;
    // Each pair adds one entry to both lists, even when a text reads as "", so Keys[n] and
    // Values[n] belong together.
    Keys.push_back(form(CopyText(FL, -2, false)));
    Values.push_back(form(CopyText(FL, -1, false)));
    // Only the value goes; the key stays on top for the next lua_next.
    lua_pop(FL, 1);
  }
}

std::string TScriptCallFrame::Escape(std::string_view Text) {
  return kovel::XmtReplaceXMLText(Text, true);
}

kovel::TSubReply TScriptCallFrame::Call(const kovel::TSubRequest& Request) const { return CallHost(Host(), Request); }

kovel::TSubReply TScriptCallFrame::Built(const std::string& Class, const std::string& Command,
                                  const std::vector<kovel::TNameValue>& Elements, const std::vector<kovel::TNameValue>& Attrs,
                                  const std::function<void(pugi::xml_node)>& Payload,
                                  const std::function<kovel::TSubReply(const kovel::TSubRequest&)>& Send) {
  // The optional lets the request be built inside the try and still exist after it. Send then runs
  // outside, so its exceptions are not reported as a request that failed to build.
  std::optional<kovel::TSubRequest> q;
  try {
    q.emplace(Class, Command);
    q->Attrs(Attrs).Elems(Elements);
    if (Payload) Payload(q->Message());
  } catch (const std::exception& e) {
    kovel::TSubReply r;
    // Both texts are set because FailedCall and ListReply report RawErrorText.
    r.ErrorText = r.RawErrorText = e.what();
    return r;
  }
  return Send(*q);
}

kovel::TSubReply TScriptCallFrame::Call(const std::string& Class, const std::string& Command,
                                 const std::vector<kovel::TNameValue>& Elements, const std::vector<kovel::TNameValue>& Attrs,
                                 const std::function<void(pugi::xml_node)>& Payload) const {
  // The lambda calls the overload that takes a finished request, so this does not recurse.
  return Built(Class, Command, Elements, Attrs, Payload, [this](const kovel::TSubRequest& q) { return Call(q); });
}

bool TScriptCallFrame::IsOwnHost(const std::string& HostName) const {
  if (TModuleHost::IsThisHost(HostName)) return true;
  const TModuleHost* host = Host();
  if (host == nullptr) return false;
  const std::string bound = host->BindAddress();
  // An empty bind address matches nothing here, so an empty HostName does not pass this
  // comparison.
  return !bound.empty() && HostName == bound;
}

kovel::TSubReply TScriptCallFrame::CallOn(const std::string& HostName, const kovel::TSubRequest& Request, bool Utf8) const {
  TModuleHost* host = Host();
  // Where the request goes is decided here, once.
  if (host == nullptr || IsOwnHost(HostName)) return Call(Request);
  kovel::TSubReply reply;
  // The run's abort is current on this thread: its kill ends the call.
  if (!FItem.KillPending()) reply = host->CallRemote(HostName, Request, 0, nullptr, Utf8);
  // A reply that arrived complete is kept even if the kill came meanwhile. Any other outcome is
  // replaced as a whole, so the caller sees the abort and not the connection error it caused.
  if (FItem.KillPending() && !reply.Ok) {
    reply = kovel::TSubReply();
    reply.ErrorText = reply.RawErrorText = "call aborted";
  }
  return reply;
}

kovel::TSubReply TScriptCallFrame::CallOn(const std::string& HostName, const std::string& Class, const std::string& Command,
                                   const std::vector<kovel::TNameValue>& Elements, const std::vector<kovel::TNameValue>& Attrs,
                                   const std::function<void(pugi::xml_node)>& Payload, bool Utf8) const {
  // Capturing by reference is enough, since Built calls Send before it returns and does not store
  // it.
  return Built(Class, Command, Elements, Attrs, Payload,
               [&](const kovel::TSubRequest& q) { return CallOn(HostName, q, Utf8); });
}

std::string TScriptCallFrame::FromReply(std::string_view Text) {
  // The escaping is undone first, so that characters it produces also go through WellFormedText.
  return WellFormedText(kovel::XmtReplaceXMLText(Text, false));
}

std::string TScriptCallFrame::ReplyText(const kovel::TSubReply& Reply, std::string_view Name) {
  if (!Reply.Answered()) return {};
  return FromReply(Reply.Node(Name));
}

std::vector<std::string> TScriptCallFrame::ReplyList(const kovel::TSubReply& Reply) {
  std::vector<std::string> items;
  pugi::xml_node records = Reply.Path("List/Records");
  for (pugi::xml_node n = records.first_child(); n; n = n.next_sibling()) {
    // Whitespace and comments between the records are passed over, but an element without text
    // still adds "", which keeps the later items at their positions.
    if (n.type() != pugi::node_element) continue;
    items.push_back(FromReply(n.text().get()));
  }
  return items;
}

void TScriptCallFrame::ReplyDocument(const kovel::TSubReply& Reply, pugi::xml_document& Doc) { Doc.reset(Reply.Doc); }

// Unlike the overload with a value, this does not mark results as begun: a body that fails
// afterwards still answers false unless it called BeginResults itself.
int TScriptCallFrame::PushTrue() {
  lua_pushboolean(FL, 1);
  return 1;
}

int TScriptCallFrame::PushTrue(const std::string& Value) {
  BeginResults();
  lua_pushboolean(FL, 1);
  PushText(Value);
  return 2;
}

int TScriptCallFrame::PushFalse() {
  lua_pushboolean(FL, 0);
  return 1;
}

int TScriptCallFrame::FailedCall(const kovel::TSubReply& Reply) const {
  LogError(Reply.RawErrorText);
  lua_pushboolean(FL, 0);
  return 1;
}

void TScriptCallFrame::PushText(const std::string& Value) const {
  lua_pushlstring(FL, Value.data(), Value.size());
}

void TScriptCallFrame::PushInt(int64_t Value) const {
  lua_pushinteger(FL, static_cast<lua_Integer>(Value));
}

void TScriptCallFrame::PushNumber(double Value) const { lua_pushnumber(FL, Value); }

void TScriptCallFrame::PushBool(bool Value) const { lua_pushboolean(FL, Value ? 1 : 0); }

void TScriptCallFrame::PushList(const std::vector<std::string>& Items) const {
  lua_createtable(FL, static_cast<int>(Items.size()), 0);
  int i = 0;
  for (const std::string& item : Items) {
    lua_pushlstring(FL, item.data(), item.size());
    // lua_rawseti pops the item and leaves the table on top. The increment comes first, so items
    // "a" and "b" land at 1 and 2.
    lua_rawseti(FL, -2, ++i);
  }
}

int TScriptCallFrame::ListReply(const kovel::TSubReply& Reply, std::string_view Command) {
  if (!Reply.Ok) throw ELUASessionCtrlError(std::string(Command) + " failed, " + Reply.RawErrorText);
  // The items are read before BeginResults, so an exception while reading the reply gives false;
  // one raised while the table is being filled gives true alone. An empty list gives true and an
  // empty table.
  std::vector<std::string> items = ReplyList(Reply);
  BeginResults();
  PushTrue();
  PushList(items);
  return 2;
}

void TScriptCallFrame::PushRecord(const std::vector<std::pair<std::string, std::string>>& Fields) const {
  lua_createtable(FL, 0, static_cast<int>(Fields.size()));
  for (const auto& [key, value] : Fields) {
    lua_pushlstring(FL, key.data(), key.size());
    lua_pushlstring(FL, value.data(), value.size());
    // The table lies below key and value, at -3; lua_rawset pops both and leaves the table on top
    // for the next field.
    lua_rawset(FL, -3);
  }
}

void TScriptCallFrame::Log(const std::string& Text) const { FItem.Pool().Log(Text); }

void TScriptCallFrame::LogError(const std::string& Text) const {
  Log(std::string(FName) + ":*ERROR* " + Text);
}

void TScriptCallFrame::LogException(const std::string& Text) const {
  Log(std::string(FName) + ":*EXCEPTION* " + Text);
}

int TScriptCallFrame::Recover() {
  // Drops whatever the body had pushed, half-built tables included, and keeps the arguments. The
  // single boolean pushed next is then the whole answer.
  lua_settop(FL, FCount);
  lua_pushboolean(FL, FResultsBegun && !FFalseOnAnyFailure ? 1 : 0);
  return 1;
}

int RunScriptFunction(lua_State* L, const char* Name, TScriptBody Body) {
  int results = 0;
  bool ending = false;
  std::string endText;
  {
    TScriptCallFrame frame(L, Name);
    try {
      results = Body(frame);
    } catch (const EScriptRunEnd& e) {
      ending = true;
      endText = e.what();
    } catch (const std::exception& e) {
      frame.LogException(e.what());
      results = frame.Recover();
    }
  }
  // The run is ended only here, after the block, when the frame and the caught exception have been
  // destroyed; just the copied text is still needed.
  if (ending) TLUASessionPool::EndRunWith(L, endText);
  // A kill that came while the function waited ends the run now.
  TLUASessionPool::PollSignal(L);
  return results;
}

}  // namespace castra::script
