// The text of a mail the MAIL service sends: plain text in ISO-2022-JP
// with the header words of RFC 2047, written whole by the service itself
// (the SMTP client only carries it).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Castra/mail/MailAddressList.h"
#include "kovel/Lines.h"

namespace castra::mail {

// What goes into one mail; texts are UTF-8. Bcc is not here: blind
// copies go into the envelope only.
struct TMailOutgoing {
  std::string From;
  std::vector<TMailAddress> To;
  std::vector<TMailAddress> Cc;
  std::string Subject;
  int Priority = 3;   // 1 highest .. 5 lowest; X-Priority is written unless 3
  kovel::Lines Body;  // one text line each; a line holding line breaks is several
};

// A header value as it goes on the wire: converted to CP932, each run of
// Japanese text written as encoded words of at most 75 characters.
std::string MailWireHeaderValue(const std::string& Utf8);

// The whole mail: header lines (From, To, Cc, Subject, Date, Message-ID,
// MIME-Version, Content-Type text/plain; charset=ISO-2022-JP,
// Content-Transfer-Encoding 7bit, X-Priority), a blank line and the body
// in JIS, every line ending in CR LF. HostName goes into the Message-ID.
std::string ComposeMailText(const TMailOutgoing& Mail, std::chrono::system_clock::time_point Now,
                            const std::string& HostName);

// An RFC 5322 date in local time ("Tue, 01 Jul 2025 09:30:00 +0900").
std::string MailDateText(std::chrono::system_clock::time_point When);

}  // namespace castra::mail
