// Text sent to raw TCP and UDP peers for the SCRIPT send commands.
//
// TMySocketStreamClient is one blocking TCP connection: opened with up to
// five attempts one second apart, written in one go, read (SendAndReceive)
// until a delimiter. Every wait is bounded: each read and write by 10 s,
// the whole answer by a deadline and a cap on what it may buffer. A kill
// of the script run on the calling thread ends a wait early.
//
// Encodings of the text: "sjis" (CP932 bytes), "utf8", "ucs2" (ASCII with
// "\uXXXX" for everything else). Every character goes as itself: a text
// that "sjis" cannot carry (a character CP932 lacks, U+00A5 "¥" and the
// other look-alikes among them) is refused with its code before anything
// is sent, never sent with '?' in its place.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "kovel/KOVELSocket.h"

namespace castra::script {

class EMySocketStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text the encoding cannot carry: "Data holds a character that
// Shift_JIS lacks (U+20AC)".
class EPeerTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Result codes of the client's operations.
enum TSendResult : int {
  kSendDone = 0,
  kSendReadFailed = -1,    // a read returned nothing (time-out, close, kill)
  kSendNotOpen = -2,
  kSendNoStream = -3,
  kSendWriteFailed = -4,
  kSendNoAnswer = -5,      // nothing within 10000 ms
  kSendBadEncoding = -6,
  kSendNoDelimiter = -7,   // SendAndReceive without CR or LF
  kSendAnswerTooLong = -8, // more than MaxAnswerBytes without the delimiter
  kSendDeadline = -9,      // the whole answer took longer than AnswerDeadline
};

// Text (UTF-8) as the bytes of Encoding; false for an unknown encoding.
// Raises EPeerTextError for a text "sjis" cannot carry, and "USC-4 not
// supported (U+1F600)" (ucs2) for a character beyond U+FFFF.
bool EncodePeerText(const std::string& Text, const std::string& Encoding, std::string& Bytes);
// Bytes of Encoding back as text (UTF-8): "sjis" read as CP932, as it
// always was (0x5C is "\"); in "utf8" and "ucs2" every character kept and
// bytes that are no character as '?'.
std::string DecodePeerText(const std::string& Bytes, const std::string& Encoding);

class TMySocketStreamClient {
 public:
  static constexpr int kOpenAttempts = 5;
  static constexpr int kOpenPauseMs = 1000;
  static constexpr int kConnectTimeoutMs = 3000;
  static constexpr int kIOTimeoutMs = 10000;
  static constexpr size_t kPieceBytes = 2000;

  // Raises EMySocketStreamError "could not open socket(client)".
  TMySocketStreamClient(int PortNo, const std::string& HostName);

  // Sends Data (optionally with CR, LF and a leading 4-byte big-endian
  // length), then waits WaitMs before returning. A result code.
  int SendTCPData(const std::string& Data, const std::string& Encoding, bool CR, bool LF,
                  bool LeadingLen, int WaitMs);
  // Sends Data with CR and/or LF and reads the answer up to that same
  // sequence; Answer is the text before it. A result code.
  int SendAndReceive(const std::string& Data, const std::string& Encoding, std::string& Answer,
                     bool CR, bool LF);

  // Bounds of one answer.
  size_t MaxAnswerBytes = 1 << 20;
  std::chrono::milliseconds AnswerDeadline{60000};

 private:
  kovel::TKOVELSocket ClientSock;
};

// Sends Data as one UDP datagram to Host:Port. Raises std::runtime_error
// with the reason when the host does not resolve or the send fails.
void SendUDPDatagram(const std::string& Host, int Port, const std::string& Bytes);

// The hosts the send commands may reach: a list of names or addresses
// separated by commas or blanks, "*" for any. Compared with the request's
// Host as given, without regard to ASCII case.
class TPeerHostList {
 public:
  explicit TPeerHostList(const std::string& Setting = "*");
  bool Allows(const std::string& Host) const;
  bool Any() const { return FAny; }

 private:
  bool FAny = false;
  std::vector<std::string> FHosts;
};

}  // namespace castra::script
