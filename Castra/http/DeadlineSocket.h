// TDeadlineSocket: a connected, non-blocking socket that Beast reads and
// writes with its synchronous calls (a SyncReadStream and SyncWriteStream),
// every wait bounded by the deadline set before the step (ExpiresAfter): a
// step past it ends with beast::error::timeout, and a socket shut down
// under it (a stop) ends its wait at once. It needs no event loop of its
// own, so an HTTP connection holds one descriptor, its socket, and not the
// three (epoll set, timer and wake-up) an io_context would add.
//
// It does not own the descriptor: its owner closes it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <system_error>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>

namespace castra::http {

class TDeadlineSocket {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TDeadlineSocket(int Fd) : FFd(Fd) {}

  void ExpiresAfter(std::chrono::milliseconds Wait) { FDeadline = Clock::now() + Wait; }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& Buffers, boost::beast::error_code& ec) {
    return Transfer(Buffers, ec, true);
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& Buffers, boost::beast::error_code& ec) {
    return Transfer(Buffers, ec, false);
  }
  // The same, raising what failed.
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& Buffers) {
    return Raising(Buffers, true);
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& Buffers) {
    return Raising(Buffers, false);
  }

 private:
  static constexpr int kMaxPieces = 16;

  // Waits until the socket is ready for Events (POLLIN, POLLOUT), or the
  // deadline has passed (beast::error::timeout).
  boost::beast::error_code Wait(short Events) const {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(FDeadline - Clock::now()).count();
      if (left <= 0) return boost::beast::error::timeout;
      pollfd p{FFd, Events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
      if (n > 0) return {};
      if (n < 0 && errno != EINTR) return {errno, boost::system::system_category()};
    }
  }

  template <class Sequence>
  std::size_t Raising(const Sequence& Buffers, bool Receive) {
    boost::beast::error_code ec;
    const std::size_t n = Transfer(Buffers, ec, Receive);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // One read (Receive) or write of as much as the socket takes now, after
  // waiting for it within the deadline.
  template <class Sequence>
  std::size_t Transfer(const Sequence& Buffers, boost::beast::error_code& ec, bool Receive) {
    iovec pieces[kMaxPieces];
    int count = 0;
    std::size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(Buffers);
         it != boost::asio::buffer_sequence_end(Buffers) && count < kMaxPieces; ++it) {
      const auto piece = boost::asio::buffer(*it);
      if (piece.size() == 0) continue;
      pieces[count].iov_base = const_cast<void*>(static_cast<const void*>(piece.data()));
      pieces[count].iov_len = piece.size();
      total += piece.size();
      ++count;
    }
    ec = {};
    if (total == 0) return 0;
    msghdr msg{};
    msg.msg_iov = pieces;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    for (;;) {
      const ssize_t n = Receive ? ::recvmsg(FFd, &msg, MSG_DONTWAIT) : ::sendmsg(FFd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0 && Receive) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = {errno, boost::system::system_category()};
        return 0;
      }
      if ((ec = Wait(Receive ? POLLIN : POLLOUT))) return 0;
    }
  }

  int FFd;
  Clock::time_point FDeadline = Clock::now();
};

}  // namespace castra::http
