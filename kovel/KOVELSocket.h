// A connected TCP socket with the timed reads and writes of the transport.
//
// Every wait is bounded: WaitReadable waits for data to arrive, and each
// single read or write gives up when it makes no progress within the
// I/O limit. An exchange may also carry a deadline with a minimum rate
// (SetExchangeLimit): every wait then ends at the deadline as well, so a
// peer that trickles bytes cannot hold the connection for ever. Writes
// never raise SIGPIPE. The socket is closed when the object goes.
//
// The socket is used in blocking mode with the kernel's send and receive
// time-outs, so a read or write that can go ahead costs one system call.
// Reads go through a small buffer: a control line is found in it, and the
// bytes that follow its zero byte stay there for the next read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kovel {

class TKOVELSocket {
 public:
  TKOVELSocket() = default;
  // Takes a connected socket. One that is not known to be in blocking mode
  // is put in it at its first read or write.
  explicit TKOVELSocket(int fd, bool blocking = false) : fd_(fd), blocking_(blocking) {}
  ~TKOVELSocket() { Close(); }
  TKOVELSocket(TKOVELSocket&& o) noexcept;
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
  // The kernel's receive and send time-outs the socket already has (an
  // accepted socket takes them from the listening one), in milliseconds;
  // they are then not set again while they suit the waits.
  void AssumeKernelTimeouts(int receiveMs, int sendMs) {
    rcvTimeoutMs_ = receiveMs;
    sndTimeoutMs_ = sendMs;
  }

  // A limit on the whole exchange from now on: it may last graceMs plus
  // the time its bytes (both ways) take at minBytesPerSecond; every wait
  // ends once that time is up, and so does every later operation. 0 for
  // either value lifts that part of the limit (both 0: no limit).
  void SetExchangeLimit(int graceMs, std::int64_t minBytesPerSecond);
  // Between these two the exchange's clock stands still: time the owner
  // spends on its own work (not waiting for the peer) does not count.
  void PauseExchange();
  void ResumeExchange();
  // True once the exchange limit has ended an operation.
  bool ExchangeExpired() const { return expired_; }
  // The bytes read and written so far.
  std::uint64_t BytesMoved() const { return moved_; }

  // Waits up to ms for data (or the peer's close) to arrive.
  bool WaitReadable(int ms);

  // Reads a control line: the text before its zero byte, at most maxLen
  // bytes in all with the zero byte. Bytes after the zero byte are kept for
  // the next read. A line cut short by maxLen, the peer's close or the I/O
  // limit is returned as far as it came. False when nothing at all came.
  bool ReadLine(std::size_t maxLen, std::string& line);
  // Reads exactly n bytes into p; false when the peer closes or the I/O
  // limit passes first.
  bool ReadExact(char* p, std::size_t n);
  // Reads exactly n bytes into out, which grows as the bytes arrive (never
  // ahead of them by more than it holds already, and not at all before the
  // first byte): an announced count commits no memory. When mayGrow is
  // given, it is asked before each growth with the number of bytes to add;
  // false stops the read (false is returned). out holds what arrived.
  using GrowCheck = std::function<bool(std::size_t more)>;
  bool ReadExact(std::string& out, std::size_t n, const GrowCheck& mayGrow = nullptr);
  // Writes all of data; false on error or when the I/O limit passes.
  bool WriteAll(std::string_view data);
  // Sends text followed by one zero byte, in one write.
  bool SendLine(std::string_view text);

  // The peer's address as dotted text ("" when unknown).
  std::string PeerAddress() const;

 private:
  // Up to n bytes into p after waiting up to waitMs (and no later than
  // the exchange deadline) for the first; 0 when the peer closed, -1 on
  // time-out or error.
  long RecvSome(char* p, std::size_t n, int waitMs);
  // Sends up to n bytes, waiting up to the I/O limit for room.
  long SendSome(const char* p, std::size_t n);
  // Fills the empty read buffer; false on close, time-out or error.
  bool Fill(int waitMs);
  std::size_t Buffered() const { return end_ - pos_; }
  // Milliseconds a wait of waitMs may take given the exchange deadline;
  // 0 when the deadline has passed.
  std::int64_t Allowed(int waitMs);
  bool SetKernelTimeout(int option, int& applied, std::int64_t ms);
  bool MakeBlocking();

  int fd_ = -1;
  int ioTimeoutMs_ = 10000;
  int rcvTimeoutMs_ = -1;  // the kernel's receive time-out as last set
  int sndTimeoutMs_ = -1;
  bool blocking_ = false;  // known to be in blocking mode
  bool closed_ = false;    // the peer closed, or the connection failed
  // Exchange limit: start on the coarse monotonic clock, in ms.
  std::int64_t limitStartMs_ = 0;
  std::int64_t graceMs_ = 0;
  std::int64_t minRate_ = 0;
  std::int64_t extraMs_ = 0;
  std::int64_t pausedAtMs_ = -1;
  bool limited_ = false;
  bool expired_ = false;
  std::uint64_t moved_ = 0;
  // Read buffer.
  std::size_t pos_ = 0, end_ = 0;
  char buf_[1024];
};

}  // namespace kovel
