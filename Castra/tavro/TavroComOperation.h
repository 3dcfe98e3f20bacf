// TComOperation: the TAVRO board's port, owned by the running DIRUVAZA
// service.
//
// The board sits on a USB virtual serial port (9600 bit/s, 8 data bits, no
// parity, 1 stop bit, no handshake, DTR and RTS off), found by its
// configured name as every serial port is (platform/serial). Its receive
// thread (SerialLink) and a gap timer cut what arrives into the board's
// chunks (TavroChunker.h). A chunk beginning "$$$" is an event line: its
// first segment runs the DIRUVAZA_EVENT_DATA script through the
// device-event queue. Every other chunk is the answer to the command being
// waited for: it is kept as the last answer and sets the event
// "ComReadEvent".
//
// An exchange (SendAndRecv) takes any bytes still held as a chunk of their
// own, resets that event, writes the command and CR (nothing when only
// waiting), and waits for the event. The service lets
// one exchange run at a time (its device mutex); an answer that comes after
// its exchange gave up is kept until the next one replaces it, and cannot
// end the next exchange's wait, which resets the event first.
//
// A lost port is opened again by its link; an exchange waiting when it is
// lost fails at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Castra/devices/DeviceEventQueue.h"
#include "Castra/devices/DeviceEventScript.h"
#include "Castra/tavro/TavroChunker.h"
#include "platform/serial/SerialLink.h"
#include "platform/sync/NamedObjects.h"

namespace castra::devices {

// What the port object gets from its module.
struct TTavroPortEnv {
  std::string PortFolder = "/dev/castra";
  // Idle time (ms) after which the bytes held count as one chunk.
  int IdleGapMs = 20;
  int ReopenMs = 3000;
  // The event queue and the run of one event script; none: event lines
  // run nothing.
  std::shared_ptr<TDeviceEventQueue> Queue;
  std::function<void(const std::string& Script, const TScriptParams& Params)> RunScript;
  // Log lines of the port object (module "TAVROComLib").
  std::function<void(const std::string& Text)> Log;
};

// The named event the answers set.
inline constexpr const char* kTavroReadEvent = "ComReadEvent";

class TComOperation {
 public:
  // Opens the port; raises the port's error ("could not open ...") or
  // "could not create event, ComReadEvent", leaving nothing open.
  TComOperation(const std::string& PortName, TTavroPortEnv Env);
  // Stops the receive thread and the gap timer, drops the port's waiting
  // events (waiting up to 10 s for running ones) and closes the port.
  ~TComOperation();
  TComOperation(const TComOperation&) = delete;
  TComOperation& operator=(const TComOperation&) = delete;

  // One exchange: writes Msg and CR (with ErrorTest nothing), waits up to
  // TimeoutMs (at least 0) for the next answer chunk and returns it whole.
  // Raises "ResetEvent() failed", the write's failure, "WAIT_TIMEOUT",
  // "WAIT_FAILED", or "<port> was lost while waiting for the answer".
  std::string SendAndRecv(const std::string& Msg, bool ErrorTest, int TimeoutMs);

  bool IsOpen() const { return FLink->IsOpen(); }
  // The last chunk received, event or answer, and the last answer.
  std::string LastReadedData() const;
  std::string LastReadedDataForCommand() const;
  // Chunks taken so far (answers and event lines).
  std::uint64_t Chunks() const;

 private:
  void OnData(const unsigned char* Data, std::size_t Len);
  void OnChunk(std::string Chunk);
  void GapLoop();
  void Log(const std::string& Text) const;

  const std::string FPortName;
  TTavroPortEnv FEnv;
  platform::NamedEvent FReadEvent;
  std::shared_ptr<TDeviceEventQueue::TSource> FSource;

  // The chunker, its gap timer and what it produced.
  mutable std::mutex FChunkMutex;
  std::condition_variable FChunkWake;
  TTavroChunker FChunker;
  std::chrono::steady_clock::time_point FLastByte{};
  bool FStopping = false;
  std::string FLastReadedData;
  std::string FLastReadedDataForCommand;
  std::uint64_t FChunks = 0;
  std::thread FGapThread;

  std::unique_ptr<platform::serial::SerialLink> FLink;
};

}  // namespace castra::devices
