// The device side of a networked signal tower: a TCP listener that answers
// the alarm device protocol's reads and writes of one signal state byte.
//
// Requests are read byte by byte across reads, so a request split over two
// reads or several requests in one read are served alike: "R" or "F" is
// answered at once with the letter, the state byte and a zero byte; "W" or
// "U" takes the next byte as the new state and is answered with "ACK" and
// a zero byte; any other byte is skipped. A connection ends after 60 s of
// silence, on the peer's close, on an error, or on Stop. At most
// MaxConnections are served at once; a further one is closed at once, and
// so is one for which no thread can be made.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rundle {

class TSignalDevice {
 public:
  static constexpr int MaxConnections = 16;
  static constexpr int SilenceMs = 60000;

  TSignalDevice() = default;
  ~TSignalDevice();
  TSignalDevice(const TSignalDevice&) = delete;
  TSignalDevice& operator=(const TSignalDevice&) = delete;

  // Listens on Port at every address. False, with the reason in Error,
  // when the port cannot be opened or no thread can be made to serve it.
  bool Start(int Port, std::string& Error);
  // Closes the listener and every connection, and waits for their threads.
  void Stop();

  std::uint8_t State() const { return FState.load(); }
  void SetState(std::uint8_t Value) { FState.store(Value); }

 private:
  void AcceptLoop();
  void Serve(int Fd);

  std::atomic<std::uint8_t> FState{0};
  int FListen = -1;
  int FWake[2] = {-1, -1};  // written by Stop to end the waits
  std::thread FAcceptor;
  std::mutex FMutex;
  struct TConnection {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  std::list<TConnection> FThreads;
  std::atomic<int> FActive{0};
};

}  // namespace rundle
