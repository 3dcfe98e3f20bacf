/*
 * Runs a POP3 session over one socket: Connect opens it and logs in, the mail methods exchange one
 * command at a time, and Disconnect ends it with QUIT. Commands leave through Send and answers
 * come in through ReadLine byte by byte, so the time, line and mail limits act while data is still
 * arriving. A command refused after login leaves the session usable, whereas a time-out, a lost
 * connection or an exceeded cap goes through Broken, which closes the socket before it raises. An
 * open socket is therefore the one mark of a live session.
 */
#include "Castra/mail/MailPop3Client.h"

#include <utility>

namespace castra::mail {

namespace {

// A server's line as an error may show it: printable ASCII, not too long.
std::string Shown(const std::string& Line) {
  std::string out;
  for (char c : Line) {
    // Tested before a character is added, so a line of exactly 200 characters is shown whole and
    // only a longer one gets the dots.
    if (out.size() >= 200) {
      out += "...";
      break;
    }
    out += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return out;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

TMailPop3Client::TMailPop3Client(TMailPop3Settings Settings) : FSettings(std::move(Settings)) {}

TMailPop3Client::~TMailPop3Client() {
  // An exception leaving a destructor would end the program, so whatever Disconnect lets through
  // is dropped.
  try {
    Disconnect();
  } catch (...) {
  }
}

void TMailPop3Client::Broken(const std::string& Text) {
  // Closed before the throw, so a later Disconnect, the destructor's included, finds nothing open
  // and sends no QUIT.
  FSocket.Close();
  throw EMailPop3Error(Text);
}

void TMailPop3Client::Connect() {
  Disconnect();
  const std::string where = FSettings.Host + ":" + std::to_string(FSettings.Port);
  // A line break in either would end the USER or PASS line early and send the rest as another
  // command.
  if (HasLineBreak(FSettings.UserName) || HasLineBreak(FSettings.Password))
    throw EMailPop3Error("POP3: the user name or password holds a line break");
  FSocket =
      kovel::TKOVELSocket::Connect(FSettings.Host, FSettings.Port, FSettings.ConnectTimeoutMs);
  if (!FSocket.IsOpen()) throw EMailPop3Error("POP3: could not connect to " + where);
  FSocket.SetIOTimeout(FSettings.IoTimeoutMs);
  FSocket.SetExchangeLimit(FSettings.SessionGraceMs, FSettings.MinBytesPerSecond);
  std::string reply;
  if (!ReadStatus(reply)) Broken("POP3: " + Shown(reply));
  try {
    Command("USER " + FSettings.UserName, "USER");
    Command("PASS " + FSettings.Password, "PASS");
  } catch (const EMailPop3Error&) {
    // After a refusal the socket is still open and gets its QUIT; after a broken exchange this
    // does nothing.
    Disconnect();
    throw;
  }
}

void TMailPop3Client::Send(const std::string& Line, const std::string& Shown) {
  if (!FSocket.IsOpen()) throw EMailPop3Error("POP3: not connected");
  if (!FSocket.WriteAll(Line + "\r\n")) Broken("POP3: connection lost (" + Shown + ")");
}

std::string TMailPop3Client::ReadLine() {
  std::string line;
  for (;;) {
    if (!FSocket.WaitReadable(FSettings.IoTimeoutMs)) {
      Broken(FSocket.ExchangeExpired() ? "POP3: the session took too long"
                                       : "POP3: read timed out");
    }
    char c;
    if (!FSocket.ReadExact(&c, 1)) Broken("POP3: connection closed by the server");
    if (c == '\n') break;
    // With the default cap of 65536, line can grow to 65535 bytes, a CR included, and the LF is
    // the last one allowed.
    if (line.size() + 2 > FSettings.MaxLineBytes) {  // this byte and the LF would not fit
      Broken("POP3: a line is longer than " + std::to_string(FSettings.MaxLineBytes) + " bytes");
    }
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool TMailPop3Client::ReadStatus(std::string& Reply) {
  Reply = ReadLine();
  return Reply.compare(0, 3, "+OK") == 0;
}

std::string TMailPop3Client::Command(const std::string& Line, const std::string& What) {
  Send(Line, What);
  std::string reply;
  if (!ReadStatus(reply)) throw EMailPop3Error("POP3 " + What + " failed: " + Shown(reply));
  return reply;
}

void TMailPop3Client::ReadMultiLine(kovel::Lines& Lines) {
  std::size_t total = 0;
  for (;;) {
    std::string line = ReadLine();
    // The end is tested before the dot is taken off: a text line "." arrives as ".." and would
    // otherwise pass for the end.
    if (line == ".") return;
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    // Counts the two bytes ReadLine took off, so a flood of empty lines reaches the cap too.
    total += line.size() + 2;
    if (total > FSettings.MaxMailBytes) {
      Lines.clear();
      Broken("POP3: a mail is larger than " + std::to_string(FSettings.MaxMailBytes) + " bytes");
    }
    Lines.push_back(std::move(line));
  }
}

int TMailPop3Client::MessageCount() {
  const std::string reply = Command("STAT", "STAT");
  // "+OK count size"
  std::size_t at = 3;
  while (at < reply.size() && reply[at] == ' ') ++at;
  long long count = 0;
  // Tells "+OK 0", an empty mailbox, from a reply that holds no number.
  bool digits = false;
  for (; at < reply.size() && reply[at] >= '0' && reply[at] <= '9'; ++at) {
    digits = true;
    count = count * 10 + (reply[at] - '0');
    if (count > 100000000) break;
  }
  if (!digits || count > 100000000) throw EMailPop3Error("POP3 STAT failed: " + Shown(reply));
  return static_cast<int>(count);
}

bool TMailPop3Client::Retrieve(const std::string& Line, kovel::Lines& Lines) {
  Lines.clear();
  Send(Line, Line);
  std::string reply;
  // A refusal is a single status line; reading on for the "." line would wait until the time-out.
  if (!ReadStatus(reply)) return false;
  ReadMultiLine(Lines);
  return true;
}

bool TMailPop3Client::RetrieveHeader(int Number, kovel::Lines& Lines) {
  return Retrieve("TOP " + std::to_string(Number) + " 0", Lines);
}

bool TMailPop3Client::RetrieveRaw(int Number, kovel::Lines& Lines) {
  return Retrieve("RETR " + std::to_string(Number), Lines);
}

bool TMailPop3Client::Delete(int Number) {
  Send("DELE " + std::to_string(Number), "DELE");
  std::string reply;
  return ReadStatus(reply);
}

void TMailPop3Client::Disconnect() {
  if (!FSocket.IsOpen()) return;
  try {
    Send("QUIT", "QUIT");
    std::string reply;
    ReadStatus(reply);
  } catch (const EMailPop3Error&) {
  }
  FSocket.Close();
}

}  // namespace castra::mail
