// How the COUNTER stores read the texts of a request and write the texts
// of a reply: the protocol's element-text escaping, whole numbers, decimal
// numbers in the "%g" form, and dates and times without a time zone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Castra/core/RequestView.h"
#include "Castra/data/StoreQuery.h"
#include "kovel/Calendar.h"

namespace castra {

// The protocol's element-text escaping ("@#38;" for "&", ...): keys and
// values arrive escaped and are stored plain; texts sent back are escaped
// again (and then escaped for XML by the reply's writer).
std::string StoreDecode(std::string_view Text);
std::string StoreEncode(std::string_view Text);

// Request/<Element> decoded: a name (Key, Channel) or a text value (Value,
// String), refused (EJobAbort::Refused, "<Element> is too long ...") when
// the store's column, by Rules, cannot hold it.
std::string StoreKey(const TRequestView& Request, const char* Element, const TStoreRules& Rules);
std::string StoreText(const TRequestView& Request, const char* Element, const TStoreRules& Rules);

// A decimal 32-bit integer, blanks around it allowed; anything else raises
// ERequestValue "'<text>' is not a valid integer value".
std::int32_t ReadInt32(std::string_view Text);
// True and Value when Text reads as ReadInt32 reads it.
bool TryReadInt32(std::string_view Text, std::int32_t& Value);
// A finite decimal number ("12", "-0.5", "1e3"), blanks around it allowed;
// anything else raises ERequestValue "'<text>' is not a valid floating
// point value".
double ReadFloat(std::string_view Text);
// At most 15 significant digits, trailing zeros and an unneeded point
// dropped, the exponent form for very small and very large magnitudes
// ("2.33333333333333", "7", "1e-06").
std::string FormatFloat(double Value);

// The attribute maxlist of the Command: 50 when missing or empty.
std::int64_t ReadMaxList(const TRequestView& Request);

// "yyyy/mm/dd", optionally with " hh:nn" or " hh:nn:ss"; a date alone is
// midnight. Raises kovel::EConvertError "'<text>' is not a valid date and
// time".
kovel::TCalendar ReadStoreTime(std::string_view Text);
// The same day at midnight.
kovel::TCalendar DateOf(const kovel::TCalendar& Time);
// Time moved by Seconds (fractions kept). Raises ERequestValue "date and
// time out of range" when the result leaves the years 1 to 9999.
kovel::TCalendar AddSeconds(const kovel::TCalendar& Time, std::int64_t Seconds);
// "yyyy/mm/dd hh:nn:ss" (fractions of a second are not shown).
std::string FormatStoreTime(const kovel::TCalendar& Time);

}  // namespace castra
