/*
 * Converts session times to and from text through the kovel library and measures gaps without
 * sign, dropping fractions, so 59.9 seconds count as 59.
 */
#include "Castra/session/SessionDates.h"

#include <ctime>

#include "Castra/session/DecimalText.h"
#include "kovel/KovelTools.h"

namespace castra {

TSessionTime StrToSessionTime(std::string_view Text) { return kovel::XmtStrToDateTime(Text); }

std::string SessionTimeToStr(TSessionTime T) { return kovel::XmtDateTimeToStr(T); }

long long SecondsBetween(TSessionTime A, TSessionTime B) {
  auto d = A > B ? A - B : B - A;
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace castra
