// The event log sender: every log line of a program goes out as one UDP
// datagram to a log receiver; nothing is written locally.
//
// A datagram is one line of CP932 text, no line end, at most 2000 bytes,
// seven fields joined by ":":
//   yyyy/mm/dd hh.nn.ss : message number : host : module : level : action : text
// The time stamp holds no ":", so a receiver splits at the first six colons
// and takes the rest, colons and all, as the text. A text of 200 bytes or
// more (counted in CP932) is cut to its first 197 bytes and "...".
//
// Log lines travel in clear: callers never pass passwords, keys or other
// secrets in a text or module name.
#pragma once

#include <netinet/in.h>

#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kovel {

// Raised by every failure of TAppEventMsg.
class EAppEventMsg : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One sender per program, shared by all its threads. The calling order is
// construction, StartupWinSock, EnableSender, any number of LogMsg, then
// DisableSender and FinishWinSock. LogMsg may run on many threads at once.
class TAppEventMsg {
 public:
  // Stores the receiver's port and IPv4 address (dotted, never resolved).
  TAppEventMsg(int PortNumber, std::string TargetHost);
  ~TAppEventMsg();
  TAppEventMsg(const TAppEventMsg&) = delete;
  TAppEventMsg& operator=(const TAppEventMsg&) = delete;

  // Nothing to start on this platform; kept for the calling order.
  void StartupWinSock();
  // Creates the UDP socket and the receiver's address. Raises "Create
  // Socket failed. stat = N", "SetSockOpt call failed. stat = N", or
  // "Invalid target address. " + address for an address that is not dotted
  // IPv4.
  void EnableSender();
  // Builds and sends one event datagram. Raises "GetHostName failed. stat =
  // N" or "SendTo failed. stat = N" (also when the sender is not enabled).
  void LogMsg(std::string_view MessageText, std::string_view ModuleName, int Level, int Action);
  // Closes the socket; raises "CloseSocket call failed. stat = N".
  void DisableSender();
  // Nothing to end on this platform; kept for the calling order.
  void FinishWinSock();
  // This host's name, asked for afresh; raises "GetHostName failed. stat = N".
  std::string GetLocalHostName();

 private:
  int ErrorStat = 0;
  int EventMsgSock = -1;
  sockaddr_in ServerAddr{};
  int SndPortNumber;
  std::string SndTargetAddress;
  // LogMsg sends under a shared hold; enabling and disabling take it whole,
  // so the socket is never closed under a send.
  std::shared_mutex sockLock_;
};

}  // namespace kovel
