#include "Castra/script/StoreCalls.h"

#include <limits>
#include <string>
#include <vector>

#include "Castra/data/ConvertNumberText.h"
#include "Castra/core/ScriptText.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra::script {

const TSampleCommands kStatCommands{"AddStatData", "DeleteStatData", "SearchStatData", "ListKeysStatData", true};
const TSampleCommands kSeriesCommands{"AddSeriesString", "DeleteSeriesString", "SearchSeriesString",
                                      "ListKeysSeriesString", false};

namespace {

// The most items a search or a key list asks for.
constexpr const char* kMaxList = "5000";

TNameValue YesNo(const char* Attr, bool Flag) { return {Attr, Flag ? "yes" : "no"}; }
TNameValue Escaped(const char* Element, const TScriptCallFrame& F, int i) { return {Element, F.Escape(F.Text(i))}; }

// A text of a reply as the script gets it: unescaped and converted.
std::string FromReply(const char* Text) { return AnsiForm(kovel::XmtReplaceXMLText(Text, false)); }

// true, or false after logging.
int Done(TScriptCallFrame& F, const TSubReply& R) { return R.Ok ? F.PushTrue() : F.FailedCall(R); }

// The reply of a list or summary request, parsed; a failed call raises
// "<Shown> failed, " and its text for the frame's trap.
void ListDocument(const TSubReply& R, const char* Shown, pugi::xml_document& Doc) {
  if (!R.Ok) throw ELUASessionCtrlError(std::string(Shown) + " failed, " + R.RawErrorText);
  TScriptCallFrame::ReplyDocument(R, Doc);
}

// True when the service cut its list at maxlist.
bool Cut(const TSubReply& R) { return R.Node("BreakList") == "True"; }

std::vector<pugi::xml_node> Children(pugi::xml_node Parent) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node n = Parent.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) out.push_back(n);
  }
  return out;
}

// A new table holding Push(i) at 1..N; Push leaves one value on the stack.
template <class TPush>
void PushTable(lua_State* L, size_t N, TPush Push) {
  lua_createtable(L, static_cast<int>(N), 0);
  for (size_t i = 0; i < N; ++i) {
    Push(i);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
}

double ReplyNumber(const char* Text) { return static_cast<double>(TextToFloat(Text)); }

// A statistics value as the services read it: the general number text.
// Anything but a number or a numeric text fails the call.
std::string NumberText(const TScriptCallFrame& F, int i) {
  if (!lua_isnumber(F.L(), i)) {
    throw ELUASessionCtrlError("'" + F.Text(i) + "' is not a valid floating point value");
  }
  return FloatToText(F.Number(i));
}

// The trailing result of a list that was cut.
int WithCut(TScriptCallFrame& F, int Results, bool WasCut) {
  if (!WasCut) return Results;
  F.PushBool(true);
  return Results + 1;
}

}  // namespace

// --- permanent parameters ---

int GetPermanentData(TScriptCallFrame& F, const char* Class, bool TakesDelete) {
  if (TakesDelete) {
    F.ExpectCount(1, 2);
  } else {
    F.ExpectCount(1);
  }
  std::vector<TNameValue> attrs = {{"allow_null", "yes"}};
  if (TakesDelete) attrs.push_back(YesNo("after_delete", F.Flag(2)));
  TSubReply r = F.Call(Class, "GetPermanentParam", {Escaped("Key", F, 1)}, attrs);
  return r.Ok ? F.PushTrue(F.ReplyText(r, "Value")) : F.FailedCall(r);
}

int SetPermanentData(TScriptCallFrame& F, const char* Class) {
  F.ExpectCount(2);
  return Done(F, F.Call(Class, "UpdatePermanentParam", {Escaped("Key", F, 1), Escaped("Value", F, 2)}));
}

int ClearPermanentData(TScriptCallFrame& F, const char* Class) {
  return Done(F, F.Call(Class, "ClearPermanentParams", {Escaped("Key", F, 1)}, {YesNo("exact_name_match", false)}));
}

int StepPermanentData(TScriptCallFrame& F, const char* Class, const char* Command) {
  F.ExpectCount(1);
  TSubReply r = F.Call(Class, Command, {Escaped("Key", F, 1)});
  return r.Ok ? F.PushTrue(F.ReplyText(r, "Value")) : F.FailedCall(r);
}

// --- samples ---

int AddSample(TScriptCallFrame& F, const char* Class, const TSampleCommands& C) {
  F.ExpectCount(2, 3);
  std::vector<TNameValue> elements = {Escaped("Key", F, 1)};
  elements.push_back({"Value", C.Numeric ? NumberText(F, 2) : F.Escape(F.Text(2))});
  const std::string stamp = F.Plain(3);
  if (!stamp.empty()) elements.push_back({"TimeStamp", stamp});
  return Done(F, F.Call(Class, C.Add, elements));
}

int ClearSamples(TScriptCallFrame& F, const char* Class, const TSampleCommands& C) {
  // The second argument is the upper bound, the third the lower.
  return Done(F, F.Call(Class, C.Delete,
                        {Escaped("Key", F, 1), {"DateTimeFrom", F.Plain(3)}, {"DateTimeTo", F.Plain(2)}},
                        {YesNo("exact_name_match", false)}));
}

int SearchSamples(TScriptCallFrame& F, const char* Class, const TSampleCommands& C) {
  F.ExpectCount(5, std::numeric_limits<int>::max());
  std::vector<TNameValue> attrs = {{"maxlist", kMaxList}};
  // A row bound of -1 counts as not given.
  if (F.Given(6) && F.Int(6) != -1) attrs.push_back({"rows", std::to_string(F.Int(6))});
  if (F.Given(7) && F.Int(7) != -1) attrs.push_back({"rows_to", std::to_string(F.Int(7))});
  attrs.push_back({"sort_by_timestamp", F.Flag(2) ? "asc" : "desc"});
  attrs.push_back(YesNo("exact_name_match", false));
  // A from or to text with a time (a ":") bounds by the instant, one
  // without by the whole day.
  std::vector<TNameValue> elements = {Escaped("Key", F, 1)};
  const std::string from = F.Plain(3), to = F.Plain(4), until = F.Plain(5);
  auto timed = [](const std::string& Text) { return Text.find(':') != std::string::npos; };
  if (!from.empty()) elements.push_back({timed(from) ? "DateTimeFrom" : "DateFrom", from});
  if (!to.empty()) elements.push_back({timed(to) ? "DateTimeTo" : "DateTo", to});
  if (!until.empty()) elements.push_back({"DateTimeUntil", until});

  TSubReply r = F.Call(Class, C.Search, elements, attrs);
  pugi::xml_document doc;
  ListDocument(r, C.Search, doc);
  const std::vector<pugi::xml_node> items = Children(kovel::FindPath(doc, "List/Records"));
  F.BeginResults();
  F.PushTrue();
  lua_State* L = F.L();
  PushTable(L, items.size(), [&](size_t i) { F.PushText(FromReply(items[i].child("Key").text().get())); });
  PushTable(L, items.size(), [&](size_t i) {
    const char* value = items[i].child("Value").text().get();
    if (C.Numeric) {
      F.PushNumber(ReplyNumber(value));
    } else {
      F.PushText(FromReply(value));
    }
  });
  PushTable(L, items.size(), [&](size_t i) { F.PushText(items[i].child("TimeStamp").text().get()); });
  return WithCut(F, 4, Cut(r));
}

int ListSampleKeys(TScriptCallFrame& F, const char* Class, const TSampleCommands& C) {
  F.ExpectCount(0, 1);
  TSubReply r = F.Call(Class, C.Keys, {Escaped("Key", F, 1)}, {{"maxlist", kMaxList}});
  pugi::xml_document doc;
  ListDocument(r, C.Keys, doc);
  const std::vector<pugi::xml_node> items = Children(kovel::FindPath(doc, "List/Records"));
  F.BeginResults();
  F.PushTrue();
  PushTable(F.L(), items.size(), [&](size_t i) { F.PushText(FromReply(items[i].text().get())); });
  return WithCut(F, 2, Cut(r));
}

// --- the summary ---

int SummaryStatData(TScriptCallFrame& F, const char* Class) {
  F.ExpectCount(4);
  TSubReply r = F.Call(Class, "SummaryStatDataEx",
                         {Escaped("Key", F, 1),
                          {"DateTimeFrom", F.Plain(2)},
                          {"Interval", std::to_string(F.Int(3))},
                          {"Count", std::to_string(F.Int(4))}},
                         {YesNo("exact_name_match", false)});
  pugi::xml_document doc;
  ListDocument(r, "SummaryStatData", doc);
  const std::vector<pugi::xml_node> items = Children(kovel::FindPath(doc, "List/Summary"));
  F.BeginResults();
  F.PushTrue();
  lua_State* L = F.L();
  std::vector<int32_t> samples(items.size());
  for (size_t i = 0; i < items.size(); ++i) samples[i] = TextToInt(items[i].child("Sample").text().get());
  PushTable(L, items.size(), [&](size_t i) { F.PushText(items[i].child("DateTimeFrom").text().get()); });
  PushTable(L, items.size(), [&](size_t i) { F.PushInt(samples[i]); });
  // An interval without samples: the total 0 (a sum of nothing), no mean,
  // maximum or minimum.
  PushTable(L, items.size(), [&](size_t i) {
    F.PushNumber(samples[i] == 0 ? 0.0 : ReplyNumber(items[i].child("Total").text().get()));
  });
  for (const char* name : {"MeanValue", "MaxValue", "MinValue"}) {
    PushTable(L, items.size(), [&](size_t i) {
      if (samples[i] == 0) {
        F.PushBool(false);
      } else {
        F.PushNumber(ReplyNumber(items[i].child(name).text().get()));
      }
    });
  }
  return 7;
}

}  // namespace castra::script
