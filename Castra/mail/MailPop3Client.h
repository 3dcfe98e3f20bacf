// A small POP3 client (RFC 1939) over the project's sockets: USER and
// PASS, STAT, TOP n 0, RETR, DELE and QUIT, one session at a time.
//
// Reads are bounded every way: each wait by the I/O limit, the whole
// session by a deadline that grows with the bytes moved, each line by a
// length cap and each mail by a size cap. A mail's buffer grows as its
// lines arrive; a size the server announces is never used to allocate.
// A session that broke (time-out, cap, lost connection) is closed without
// QUIT, so the mailbox keeps every mail it had marked deleted; deletions
// take effect only when a session ends with QUIT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "kovel/KOVELSocket.h"
#include "kovel/Lines.h"

namespace castra::mail {

// A failed session: connection, time-out, cap, or a server's refusal of
// the login. Texts never hold the password.
class EMailPop3Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TMailPop3Settings {
  std::string Host;
  int Port = 110;
  std::string UserName;
  std::string Password;
  int ConnectTimeoutMs = 30000;
  int IoTimeoutMs = 30000;                      // each single wait for the server
  int SessionGraceMs = 60000;                   // the session's deadline: this ...
  std::int64_t MinBytesPerSecond = 16 * 1024;   // ... plus the time its bytes take at this rate
  std::size_t MaxLineBytes = 64 * 1024;         // one line, its CR LF included
  std::size_t MaxMailBytes = 25 * 1024 * 1024;  // one mail as it is read
};

class TMailPop3Client {
 public:
  explicit TMailPop3Client(TMailPop3Settings Settings);
  // Ends an open session with QUIT (or closes a broken one).
  ~TMailPop3Client();
  TMailPop3Client(const TMailPop3Client&) = delete;
  TMailPop3Client& operator=(const TMailPop3Client&) = delete;

  // Connects and logs in. Raises EMailPop3Error.
  void Connect();
  bool Connected() const { return FSocket.IsOpen(); }

  // The number of mails in the mailbox (STAT).
  int MessageCount();
  // The header lines of mail Number (TOP n 0) or its whole text (RETR),
  // line by line as the mail holds them. False when the server refuses;
  // a broken session raises.
  bool RetrieveHeader(int Number, kovel::Lines& Lines);
  bool RetrieveRaw(int Number, kovel::Lines& Lines);
  // Marks mail Number deleted; false when the server refuses.
  bool Delete(int Number);
  // Ends the session with QUIT, which commits the deletions, and closes
  // the connection. A broken session is only closed.
  void Disconnect();

 private:
  // Sends one command line; Shown is what an error may name of it.
  void Send(const std::string& Command, const std::string& Shown);
  // Reads one line without its CR LF. Raises on time-out, close or cap.
  std::string ReadLine();
  // Reads a status line; true for "+OK". Reply gets the line.
  bool ReadStatus(std::string& Reply);
  // A command and its status; raises with the server's text on "-ERR".
  std::string Command(const std::string& Line, const std::string& Shown);
  // Reads a multi-line answer up to its "." line, dot-unstuffed.
  void ReadMultiLine(kovel::Lines& Lines);
  bool Retrieve(const std::string& Line, kovel::Lines& Lines);
  [[noreturn]] void Broken(const std::string& Text);

  TMailPop3Settings FSettings;
  kovel::TKOVELSocket FSocket;
};

}  // namespace castra::mail
