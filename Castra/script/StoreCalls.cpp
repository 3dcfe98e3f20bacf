/*
 * Turns script calls on permanent parameters, samples and statistics summaries into service
 * requests and their replies into Lua results. Each function reads its arguments into elements and
 * attributes, sends them through the TCallTarget, and then pushes true followed by the answer.
 * Simple calls that fail go through FailedCall, while searches, key lists and summaries throw from
 * ListDocument before they push anything. List answers come back as parallel tables, one per
 * column, built from one vector of nodes so that the same index means the same row in each.
 */
#include "Castra/script/StoreCalls.h"

#include <limits>
#include <string>
#include <vector>

#include "Castra/data/ConvertNumberText.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra::script {

// The closing flag is Numeric: true sends values through NumberText and gives them back as Lua
// numbers, false carries them as escaped texts.
const TSampleCommands kStatCommands{"AddStatData", "DeleteStatData", "SearchStatData", "ListKeysStatData", true};
const TSampleCommands kSeriesCommands{"AddSeriesString", "DeleteSeriesString", "SearchSeriesString",
                                      "ListKeysSeriesString", false};

namespace {

// The most items a search or a key list asks for.
constexpr const char* kMaxList = "5000";

kovel::TNameValue YesNo(const char* Attr, bool Flag) { return {Attr, Flag ? "yes" : "no"}; }

// A text of a reply as the script gets it.
std::string FromReply(const char* Text) { return TScriptCallFrame::FromReply(Text); }

// true, or false after logging.
int Done(TScriptCallFrame& F, const kovel::TSubReply& R) { return R.Ok ? F.PushTrue() : F.FailedCall(R); }

// The reply of a list or summary request, parsed; a failed call raises
// "<Shown> failed, " and its text for the frame's trap.
void ListDocument(const kovel::TSubReply& R, const char* Shown, pugi::xml_document& Doc) {
  if (!R.Ok) throw ELUASessionCtrlError(std::string(Shown) + " failed, " + R.RawErrorText);
  TScriptCallFrame::ReplyDocument(R, Doc);
}

// True when the service cut its list at maxlist.
bool Cut(const kovel::TSubReply& R) { return R.Node("BreakList") == "True"; }

// Only elements count, since a stray text or comment node between them would become an empty row.
// A null Parent has no first child in pugixml, so it gives an empty vector.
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
  // N is only a size hint to Lua; with N at 0 the script still gets an empty table, not nil.
  lua_createtable(L, static_cast<int>(N), 0);
  for (size_t i = 0; i < N; ++i) {
    Push(i);
    // The new table sits at -2 only because Push left exactly one value above it; lua_rawseti pops
    // that value again. Lua arrays start at 1, so item 0 goes to index 1.
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
}

double ReplyNumber(const char* Text) { return static_cast<double>(TextToFloat(Text)); }

// A statistics value as the services read it: the general number text.
// Anything but a number or a numeric text fails the call.
std::string NumberText(const TScriptCallFrame& F, int i) {
  // lua_isnumber also accepts a string that converts, so "12.5" passes while "abc", a boolean or
  // nil raises.
  if (!lua_isnumber(F.L(), i)) {
    throw ELUASessionCtrlError("'" + F.Text(i) + "' is not a valid floating point value");
  }
  return FloatToText(F.Number(i));
}

// The trailing result of a list that was cut.
int WithCut(TScriptCallFrame& F, int Results, bool WasCut) {
  // An uncut list adds no false, so the script finds nil in that place. A cut search returns 5
  // values instead of 4.
  if (!WasCut) return Results;
  F.PushBool(true);
  return Results + 1;
}

}  // namespace

// --- permanent parameters ---

int GetPermanentData(TScriptCallFrame& F, const char* Class, bool TakesDelete, const TCallTarget& T) {
  T.ExpectCount(F, 1, TakesDelete ? 2 : 1);
  std::vector<kovel::TNameValue> attrs = {{"allow_null", "yes"}};
  // Where delete is supported, the attribute goes out as an explicit "yes" or "no"; otherwise it
  // is left out.
  if (TakesDelete) attrs.push_back(YesNo("after_delete", T.Flag(F, 2)));
  const kovel::TNameValue key = T.Escaped("Key", F, 1);
  kovel::TSubReply r = T.Send(F, Class, "GetPermanentParam", {key}, T.Attrs(attrs));
  return r.Ok ? F.PushTrue(F.ReplyText(r, "Value")) : F.FailedCall(r);
}

int SetPermanentData(TScriptCallFrame& F, const char* Class, const TCallTarget& T) {
  T.ExpectCount(F, 2, 2);
  const std::vector<kovel::TNameValue> elements = {T.Escaped("Key", F, 1), T.Escaped("Value", F, 2)};
  return Done(F, T.Send(F, Class, "UpdatePermanentParam", elements, T.Attrs({})));
}

// The request asks for a match that is not exact, so the key may stand for more than the one
// parameter of that name.
int ClearPermanentData(TScriptCallFrame& F, const char* Class, const TCallTarget& T) {
  const kovel::TNameValue key = T.Escaped("Key", F, 1);
  return Done(F, T.Send(F, Class, "ClearPermanentParams", {key}, T.Attrs({YesNo("exact_name_match", false)})));
}

// Command alone decides the direction of the step; the new value comes back as the reply's text,
// not as a Lua number.
int StepPermanentData(TScriptCallFrame& F, const char* Class, const char* Command, const TCallTarget& T) {
  T.ExpectCount(F, 1, 1);
  const kovel::TNameValue key = T.Escaped("Key", F, 1);
  kovel::TSubReply r = T.Send(F, Class, Command, {key}, T.Attrs({}));
  return r.Ok ? F.PushTrue(F.ReplyText(r, "Value")) : F.FailedCall(r);
}

// --- samples ---

int AddSample(TScriptCallFrame& F, const char* Class, const TSampleCommands& C, const TCallTarget& T) {
  T.ExpectCount(F, 2, 3);
  std::vector<kovel::TNameValue> elements = {T.Escaped("Key", F, 1)};
  // NumberText throws on a bad number here, before anything is sent. Its output is plain number
  // text and goes unescaped, while free text needs the escaping.
  elements.push_back({"Value", C.Numeric ? NumberText(F, 2) : F.Escape(T.Text(F, 2))});
  const std::string stamp = F.Plain(3);
  // An empty stamp leaves the element out of the request instead of sending it blank.
  if (!stamp.empty()) elements.push_back({"TimeStamp", stamp});
  return Done(F, T.Send(F, Class, C.Add, elements, T.Attrs({})));
}

// Both bounds are sent even when empty, whereas SearchSamples leaves empty ones out.
int ClearSamples(TScriptCallFrame& F, const char* Class, const TSampleCommands& C, const TCallTarget& T) {
  // The second argument is the upper bound, the third the lower.
  const std::vector<kovel::TNameValue> elements = {
      T.Escaped("Key", F, 1), {"DateTimeFrom", F.Plain(3)}, {"DateTimeTo", F.Plain(2)}};
  return Done(F, T.Send(F, Class, C.Delete, elements, T.Attrs({YesNo("exact_name_match", false)})));
}

int SearchSamples(TScriptCallFrame& F, const char* Class, const TSampleCommands& C, const TCallTarget& T) {
  // Five arguments are required, and there is no upper limit: those after the seventh are not
  // read.
  T.ExpectCount(F, 5, std::numeric_limits<int>::max());
  std::vector<kovel::TNameValue> attrs = {{"maxlist", kMaxList}};
  // A row bound of -1 counts as not given.
  auto rowsAt = [&](int i) { return T.Remote ? F.Given(i) && lua_type(F.L(), i) == LUA_TNUMBER : F.Given(i); };
  // For a remote target only a real Lua number counts as a row bound, so the string "10" is passed
  // over; otherwise it is enough that the argument is given.
  const bool rows = rowsAt(6);
  if (rows && F.Int(6) != -1) attrs.push_back({"rows", std::to_string(F.Int(6))});
  // A remote target looks at the seventh argument only if the sixth counted as a row bound. rows
  // stays true for -1, so the pair -1, 20 sends rows_to 20 without rows.
  if ((rows || !T.Remote) && rowsAt(7) && F.Int(7) != -1) attrs.push_back({"rows_to", std::to_string(F.Int(7))});
  attrs.push_back({"sort_by_timestamp", F.Flag(2) ? "asc" : "desc"});
  attrs.push_back(YesNo("exact_name_match", false));
  // A from or to text with a time (a ":") bounds by the instant, one
  // without by the whole day.
  std::vector<kovel::TNameValue> elements = {T.Escaped("Key", F, 1)};
  const std::string from = F.Plain(3), to = F.Plain(4), until = F.Plain(5);
  auto timed = [](const std::string& Text) { return Text.find(':') != std::string::npos; };
  if (!from.empty()) elements.push_back({timed(from) ? "DateTimeFrom" : "DateFrom", from});
  if (!to.empty()) elements.push_back({timed(to) ? "DateTimeTo" : "DateTo", to});
  // The until text has no whole-day form: it goes out as DateTimeUntil with or without a ":".
  if (!until.empty()) elements.push_back({"DateTimeUntil", until});

  kovel::TSubReply r = T.Send(F, Class, C.Search, elements, T.Attrs(attrs));
  pugi::xml_document doc;
  ListDocument(r, C.Search, doc);
  const std::vector<pugi::xml_node> items = Children(kovel::FindPath(doc, "List/Records"));
  F.BeginResults();
  F.PushTrue();
  lua_State* L = F.L();
  // The push order is the order of the script's results: keys, values, time stamps. A child that
  // is missing reads as "" in pugixml, so each row still fills its index in every table.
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
  // The 4 counts true and the three tables; the cut flag, when there is one, must be pushed last.
  return WithCut(F, 4, Cut(r));
}

int ListSampleKeys(TScriptCallFrame& F, const char* Class, const TSampleCommands& C, const TCallTarget& T) {
  T.ExpectCount(F, 0, 1);
  const kovel::TNameValue key = T.Escaped("Key", F, 1);
  kovel::TSubReply r = T.Send(F, Class, C.Keys, {key}, T.Attrs({{"maxlist", kMaxList}}));
  pugi::xml_document doc;
  ListDocument(r, C.Keys, doc);
  const std::vector<pugi::xml_node> items = Children(kovel::FindPath(doc, "List/Records"));
  F.BeginResults();
  F.PushTrue();
  PushTable(F.L(), items.size(), [&](size_t i) { F.PushText(FromReply(items[i].text().get())); });
  return WithCut(F, 2, Cut(r));
}

// --- the summary ---

int SummaryStatData(TScriptCallFrame& F, const char* Class, const TCallTarget& T) {
  T.ExpectCount(F, 4, 4);
  const std::vector<kovel::TNameValue> elements = {T.Escaped("Key", F, 1),
                                            {"DateTimeFrom", F.Plain(2)},
                                            {"Interval", std::to_string(F.Int(3))},
                                            {"Count", std::to_string(F.Int(4))}};
  kovel::TSubReply r = T.Send(F, Class, "SummaryStatDataEx", elements, T.Attrs({YesNo("exact_name_match", false)}));
  pugi::xml_document doc;
  // The raised message names SummaryStatData, although the command sent is SummaryStatDataEx.
  ListDocument(r, "SummaryStatData", doc);
  const std::vector<pugi::xml_node> items = Children(kovel::FindPath(doc, "List/Summary"));
  F.BeginResults();
  F.PushTrue();
  lua_State* L = F.L();
  // The sample counts are read once beforehand because the total, mean, maximum and minimum
  // columns all depend on them.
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
      // false fills the place because nil would leave a hole in the array and make its length
      // unreliable. With samples 3 and 0, the mean table holds a number and then false.
      if (samples[i] == 0) {
        F.PushBool(false);
      } else {
        F.PushNumber(ReplyNumber(items[i].child(name).text().get()));
      }
    });
  }
  // True and six tables: interval starts, sample counts, totals, means, maxima and minima.
  return 7;
}

}  // namespace castra::script
