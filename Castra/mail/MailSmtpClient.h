// Sends one finished mail text to an SMTP server through libcurl: EHLO,
// MAIL FROM, one RCPT per address, DATA, QUIT; no authentication. One
// connection per mail.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace castra::mail {

// A failed exchange; the text is libcurl's account of it (a refused
// connection, a time-out, the server's refusal of a command).
class EMailSmtpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TMailSmtpSettings {
  std::string Host;
  int Port = 25;
  int ConnectTimeoutMs = 30000;
  // The whole exchange: connection, commands and the mail text.
  int ExchangeTimeoutMs = 300000;
  // An exchange slower than this many bytes per second for LowSpeedSeconds
  // is given up.
  long LowSpeedBytes = 1024;
  long LowSpeedSeconds = 60;
};

// Sends Text (CR LF lines, without the terminating ".") from MailFrom to
// every address of Recipients. Raises EMailSmtpError.
void SmtpSendMail(const TMailSmtpSettings& Settings, const std::string& MailFrom,
                  const std::vector<std::string>& Recipients, const std::string& Text);

}  // namespace castra::mail
