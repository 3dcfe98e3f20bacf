// TCSVIFClient: one exchange with a CSV packet server. The constructor
// connects (five attempts, 1000 ms apart) or raises ECSVIFClientError
// "could not open socket(client)"; SendAndReceive sends one packet and
// reads the reply packet, returning a result code and never raising. A
// client is made for one exchange and used by one thread.
//
// The reply is read under the same caps as the server's requests: a reply
// line announced longer than MaxLineBytes is not read (CSVIFC_MSG_RECV_ERROR),
// and its bytes are held only as they arrive.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Castra/csvclient/CsvPacket.h"
#include "kovel/KOVELSocket.h"

namespace castra::csvif {

inline constexpr int CSVIFC_SUCCESS = 0;
inline constexpr int CSVIFC_FAIL = -1;
inline constexpr int CSVIFC_SOCKET_NOT_READY = -2;
inline constexpr int CSVIFC_STREAM_SOCKET_ERROR = -3;
inline constexpr int CSVIFC_MSG_SEND_ERROR = -4;
inline constexpr int CSVIFC_MSG_RECV_ERROR = -5;

inline constexpr int SocketConnectTimeOut = 10000;
inline constexpr int SocketReadTimeOut = 60000;
inline constexpr int SocketDBActionTimeOut = 60000;

// The client's one failure: the server could not be reached. The client
// is used by the server and by programs without it, so it raises a type of
// its own; a handler answers it as any other failure.
class ECSVIFClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The client's waits; the product's unless a test shortens them.
struct TCsvClientTimings {
  int ConnectTimeoutMs = SocketConnectTimeOut;
  int ConnectAttempts = 5;
  int RetryPauseMs = 1000;
  int ReplyWaitMs = SocketReadTimeOut;  // for the reply's first bytes
  int IOTimeoutMs = 10000;               // each single read or write
  std::uint32_t MaxLineBytes = kMaxLineBytes;
};

class TCSVIFClient {
 public:
  TCSVIFClient(const std::string& HostName, int Port, TCsvClientTimings Timings = {});

  // One packet out, one in. The lines are the bytes on the wire (CP932).
  int SendAndReceive(const std::string& Signature, const std::string& Version,
                     const std::string& PacketType, const std::string& TitleLine,
                     const std::string& DataLine, std::string& ReplyPacketType,
                     std::string& ReplyTitleLine, std::string& ReplyDataLine);

 private:
  TCsvClientTimings FTimings;
  kovel::TKOVELSocket FSocket;
};

}  // namespace castra::csvif
