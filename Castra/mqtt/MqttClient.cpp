/*
 * Runs one broker connection over a socket, with two threads around a shared core. The reader
 * receives bytes, cuts whole packets and routes them: publications to a bounded queue, PUBREL to
 * an immediate PUBCOMP, the rest to the answer queue that WaitForAnswer searches. The event thread
 * takes publications one by one, acknowledges them and runs the callback. Two flags steer both:
 * clearing Open ends reading but lets queued work go on, while Terminated also discards the queue.
 * Connect has to come before the threads start, since they read Fd without a lock.
 */
#include "Castra/mqtt/MqttClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "kovel/NamedLockGuard.h"
#include "platform/sync/NamedObjects.h"
#include "platform/sync/ThreadStart.h"

namespace castra::mqtt {

namespace {

using Clock = std::chrono::steady_clock;

const char* const kClientLog = "MQTTClient";
const char* const kReaderLog = "TMQTTClientReaderThread";
const char* const kEventLog = "TMQTTEventHandlerThread";

// How long one send may make no progress, and the lock wait of the
// client's own acknowledgements (they must go out; a command's send may
// hold the lock for a moment).
constexpr int kSendTimeoutMs = 1000;
constexpr long long kAckLockWaitMs = 1000;
// The reader's poll: how often it looks at a stalled packet and at the
// drop counter while nothing arrives.
constexpr int kReaderPollMs = 250;
constexpr std::size_t kReadChunk = 64 * 1024;

std::string Bracket(const std::string& ClientID) { return "[" + ClientID + "]"; }

}  // namespace

// No function here holds two of these mutexes at once or calls LogFn under one, so their order
// cannot cause a deadlock. Keep it that way when adding code.
struct TMQTTClient::TCore {
  TMQTTClientOptions Opt;
  TLogFn LogFn;
  TPublishFn OnPublish;

  int Fd = -1;
  // Set once by Connect and cleared for good by CloseConnection, whose exchange picks the one
  // caller that shuts the socket down.
  std::atomic<bool> Open{false};
  std::atomic<bool> Terminated{false};
  platform::NamedMutex WriteLock;  // "MQTTClientSockWriteMutex" + ClientID

  struct TAnswer {
    Clock::time_point At;
    std::unique_ptr<TMQTTPacket> Packet;
  };
  mutable std::mutex AnsMutex;
  std::condition_variable AnsCv;
  std::deque<TAnswer> Answers;

  mutable std::mutex PubMutex;
  std::condition_variable PubCv;   // the event thread waits for work
  std::condition_variable RoomCv;  // the reader waits for room
  std::deque<TMQTTPublication> Pubs;
  // Spares QueuePublication the search of Pubs unless the ID is there. Set at the push and cleared
  // at the pop, under PubMutex like Pubs itself.
  std::bitset<65536> QueuedIDs;  // QoS 1 and 2 IDs in Pubs
  bool ReaderDone = false;
  bool ReaderHeld = false;       // the reader waits for room
  std::atomic<int> AnswerWaiters{0};
  std::size_t Dropped = 0;
  // Drops since the last warning. LogDrops reports this number and sets it back to zero, while
  // Dropped keeps the total.
  std::size_t DropsUnlogged = 0;
  Clock::time_point LastDropLog{};

  // The event thread sets the bits and the reader clears them, so the set needs a lock of its own.
  std::mutex Qos2Mutex;
  std::bitset<65536> Qos2Pending;  // PUBREC sent, PUBREL not yet come

  std::mutex DoneMutex;
  std::condition_variable DoneCv;
  bool EventDone = false;

  ~TCore() {
    // Runs when the client and both threads have let go of the core, so no thread can still be in
    // recv or send on a number the system may hand out again.
    if (Fd >= 0) ::close(Fd);
  }

  void Log(const char* Module, const std::string& Text) {
    if (LogFn) LogFn(Module, Text);
  }
  void Detail(const char* Module, const std::string& Text) {
    if (Opt.DetailLog) Log(Module, Text);
  }

  void Connect();
  void CloseConnection();
  void Terminate();
  void Send(const TMQTTFrame& Frame, long long LockWaitMs);
  void SendAck(bool Built, const TMQTTFrame& Frame, const char* Name, const char* Module);

  void ReadLoop();
  void CutPackets(std::vector<std::uint8_t>& Buf, std::size_t& Start);
  void Deliver(std::unique_ptr<TMQTTPacket> Packet);
  void QueueAnswer(std::unique_ptr<TMQTTPacket> Packet);
  void QueuePublication(TMQTTPublication Pub);
  void LogDrops(bool Force);
  void PurgeAnswers(Clock::time_point Now);

  void EventLoop();
  void HandlePublication(const TMQTTPublication& Pub);
};

// --- connection -------------------------------------------------------------

void TMQTTClient::TCore::Connect() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // Every early return leaves Fd at -1 and Open false; the constructor then starts no threads and
  // raises no error.
  if (Opt.Port <= 0 || Opt.Port > 65535) return;
  if (::getaddrinfo(Opt.Host.c_str(), std::to_string(Opt.Port).c_str(), &hints, &list) != 0) return;
  // One deadline serves the whole address list: with 5000 ms, a first address that takes 3000 ms
  // leaves 2000 ms for the others together.
  const auto deadline = Clock::now() + std::chrono::milliseconds(Opt.ConnectTimeoutMs);
  for (addrinfo* ai = list; ai != nullptr && Fd < 0; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    bool ok = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
    // The socket is non-blocking while it connects, so a pending attempt reports EINPROGRESS and
    // poll can bound the wait.
    if (!ok && errno == EINPROGRESS) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd, POLLOUT, 0};
      if (left > 0 && ::poll(&p, 1, static_cast<int>(left)) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        // Being writable just means that the attempt has ended; SO_ERROR tells whether it
        // succeeded.
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    // The socket goes back to blocking mode, and from here the two socket time-outs bound each
    // send and receive.
    if (ok) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // The split gives 1 s and 0 us for the 1000 ms here, and 0 s and 250000 us for the reader's
      // 250 ms below.
      timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      // The reader's wait: a receive that takes no data this long returns,
      // so the reader looks at its state as often as a poll would.
      timeval rv{kReaderPollMs / 1000, (kReaderPollMs % 1000) * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rv, sizeof rv);
      // Without this, a small packet such as a PUBACK could be held back until earlier data is
      // acknowledged.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Fd = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(list);
  if (Fd >= 0) {
    Open = true;
    Detail(kClientLog, "ClientSocketOnConnect: socket open. " + Bracket(Opt.ClientID));
  }
}

// May be called from several threads and more than once: the first call shuts the socket down and
// logs, and every call wakes the waiters.
void TMQTTClient::TCore::CloseConnection() {
  if (Open.exchange(false)) {
    // Wakes the reader; the descriptor itself stays until the last thread
    // is done with it.
    ::shutdown(Fd, SHUT_RDWR);
    Detail(kClientLog, "ClientSocketOnDisconnect: socket closed. " + Bracket(Opt.ClientID));
  }
  { std::lock_guard<std::mutex> lk(AnsMutex); }
  // The empty lock before each notify closes a gap. A waiter that has tested Open but is not yet
  // asleep still holds the mutex, so the notify cannot fall between its test and its sleep and be
  // lost.
  AnsCv.notify_all();
  { std::lock_guard<std::mutex> lk(PubMutex); }
  RoomCv.notify_all();
}

void TMQTTClient::TCore::Terminate() {
  {
    std::lock_guard<std::mutex> lk(PubMutex);
    // Set before the connection closes: when the reader's end wakes the event thread, it already
    // sees Terminated and discards the queue instead of running it.
    Terminated = true;
  }
  PubCv.notify_all();
  CloseConnection();
}

void TMQTTClient::TCore::Send(const TMQTTFrame& Frame, long long LockWaitMs) {
  if (!Open) throw EMQTTClientError("SocketReady check failed");
  kovel::NamedLockGuard lk(WriteLock, LockWaitMs);
  // Tested again because the connection may have closed while this thread waited for the lock.
  if (!Open) throw EMQTTClientError("SocketReady check failed");
  std::size_t sent = 0;
  while (sent < Frame.size()) {
    // A send may take just a part, so the loop goes on from sent. Without MSG_NOSIGNAL, writing to
    // a connection the broker has closed would raise SIGPIPE, which ends the process by default.
    ssize_t n = ::send(Fd, Frame.data() + sent, Frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The expiry of SO_SNDTIMEO shows up as EAGAIN.
    const bool timedOut = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    // A time-out before the first byte leaves the stream intact, so just this send fails. After a
    // part, say 10 of 30 bytes, the broker would read the next packet as the missing 20, so the
    // connection has to end.
    if ((sent > 0 || !timedOut) && Open) {
      // Given up before closing and logging, so other writers do not wait for the log callback;
      // they then fail at their own test of Open.
      lk.Leave();
      CloseConnection();
      Log(kClientLog, std::string("SendFrameData:*ERROR* ") +
                          (sent > 0 ? "packet written in part, connection closed. "
                                    : "socket error, connection closed. ") +
                          Bracket(Opt.ClientID));
    }
    throw EMQTTClientError("Socket Write Error");
  }
}

// --- reader -------------------------------------------------------------------

void TMQTTClient::TCore::ReadLoop() {
  // The bytes of buf from start on are the part of the stream not yet cut. Finished packets stay
  // in front of start until more bytes arrive, so one erase serves all the packets of a chunk.
  std::vector<std::uint8_t> buf;
  buf.reserve(std::min(Opt.InitBuffSize, Opt.MaxPacketSize));
  std::size_t start = 0;
  std::vector<std::uint8_t> chunk(kReadChunk);
  auto lastByte = Clock::now();
  try {
    while (!Terminated && Open) {
      // One call per wake: the receive itself waits, up to the socket's
      // receive time-out (kReaderPollMs).
      ssize_t n = ::recv(Fd, chunk.data(), chunk.size(), 0);
      // Nothing came for 250 ms: the moment to report drops that the once-a-second rule held back
      // and to look for a stalled packet.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        LogDrops(false);
        // Just a packet already begun is timed. A connection that is silent between packets may
        // stay so for as long as it likes.
        if (buf.size() > start &&
            Clock::now() - lastByte > std::chrono::milliseconds(Opt.StallTimeoutMs)) {
          throw EMQTTPacketError("packet not completed within " + std::to_string(Opt.StallTimeoutMs) +
                                 " ms");
        }
        continue;
      }
      if (Terminated || !Open) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        if (!Open) break;  // closed here on purpose
        throw EMQTTPacketError(std::string("socket error: ") + std::strerror(errno));
      }
      // A result of 0 is the end of the stream. Between packets that is an ordinary close; with
      // bytes left over, a packet was cut off and it counts as an error. After a close from this
      // side Open is false and nothing is logged.
      if (n == 0) {
        if (!Open) break;
        if (buf.size() > start) throw EMQTTPacketError("end of stream inside a packet");
        CloseConnection();
        Log(kReaderLog, "TMQTTClientReaderThread: connection closed by the broker " +
                            Bracket(Opt.ClientID));
        break;
      }
      lastByte = Clock::now();
      if (start > 0) {
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
      }
      buf.insert(buf.end(), chunk.data(), chunk.data() + n);
      CutPackets(buf, start);
      lastByte = Clock::now();  // time held for room is no stall
    }
  } catch (const std::exception& e) {
    // Closed first: whoever reads the line finds the end point closed.
    CloseConnection();
    Log(kReaderLog, std::string("TMQTTClientReaderThread:*EXCEPTIN* ") + e.what() +
                        Bracket(Opt.ClientID));
  }
  // Forced, as no later poll would report the drops of the last second.
  LogDrops(true);
  {
    std::lock_guard<std::mutex> lk(PubMutex);
    // Tells the event thread that nothing more will be queued: it runs what is left and then ends.
    ReaderDone = true;
  }
  PubCv.notify_all();
}

void TMQTTClient::TCore::CutPackets(std::vector<std::uint8_t>& Buf, std::size_t& Start) {
  while (Start < Buf.size()) {
    const std::uint8_t* p = Buf.data() + Start;
    const std::size_t avail = Buf.size() - Start;
    // The type is the upper half of the first byte: 0x32 >> 4 gives 3, which is PUBLISH in the
    // MQTT standard.
    const int type = p[0] >> 4;
    if (type == 0 || type == 15) throw EMQTTPacketError("unknown MQTT message");
    if (!MQTT_RemainLenRecordExists(p, avail)) {
      Detail(kReaderLog, "TMQTTClientReaderThread: remain-length data has not yet received " +
                             Bracket(Opt.ClientID));
      break;
    }
    std::size_t used = 0;
    const std::size_t remain = MQTT_DecodeRemainLen(p + 1, avail - 1, used);
    // One type byte, the length field and the body. A body of 200 bytes needs a length field of
    // two, so total is 1 + 2 + 200 = 203.
    const std::size_t total = 1 + used + remain;
    // Tested before the body has arrived, so an oversized length ends the connection at once
    // instead of letting the buffer grow to hold it.
    if (total > Opt.MaxPacketSize) {
      throw EMQTTPacketError("packet too big (" + std::to_string(total) + " bytes, limit " +
                             std::to_string(Opt.MaxPacketSize) + ")");
    }
    // The packet is incomplete: its bytes stay in the buffer, and the next receive begins again at
    // its first byte.
    if (avail < total) break;
    auto packet = std::make_unique<TMQTTPacket>(p, total);
    Start += total;
    Deliver(std::move(packet));
  }
  if (Start == Buf.size()) {
    Buf.clear();
    Start = 0;
  }
}

// Runs on the reader thread. Whatever is thrown here, such as by a PUBCOMP that cannot be sent,
// reaches ReadLoop and closes the connection.
void TMQTTClient::TCore::Deliver(std::unique_ptr<TMQTTPacket> Packet) {
  Packet->Analyze();
  if (Packet->MessageType == MQTT_PUBLISH) {
    TMQTTPublication pub;
    pub.MessageID = Packet->MessageID;
    pub.Dup = Packet->FixedDup;
    pub.QoS = Packet->FixedQos;
    pub.Retain = Packet->FixedRetain;
    pub.Topic = Packet->PublishTopic;
    pub.Payload.assign(Packet->PublishDataPtr(), Packet->PublishDataPtr() + Packet->PublishDataSize);
    QueuePublication(std::move(pub));
    return;
  }
  if (Packet->MessageType == MQTT_PUBREL) {
    // Every PUBREL is answered, also one that comes after its publication
    // was given up, so the broker can close the exchange.
    const int id = Packet->MessageID;
    {
      // Cleared before the PUBCOMP goes out, because the broker may use the ID again once it has
      // that answer, and the event thread must then take the publication as new.
      std::lock_guard<std::mutex> lk(Qos2Mutex);
      Qos2Pending.reset(static_cast<std::size_t>(id));
    }
    Detail(kReaderLog, "received PUBREL " + Bracket(Opt.ClientID));
    TMQTTFrame f;
    SendAck(MQTT_BuildPacket_PUBCOMP(f, id), f, "PUBCOMP", kReaderLog);
    return;
  }
  QueueAnswer(std::move(Packet));
}

void TMQTTClient::TCore::SendAck(bool Built, const TMQTTFrame& Frame, const char* Name,
                                 const char* Module) {
  if (!Built) {
    // An ID of 0 from the broker: nothing can answer it.
    Log(Module, std::string(Name) + " frame building failed, parameter error " + Bracket(Opt.ClientID));
    return;
  }
  Detail(Module, std::string("sending ") + Name + " " + Bracket(Opt.ClientID));
  // A failure throws, and both callers' handlers close the connection, so an acknowledgement is
  // not skipped while the stream goes on.
  Send(Frame, kAckLockWaitMs);
}

// Called with AnsMutex held. Answers are appended in order of arrival, so the front is the oldest
// and the loop may stop at the first one young enough.
void TMQTTClient::TCore::PurgeAnswers(Clock::time_point Now) {
  const auto maxAge = std::chrono::milliseconds(Opt.AnswerMaxAgeMs);
  while (!Answers.empty() && Now - Answers.front().At > maxAge) Answers.pop_front();
}

void TMQTTClient::TCore::QueueAnswer(std::unique_ptr<TMQTTPacket> Packet) {
  bool evicted = false;
  {
    std::lock_guard<std::mutex> lk(AnsMutex);
    const auto now = Clock::now();
    PurgeAnswers(now);
    // A resent command can bring two answers with one type and ID. The newer replaces the older
    // and goes to the back with a fresh age, so there is at most one entry per pair and the search
    // can stop at the first match.
    for (auto it = Answers.begin(); it != Answers.end(); ++it) {
      if (it->Packet->MessageType == Packet->MessageType && it->Packet->MessageID == Packet->MessageID) {
        Answers.erase(it);
        break;
      }
    }
    // Tested after the erase above, which may just have made room.
    if (Answers.size() >= Opt.AnswerQueueLimit) {
      Answers.pop_front();
      evicted = true;
    }
    Answers.push_back({now, std::move(Packet)});
  }
  // Wakes all waiters, since each looks for its own type and ID and a single wake-up might reach
  // the wrong one.
  AnsCv.notify_all();
  if (evicted) {
    Log(kReaderLog, "TMQTTClientReaderThread:*WARNING* answer queue full, oldest answer dropped " +
                        Bracket(Opt.ClientID));
  }
}

void TMQTTClient::TCore::QueuePublication(TMQTTPublication Pub) {
  bool dropped = false, held = false;
  {
    std::unique_lock<std::mutex> lk(PubMutex);
    const auto id = static_cast<std::size_t>(Pub.MessageID);
    if (Pub.QoS > 0 && QueuedIDs.test(id)) {
      // The broker's resend of a publication still queued: one run.
      for (auto& q : Pubs) {
        if (q.QoS > 0 && q.MessageID == Pub.MessageID) {
          q = std::move(Pub);
          // No wake-up is needed: the queue was not empty before, and its length has not changed.
          return;
        }
      }
    }
    if (Pubs.size() >= Opt.PublishQueueLimit && Pub.QoS > 0) {
      // Not acknowledged yet, so the broker keeps it: hold the stream
      // (TCP holds the rest back at the broker) until there is room.
      // A command of this end point that waits for its answer meanwhile
      // needs the stream read on; what comes then is kept up to a ceiling.
      held = true;
      ReaderHeld = true;
      // The wait releases PubMutex, which lets the event thread take entries out. Close and
      // Terminate end it too, or the reader could never be joined. Whatever ended it, the
      // publication in hand is still queued if the cap below allows.
      RoomCv.wait(lk, [&] {
        return Pubs.size() < Opt.PublishQueueLimit || Terminated || !Open || AnswerWaiters > 0;
      });
      ReaderHeld = false;
    }
    // With a limit of 1000, QoS 1 and 2 may fill the queue up to 4000 entries, while QoS 0 stops
    // at 1000.
    const std::size_t cap = Pub.QoS > 0 ? Opt.PublishQueueLimit * 4 : Opt.PublishQueueLimit;
    if (Pubs.size() >= cap) {
      ++Dropped;
      ++DropsUnlogged;
      dropped = true;
    } else {
      if (Pub.QoS > 0) QueuedIDs.set(id);
      Pubs.push_back(std::move(Pub));
    }
  }
  if (held) {
    Detail(kReaderLog, "TMQTTClientReaderThread: publication queue full, reading held " +
                           Bracket(Opt.ClientID));
  }
  if (dropped) {
    LogDrops(false);
  } else {
    PubCv.notify_one();
  }
}

// Drops are logged at most once a second, with their count, so a flood
// cannot flood the log as well.
void TMQTTClient::TCore::LogDrops(bool Force) {
  std::size_t n = 0;
  {
    std::lock_guard<std::mutex> lk(PubMutex);
    const auto now = Clock::now();
    // Drops within the second stay counted for a later line: if 1 is logged at once and 40 more
    // follow within the second, the next line says 40.
    if (DropsUnlogged == 0 || (!Force && now - LastDropLog < std::chrono::seconds(1))) return;
    n = DropsUnlogged;
    DropsUnlogged = 0;
    LastDropLog = now;
  }
  Log(kReaderLog, "TMQTTClientReaderThread:*WARNING* publication queue full (limit " +
                      std::to_string(Opt.PublishQueueLimit) + "), " + std::to_string(n) +
                      " publication(s) dropped " + Bracket(Opt.ClientID));
}

// --- event thread ---------------------------------------------------------------

void TMQTTClient::TCore::EventLoop() {
  for (;;) {
    TMQTTPublication pub;
    std::size_t left = 0;
    bool stop = false;
    {
      std::unique_lock<std::mutex> lk(PubMutex);
      PubCv.wait(lk, [&] { return Terminated || ReaderDone || !Pubs.empty(); });
      // Terminated outranks queued work, and ReaderDone counts only once the queue is empty, so
      // what arrived before a lost connection is still handled.
      if (Terminated) {
        stop = true;
        left = Pubs.size();
        Pubs.clear();
        QueuedIDs.reset();
      } else if (!Pubs.empty()) {
        pub = std::move(Pubs.front());
        Pubs.pop_front();
        // Freed at the pop, not after the script: a resend that comes while the script runs is
        // queued as a new entry. For QoS 2, Qos2Pending then keeps it from running twice.
        if (pub.QoS > 0) QueuedIDs.reset(static_cast<std::size_t>(pub.MessageID));
        if (ReaderHeld) RoomCv.notify_all();
      } else {
        break;  // the reader is done and every publication handled
      }
    }
    if (stop) {
      if (left > 0) {
        Log(kEventLog, "TMQTTEventHandlerThread: " + std::to_string(left) +
                           " queued publication(s) not run, end point closed " + Bracket(Opt.ClientID));
      }
      break;
    }
    // Called without the lock, so the reader can go on queueing while the script runs.
    HandlePublication(pub);
  }
  {
    std::lock_guard<std::mutex> lk(DoneMutex);
    // The destructor waits for this flag because a thread's join has no time limit.
    EventDone = true;
  }
  DoneCv.notify_all();
}

void TMQTTClient::TCore::HandlePublication(const TMQTTPublication& Pub) {
  // The acknowledgement goes first, so a slow script does not keep the broker waiting. If it
  // cannot be sent, the connection closes and the script does not run.
  try {
    Detail(kEventLog, "received PUBLISH " + Bracket(Opt.ClientID));
    TMQTTFrame f;
    if (Pub.QoS == 2) {
      bool first = false;
      {
        std::lock_guard<std::mutex> lk(Qos2Mutex);
        // Marked before the PUBREC is sent, because the PUBREL may reach the reader right after
        // it. Set later, the bit could miss its reset and stay, and the next publication with this
        // ID would be taken for a resend.
        first = !Qos2Pending.test(static_cast<std::size_t>(Pub.MessageID));
        if (Open) Qos2Pending.set(static_cast<std::size_t>(Pub.MessageID));
      }
      if (!Open) {
        // Exactly once needs the exchange that the lost connection cannot
        // finish; the broker sends it again to a new session.
        Log(kEventLog, "TMQTTEventHandlerThread: QoS 2 publication not run, connection closed " +
                           Bracket(Opt.ClientID));
        return;
      }
      SendAck(MQTT_BuildPacket_PUBREC(f, Pub.MessageID), f, "PUBREC", kEventLog);
      if (!first) return;  // a resend before its PUBREL: it ran already
    } else if (Pub.QoS == 1 && Open) {
      // When the connection is lost, a QoS 1 publication runs without its PUBACK. The broker may
      // deliver it again, which QoS 1 permits.
      SendAck(MQTT_BuildPacket_PUBACK(f, Pub.MessageID), f, "PUBACK", kEventLog);
    }
  } catch (const std::exception& e) {
    CloseConnection();
    Log(kEventLog, std::string("TMQTTEventHandlerThread:*EXCEPTIN* ") + e.what() + Bracket(Opt.ClientID));
    return;
  }
  if (!OnPublish) return;
  try {
    OnPublish(Pub);
  } catch (const std::exception& e) {
    // An exception of the script ends here, so the thread goes on with the next publication.
    Log(kEventLog, std::string("*ERROR* ExecuteScript failed, msg = ") + e.what());
  }
}

// --- the client -------------------------------------------------------------------

void TMQTTThreadGroup::Enter() {
  std::lock_guard<std::mutex> lk(FMutex);
  ++FRunning;
}

void TMQTTThreadGroup::Leave() {
  {
    std::lock_guard<std::mutex> lk(FMutex);
    --FRunning;
  }
  FDone.notify_all();
}

bool TMQTTThreadGroup::Wait(long long TimeoutMs) {
  std::unique_lock<std::mutex> lk(FMutex);
  return FDone.wait_for(lk, std::chrono::milliseconds(TimeoutMs), [this] { return FRunning == 0; });
}

TMQTTClient::TMQTTClient(TMQTTClientOptions Options, TLogFn Log, TPublishFn OnPublish)
    : FCore(std::make_shared<TCore>()) {
  FCore->Opt = std::move(Options);
  FCore->LogFn = std::move(Log);
  FCore->OnPublish = std::move(OnPublish);
  const std::string lockName = "MQTTClientSockWriteMutex" + FCore->Opt.ClientID;
  FCore->WriteLock = platform::NamedMutex(lockName);
  if (!FCore->WriteLock.IsOpen()) throw EMQTTClientError("could not create mutex, " + lockName);
  FCore->Connect();
  if (!FCore->Open) {
    // Nothing to read: both threads would end at once.
    FCore->ReaderDone = true;
    FCore->EventDone = true;
    return;
  }
  std::shared_ptr<TCore> core = FCore;
  try {
    FReaderThread = platform::StartThread("the reader thread", [core] { core->ReadLoop(); });
  } catch (const platform::EThreadRefused& e) {
    // No destructor runs for an object whose constructor throws, so the connection is closed by
    // hand.
    FCore->Terminate();
    throw EMQTTClientError(e.what());
  }
  std::shared_ptr<TMQTTThreadGroup> group = core->Opt.Threads;
  // Counted before the thread exists. If the thread counted itself, Wait could see zero and return
  // while it was about to start.
  if (group) group->Enter();
  try {
    FEventThread = platform::StartThread("the event thread", [core, group] {
      core->EventLoop();
      if (group) group->Leave();
    });
  } catch (const platform::EThreadRefused& e) {
    // The machine has no thread to spare: the client ends whole, never
    // with its reader left running, and its owner reports the failure.
    if (group) group->Leave();
    FCore->Terminate();
    // Joined before the throw, since destroying a std::thread that is still joinable ends the
    // program.
    FReaderThread.join();
    throw EMQTTClientError(e.what());
  }
}

TMQTTClient::~TMQTTClient() {
  FCore->Terminate();
  // The shutdown ends a waiting recv and the notify frees a reader held for room, so this join
  // does not depend on the broker.
  if (FReaderThread.joinable()) FReaderThread.join();
  if (!FEventThread.joinable()) return;
  if (FEventThread.get_id() == std::this_thread::get_id()) {
    // Destroyed from inside its own event script: the thread ends by
    // itself when the script returns.
    FEventThread.detach();
    return;
  }
  bool done = false;
  {
    std::unique_lock<std::mutex> lk(FCore->DoneMutex);
    done = FCore->DoneCv.wait_for(lk, std::chrono::milliseconds(FCore->Opt.ScriptWaitMs),
                                  [&] { return FCore->EventDone; });
  }
  if (done) {
    FEventThread.join();
  } else {
    FCore->Log(kEventLog, "TMQTTEventHandlerThread:*WARNING* event script still runs after " +
                              std::to_string(FCore->Opt.ScriptWaitMs) + " ms; not waiting any longer " +
                              Bracket(FCore->Opt.ClientID));
    // The thread keeps the core alive through its own reference, and Terminated makes it end once
    // the script returns.
    FEventThread.detach();
  }
}

const std::string& TMQTTClient::ClientID() const { return FCore->Opt.ClientID; }
const std::string& TMQTTClient::Title() const { return FCore->Opt.Title; }
bool TMQTTClient::DetailLog() const { return FCore->Opt.DetailLog; }
bool TMQTTClient::SocketReady() const { return FCore->Open; }

void TMQTTClient::SendFrameData(const TMQTTFrame& Frame, long long LockWaitMs) {
  FCore->Send(Frame, LockWaitMs);
}

std::unique_ptr<TMQTTPacket> TMQTTClient::WaitForAnswer(int MessageType, int MessageID, long long WaitMs) {
  TCore& c = *FCore;
  // A negative wait counts as 0: the queue is searched once and the call returns.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0LL, WaitMs));
  // A reader held by a full publication queue reads on while anyone waits
  // for an answer, so the answer cannot sit behind the publications.
  struct TWaiter {
    TCore& C;
    explicit TWaiter(TCore& c) : C(c) {
      // Raised before PubMutex is taken and released, so a reader about to sleep either sees the
      // count in its test or is already asleep when the notify comes.
      ++C.AnswerWaiters;
      { std::lock_guard<std::mutex> lk(C.PubMutex); }
      C.RoomCv.notify_all();
    }
    ~TWaiter() { --C.AnswerWaiters; }
  } waiter(c);
  std::unique_lock<std::mutex> lk(c.AnsMutex);
  for (;;) {
    const auto now = Clock::now();
    c.PurgeAnswers(now);
    for (auto it = c.Answers.begin(); it != c.Answers.end(); ++it) {
      if (it->Packet->MessageType == MessageType && (MessageID == AnyID || it->Packet->MessageID == MessageID)) {
        std::unique_ptr<TMQTTPacket> p = std::move(it->Packet);
        // Erased under the mutex, so an answer goes to one waiter only.
        c.Answers.erase(it);
        return p;
      }
    }
    // Tested after the search, so an answer already queued is still handed out when the connection
    // has closed or WaitMs is 0.
    if (!c.Open || now >= deadline) return nullptr;
    c.AnsCv.wait_until(lk, deadline);
  }
}

void TMQTTClient::Close() { FCore->CloseConnection(); }

void TMQTTClient::Stop() { FCore->Terminate(); }

std::size_t TMQTTClient::DroppedPublications() const {
  std::lock_guard<std::mutex> lk(FCore->PubMutex);
  return FCore->Dropped;
}

std::size_t TMQTTClient::QueuedAnswers() const {
  std::lock_guard<std::mutex> lk(FCore->AnsMutex);
  return FCore->Answers.size();
}

}  // namespace castra::mqtt
