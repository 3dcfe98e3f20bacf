// TMQTTClient: one MQTT end point's connection to its broker.
//
// The client owns a TCP connection (opened once, when it is made, within a
// bounded time), a write lock that lets one writer at a time use it, a
// reader thread that cuts packets out of the byte stream, and an event
// thread that acknowledges the publications the broker delivers and hands
// each to the event-script callback, one at a time, in arrival order.
//
// Two queues sit between the reader and the rest:
// - answers (CONNACK, SUBACK, PUBACK, ...), kept under their type and
//   message ID for the command handlers that wait for them. A waiter
//   searches and sleeps under the queue's own mutex and condition variable,
//   so an answer queued at any moment of its wait ends it. An answer nobody
//   takes expires after AnswerMaxAgeMs; at most AnswerQueueLimit are kept.
// - publications, a FIFO of at most PublishQueueLimit entries. A QoS 0
//   publication that does not fit is dropped and the drop logged. A QoS 1
//   or 2 publication that does not fit is not yet acknowledged, so the
//   broker still holds it: the reader stops reading until there is room,
//   and TCP holds the rest back at the broker (a broker that ignores its
//   own in-flight window cannot overrun the queue). While a command of
//   this end point waits for its answer the reader reads on, keeping QoS
//   1 and 2 publications up to four times the limit; only beyond that are
//   they dropped and logged. QoS 0 publications never replace each other;
//   a QoS 1 or 2 publication whose message ID is already queued (the
//   broker's resend) replaces the queued copy in its place.
//
// QoS 2 arrives exactly once: the first PUBLISH of an ID runs the script
// and is answered with PUBREC; a resend of that ID before its PUBREL is
// answered with PUBREC again but runs nothing; every PUBREL, however late,
// is answered with PUBCOMP (by the reader, at once) and frees the ID.
//
// The connection ends at the end of the broker's stream, on a socket
// error, on a packet the reader refuses (too big, of an unknown type, not
// readable, or stalled mid-way), on a write that stopped part-way, and on
// Close. It is never opened again: a new connection takes a new client.
// Publications that arrived whole before the end still run their scripts
// (QoS 0 and 1; QoS 2 needs the exchange the lost connection cannot
// finish); after Close nothing more runs.
//
// Threads hold the client's shared state, not the client: destroying the
// client from inside its own event script (a script that removes its end
// point) is safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Castra/mqtt/MqttPacket.h"

namespace castra::mqtt {

// A send that could not be made; the texts are the ones commands report.
class EMQTTClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One received publication, as the event script gets it.
struct TMQTTPublication {
  int MessageID = 0;
  bool Dup = false;
  int QoS = 0;
  bool Retain = false;
  std::string Topic;
  std::vector<std::uint8_t> Payload;
};

// The event threads of a family of clients, counted until each has ended
// (one left to end by itself included), so that their owner can wait for
// all of them before it goes.
class TMQTTThreadGroup {
 public:
  void Enter();
  void Leave();
  // True when none runs any more within TimeoutMs.
  bool Wait(long long TimeoutMs);

 private:
  std::mutex FMutex;
  std::condition_variable FDone;
  int FRunning = 0;
};

struct TMQTTClientOptions {
  std::string ClientID;
  std::string Title;
  std::string Host;
  int Port = 1883;
  std::size_t InitBuffSize = 0;  // the receive buffer's first size (RecvBuffInit)
  bool DetailLog = false;
  // A packet larger than this (all of it, fixed header included) ends the
  // connection before its bytes are taken in.
  std::size_t MaxPacketSize = 1024 * 1024;
  std::size_t PublishQueueLimit = 1000;
  std::size_t AnswerQueueLimit = 1024;
  int AnswerMaxAgeMs = 60000;
  int ConnectTimeoutMs = 5000;
  // A packet begun but not continued for this long ends the connection.
  int StallTimeoutMs = 60000;
  // How long a destroyed client waits for the event script that runs.
  int ScriptWaitMs = 30000;
  // Counts the client's event thread, when given.
  std::shared_ptr<TMQTTThreadGroup> Threads;
};

class TMQTTClient {
 public:
  // Log(module, text): one event log line under that module name.
  using TLogFn = std::function<void(const std::string& Module, const std::string& Text)>;
  // Runs the event script for one publication; returns when it has ended.
  using TPublishFn = std::function<void(const TMQTTPublication&)>;

  // Opens the connection (a failure leaves SocketReady false and is no
  // error) and starts both threads. Raises "could not create mutex, "
  // and the write lock's name ("MQTTClientSockWriteMutex" + ClientID).
  TMQTTClient(TMQTTClientOptions Options, TLogFn Log, TPublishFn OnPublish);
  // Closes the connection and ends both threads (waiting up to
  // ScriptWaitMs for a running script; after that the thread is left to
  // end by itself).
  ~TMQTTClient();
  TMQTTClient(const TMQTTClient&) = delete;
  TMQTTClient& operator=(const TMQTTClient&) = delete;

  const std::string& ClientID() const;
  const std::string& Title() const;
  bool DetailLog() const;

  // True while the connection is open.
  bool SocketReady() const;

  // Writes one built packet under the write lock. Raises EMQTTClientError:
  // "SocketReady check failed" (no connection), "WaitForSingleObject()
  // timeout" (the lock stayed busy LockWaitMs), "Socket Write Error"
  // (nothing more could be written within 1000 ms, or the socket failed;
  // a packet written in part, or a failed socket, closes the connection).
  void SendFrameData(const TMQTTFrame& Frame, long long LockWaitMs = 100);

  // Takes the queued answer of that type and message ID, waiting for it up
  // to WaitMs. AnyID: the first of that type in arrival order. nullptr
  // when none came in time or the connection ended meanwhile.
  static constexpr int AnyID = -1;
  std::unique_ptr<TMQTTPacket> WaitForAnswer(int MessageType, int MessageID, long long WaitMs);

  // Ends the connection now (the threads then end); later sends fail.
  // Publications already queued still run.
  void Close();
  // Ends the connection and runs nothing more; a script that runs now
  // finishes. The end point's removal and the service's stop.
  void Stop();

  // Counts for tests and benchmarks.
  std::size_t DroppedPublications() const;
  std::size_t QueuedAnswers() const;

  struct TCore;

 private:
  std::shared_ptr<TCore> FCore;
  std::thread FReaderThread;
  std::thread FEventThread;
};

}  // namespace castra::mqtt
