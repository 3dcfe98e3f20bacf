#include "Castra/mail/MailOutgoing.h"

#include <time.h>

#include <atomic>
#include <cstdio>

#include "Castra/mail/MailJConvert.h"
#include "kovel/Identifiers.h"
#include "platform/text/Cp932.h"

namespace castra::mail {

namespace {

constexpr const char* kCrLf = "\r\n";
// A header line is folded before an address list entry would take it past
// this many characters.
constexpr std::size_t kFoldAt = 76;

void AddHeader(std::string& Out, const char* Name, const std::string& Value) {
  Out += Name;
  Out += ": ";
  Out += Value;
  Out += kCrLf;
}

// An address list header: the entries' encoded forms joined by ", ", the
// line folded between entries when it grows long.
std::string AddressListValue(const std::vector<TMailAddress>& List, std::size_t NameLength) {
  std::string out;
  std::size_t column = NameLength + 2;
  for (std::size_t i = 0; i < List.size(); ++i) {
    const std::string entry = MailWireHeaderValue(List[i].Entry);
    if (i > 0) {
      const std::size_t firstLine = entry.find("\r\n");
      const std::size_t width = firstLine == std::string::npos ? entry.size() : firstLine;
      if (column + 2 + width > kFoldAt) {
        out += ",\r\n ";
        column = 1;
      } else {
        out += ", ";
        column += 2;
      }
    }
    out += entry;
    const std::size_t lastBreak = entry.rfind("\r\n");
    column = lastBreak == std::string::npos ? column + entry.size() : entry.size() - lastBreak - 2;
  }
  return out;
}

// The Message-ID's right side: the host name, with anything a domain
// cannot hold left out.
std::string IdDomain(const std::string& HostName) {
  std::string out;
  for (char c : HostName) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.')
      out += c;
  }
  return out.empty() ? "localhost" : out;
}

std::string NewMessageID(const std::string& HostName) {
  static std::atomic<unsigned> sequence{0};
  return "<" + kovel::XmtNewUIDStr("") + "." + std::to_string(++sequence) + "@" +
         IdDomain(HostName) + ">";
}

// The lines of a body line: a text holding CR, LF or CR LF is several.
void SplitLines(const std::string& Text, kovel::Lines& Out) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '\r' && Text[i] != '\n') continue;
    Out.push_back(Text.substr(from, i - from));
    if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    from = i + 1;
  }
  Out.push_back(Text.substr(from));
}

}  // namespace

std::string MailWireHeaderValue(const std::string& Utf8) {
  return CreateWireHeaderString(platform::Utf8ToCp932(Utf8));
}

std::string MailDateText(std::chrono::system_clock::time_point When) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = std::chrono::system_clock::to_time_t(When);
  struct tm lt {};
  localtime_r(&t, &lt);
  long offset = lt.tm_gmtoff / 60;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[lt.tm_wday],
                lt.tm_mday, kMonths[lt.tm_mon], lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec,
                sign, offset / 60, offset % 60);
  return buf;
}

std::string ComposeMailText(const TMailOutgoing& Mail, std::chrono::system_clock::time_point Now,
                            const std::string& HostName) {
  std::string out;
  AddHeader(out, "From", MailWireHeaderValue(Mail.From));
  if (!Mail.To.empty()) AddHeader(out, "To", AddressListValue(Mail.To, 2));
  if (!Mail.Cc.empty()) AddHeader(out, "Cc", AddressListValue(Mail.Cc, 2));
  AddHeader(out, "Subject", MailWireHeaderValue(Mail.Subject));
  AddHeader(out, "Date", MailDateText(Now));
  AddHeader(out, "Message-ID", NewMessageID(HostName));
  AddHeader(out, "MIME-Version", "1.0");
  AddHeader(out, "Content-Type", "text/plain; charset=ISO-2022-JP");
  AddHeader(out, "Content-Transfer-Encoding", "7bit");
  if (Mail.Priority != 3) AddHeader(out, "X-Priority", std::to_string(Mail.Priority));
  out += kCrLf;
  kovel::Lines lines;
  for (const std::string& line : Mail.Body) SplitLines(line, lines);
  for (const std::string& line : lines) {
    // The server's text is known to be CP932 here, so it goes to JIS as
    // Shift_JIS, whatever a guess at its code would say.
    out += sjis2jis83(platform::Utf8ToCp932(line));
    out += kCrLf;
  }
  return out;
}

}  // namespace castra::mail
