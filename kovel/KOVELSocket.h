// A connected TCP socket with the timed reads and writes of the transport.
//
// Every wait is bounded: WaitReadable waits for data to arrive, and each
// single read or write gives up when it makes no progress within the
// I/O limit. Writes never raise SIGPIPE. The socket is closed when the
// object goes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kovel {

class TKOVELSocket {
 public:
  TKOVELSocket() = default;
  explicit TKOVELSocket(int fd) : fd_(fd) {}
  ~TKOVELSocket() { Close(); }
  TKOVELSocket(TKOVELSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  TKOVELSocket& operator=(TKOVELSocket&& o) noexcept;
  TKOVELSocket(const TKOVELSocket&) = delete;
  TKOVELSocket& operator=(const TKOVELSocket&) = delete;

  // Connects to an IPv4 host (name or dotted address) within timeoutMs.
  // Returns a closed socket when the name does not resolve or no address
  // accepts the connection.
  static TKOVELSocket Connect(const std::string& host, int port, int timeoutMs);

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Close();
  // Gives up the descriptor without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // The I/O limit, in milliseconds, for each single read or write.
  void SetIOTimeout(int ms) { ioTimeoutMs_ = ms; }

  // Waits up to ms for data (or the peer's close) to arrive.
  bool WaitReadable(int ms) const;

  // Reads a control line: the text before its zero byte. Bytes are taken
  // up to and including the zero byte and never beyond it, at most maxLen
  // in all. A line cut short by maxLen, the peer's close or the I/O limit
  // is returned as far as it came. False when nothing at all came.
  bool ReadLine(std::size_t maxLen, std::string& line);
  // Reads exactly n bytes into p; false when the peer closes or the I/O
  // limit passes first.
  bool ReadExact(char* p, std::size_t n);
  bool ReadExact(std::string& out, std::size_t n);
  // Writes all of data; false on error or when the I/O limit passes.
  bool WriteAll(std::string_view data);
  // Sends text followed by one zero byte, in one write.
  bool SendLine(std::string_view text);

  // The peer's address as dotted text ("" when unknown).
  std::string PeerAddress() const;

 private:
  bool WaitFor(short events, int ms) const;

  int fd_ = -1;
  int ioTimeoutMs_ = 10000;
};

}  // namespace kovel
