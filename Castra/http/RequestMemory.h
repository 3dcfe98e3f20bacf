// TRequestMemory, TLeasedBuffer and TLeasedBody: the memory one HTTP
// connection holds while it reads its request, taken from the listener's
// byte budget (kovel/ByteBudget.h) as it grows.
//
// The read buffer (the request line and headers, and body bytes on their
// way through) and the body grow as bytes arrive, never to a size the peer
// announces; an announced length only caps the body's last growth. Each
// growth takes its bytes from the connection's lease before it allocates;
// one the budget has no room for is refused, the read ends with an error
// and Refused() tells the connection why. What is counted is what the
// buffers hold allocated (their capacity), apart from the moment a buffer
// is copied into its larger successor. The lease gives everything back
// when the connection goes, or at Clear once the buffers are freed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include "kovel/ByteBudget.h"

namespace castra::http {

// The bytes one connection holds against the listener's budget.
class TRequestMemory {
 public:
  explicit TRequestMemory(kovel::TByteBudget& Budget) : FLease(Budget) {}

  // Takes n bytes more; false, and Refused() from then on, when the budget
  // has no room for them.
  bool Take(std::size_t n) {
    if (FLease.Take(n)) return true;
    FRefused = true;
    return false;
  }
  // Whether n bytes fit the budget's room at the moment, taking nothing;
  // false counts as a refusal.
  bool Fits(std::uint64_t n) {
    if (FLease.Fits(n)) return true;
    FRefused = true;
    return false;
  }
  bool Refused() const { return FRefused; }
  // Gives back everything held; the buffers must be freed first.
  void Clear() { FLease.Clear(); }

 private:
  kovel::TByteLease FLease;
  bool FRefused = false;
};

// The connection's read buffer: a beast::flat_buffer whose every growth
// takes its bytes from the connection's memory first. A growth refused
// throws std::length_error, which Beast's reads turn into
// http::error::buffer_overflow.
class TLeasedBuffer {
 public:
  using const_buffers_type = boost::beast::flat_buffer::const_buffers_type;
  using mutable_buffers_type = boost::beast::flat_buffer::mutable_buffers_type;

  explicit TLeasedBuffer(TRequestMemory& Memory) : FMemory(Memory) {}
  TLeasedBuffer(const TLeasedBuffer&) = delete;
  TLeasedBuffer& operator=(const TLeasedBuffer&) = delete;

  std::size_t size() const { return FBuffer.size(); }
  std::size_t max_size() const { return FBuffer.max_size(); }
  std::size_t capacity() const { return FBuffer.capacity(); }
  const_buffers_type data() const { return FBuffer.data(); }
  const_buffers_type cdata() const { return FBuffer.cdata(); }
  void commit(std::size_t n) { FBuffer.commit(n); }
  void consume(std::size_t n) { FBuffer.consume(n); }

  mutable_buffers_type prepare(std::size_t n) {
    const std::size_t used = FBuffer.size();
    if (n > FBuffer.max_size() - used) throw std::length_error("read buffer too long");
    if (n > FBuffer.capacity() - used) {
      // Twice what it holds, or more when n needs it; reserve allocates
      // exactly that much, as it is at least twice the content.
      const std::size_t room = std::max(2 * used, used + n);
      if (!FMemory.Take(room - FBuffer.capacity())) throw std::length_error("request memory budget spent");
      FBuffer.reserve(room);
    }
    return FBuffer.prepare(n);
  }

  // Frees the buffer; what it held is still taken until the memory's Clear.
  void Free() {
    FBuffer.clear();
    FBuffer.shrink_to_fit();
  }

 private:
  TRequestMemory& FMemory;
  boost::beast::flat_buffer FBuffer;
};

// A request body as a string that grows as its bytes arrive, each growth
// taken from Memory (which must be set before the body is read). The
// growth doubles from 4 KiB, capped by the announced length, so a body
// that arrives whole holds no more than its length; a growth refused ends
// the read with http::error::buffer_overflow.
struct TLeasedBody {
  struct value_type {
    std::string Text;
    TRequestMemory* Memory = nullptr;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& Body) : FBody(Body) {}

    void init(const boost::optional<std::uint64_t>& Length, boost::beast::error_code& ec) {
      FCap = Length ? *Length : std::numeric_limits<std::uint64_t>::max();
      FDone = 0;
      FBody.Text.clear();
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& Buffers, boost::beast::error_code& ec) {
      const std::size_t n = boost::asio::buffer_size(Buffers);
      if (FDone + n > FBody.Text.size() && !Grow(FDone + n)) {
        ec = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      boost::asio::buffer_copy(boost::asio::buffer(FBody.Text.data() + FDone, n), Buffers);
      FDone += n;
      ec = {};
      return n;
    }

    void finish(boost::beast::error_code& ec) {
      FBody.Text.resize(FDone);
      ec = {};
    }

   private:
    static constexpr std::size_t kFirstRoom = 4096;

    bool Grow(std::size_t Need) {
      std::string& text = FBody.Text;
      const std::size_t room = static_cast<std::size_t>(std::max<std::uint64_t>(
          Need, std::min<std::uint64_t>(FCap, std::max(2 * text.size(), kFirstRoom))));
      if (!FBody.Memory->Take(room - text.size())) return false;
      // Into a fresh string: growing one in place may round the room up
      // to twice its capacity, past what was taken.
      std::string grown;
      grown.reserve(room);
      grown.append(text, 0, FDone);
      grown.resize(room);
      text.swap(grown);
      return true;
    }

    value_type& FBody;
    std::uint64_t FCap = 0;
    std::size_t FDone = 0;
  };
};

}  // namespace castra::http
