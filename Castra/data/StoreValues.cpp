#include "Castra/data/StoreValues.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "kovel/Calendar.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"

namespace castra {

std::string StoreDecode(std::string_view Text) { return kovel::XmtReplaceXMLText(Text, false); }

std::string StoreEncode(std::string_view Text) { return kovel::XmtReplaceXMLText(Text, true); }

std::string StoreKey(const TRequestView& Request, const char* Element, const TStoreRules& Rules) {
  std::string key = StoreDecode(Request.Raw(Element));
  CheckColumnWidth(Element, key, Rules.KeyWidth);
  return key;
}

std::string StoreText(const TRequestView& Request, const char* Element, const TStoreRules& Rules) {
  std::string text = StoreDecode(Request.Raw(Element));
  CheckColumnWidth(Element, text, Rules.TextWidth);
  return text;
}

std::int32_t ReadInt32(std::string_view Text) {
  // Out of range or not a number: one text, the one replies carry.
  return kovel::ReadInt32Or<ERequestValue>(Text, kovel::TIntGrammar::Trimmed);
}

bool TryReadInt32(std::string_view Text, std::int32_t& Value) {
  return kovel::TryReadInt32(Text, kovel::TIntGrammar::Trimmed, Value);
}

double ReadFloat(std::string_view Text) {
  std::string t = kovel::XmtTrim(Text);
  std::string_view digits = t;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // No "inf" or "nan": the store keeps measured values, and the database
  // refuses them anyway.
  if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() ||
      !std::isfinite(v)) {
    throw ERequestValue("'" + std::string(Text) + "' is not a valid floating point value");
  }
  return v;
}

std::string FormatFloat(double Value) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", Value);
  return buf;
}

std::int64_t ReadMaxList(const TRequestView& Request) {
  std::string text = Request.Attr("maxlist");
  if (kovel::XmtTrim(text).empty()) return 50;
  return ReadInt32(text);
}

kovel::TCalendar ReadStoreTime(std::string_view Text) {
  // The protocol's reader checks the form and the ranges and gives the
  // error text; the fields are then taken as written, with no time zone
  // between (a local time that a clock change skips stays as written).
  kovel::XmtStrToDateTime(Text);
  kovel::TCalendar t;
  std::string s(Text);
  int n = std::sscanf(s.c_str(), "%d/%d/%d %d:%d:%d", &t.Year, &t.Month, &t.Day, &t.Hour, &t.Minute,
                      &t.Second);
  if (n < 3) throw kovel::EConvertError("'" + s + "' is not a valid date and time");
  return t;
}

kovel::TCalendar DateOf(const kovel::TCalendar& Time) {
  kovel::TCalendar t;
  t.Year = Time.Year;
  t.Month = Time.Month;
  t.Day = Time.Day;
  return t;
}

kovel::TCalendar AddSeconds(const kovel::TCalendar& Time, std::int64_t Seconds) {
  using namespace std::chrono;
  // Ten thousand years in seconds and then some: anything larger leaves
  // the range below whatever the start.
  constexpr std::int64_t kSpan = 400LL * 1000 * 1000 * 1000;
  if (Seconds > kSpan || Seconds < -kSpan) throw ERequestValue("date and time out of range");
  sys_days day{year_month_day{year{Time.Year}, month{static_cast<unsigned>(Time.Month)},
                              std::chrono::day{static_cast<unsigned>(Time.Day)}}};
  sys_seconds at = day + hours{Time.Hour} + minutes{Time.Minute} + seconds{Time.Second} + seconds{Seconds};
  sys_days d = floor<days>(at);
  year_month_day ymd{d};
  hh_mm_ss<seconds> hms{at - d};
  kovel::TCalendar r;
  r.Year = static_cast<int>(ymd.year());
  if (r.Year < 1 || r.Year > 9999) throw ERequestValue("date and time out of range");
  r.Month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  r.Day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  r.Hour = static_cast<int>(hms.hours().count());
  r.Minute = static_cast<int>(hms.minutes().count());
  r.Second = static_cast<int>(hms.seconds().count());
  r.Millisecond = Time.Millisecond;
  return r;
}

std::string FormatStoreTime(const kovel::TCalendar& Time) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", Time.Year, Time.Month, Time.Day,
                Time.Hour, Time.Minute, Time.Second);
  return buf;
}

}  // namespace castra
