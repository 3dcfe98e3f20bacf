/*
 * Plays an alarm device over TCP for tests and writes the XML file that lists such devices. One
 * thread accepts connections and queues them, and a pool of workers serves one command on each:
 * read it, apply it to the device state, then answer as the chosen fault dictates. Tests and
 * workers share the device state and the fault settings under FMutex, while the queue has its own
 * mutex. Listening starts before the threads do, and shutdown joins the accept thread before the
 * workers.
 */
#include "support/AlarmDeviceEmulator.h"

#include <pugixml.hpp>

#include "kovel/KovelNamespace.h"
#include "kovel/XmlLines.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace castra_test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Writes the highest byte first: 0x01020304 becomes 01 02 03 04.
void PutBE32(std::string& Out, std::uint32_t V) {
  for (int shift = 24; shift >= 0; shift -= 8) Out.push_back(static_cast<char>(V >> shift & 0xFF));
}

std::uint32_t GetBE32(const std::string& In, std::size_t At) {
  std::uint32_t v = 0;
  // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the bits
  // already gathered. The caller must make sure that four bytes exist from At on.
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(In[At + i]);
  return v;
}

// The operand bytes that follow each command byte; -1: not a command.
int OperandBytes(char Command) {
  // These counts leave out the command byte and must agree with the offsets Handle reads. 'L', for
  // example, has two address bytes and four data bytes, which makes 6.
  switch (Command) {
    case 'U': case 'W': return 1;
    case 'F': case 'R': return 0;
    case 'M': return 33;
    case 'T': return 5;
    case 'r': return 1;
    case 'S': return 20;
    case 'I': return 0;
    case 'E': return 3;
    case 'C': return 0;
    case 'B': return 3;
    case 'L': return 6;
    case '1': return 2;
    case '4': return 2;
    case 'o': return 1;
    case 'g': return 0;
    case 'i': return 0;
    case 'a': return 0;
    default: return -1;
  }
}

// Reads exactly N bytes within Until; false on close, error or time-out.
bool ReadFor(int Fd, std::string& Out, std::size_t N, SteadyClock::time_point Until,
             const std::atomic<bool>& Stop) {
  // N is the total length wanted in Out, not the number of further bytes, so Serve can read the
  // command byte first and then extend the same string.
  while (Out.size() < N) {
    if (Stop) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - SteadyClock::now()).count();
    if (left <= 0) return false;
    pollfd p{Fd, POLLIN, 0};
    // Waiting at most 50 ms at a time lets the loop notice Stop soon, even when the deadline is
    // seconds away.
    int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
    if (r <= 0) continue;
    char buf[4096];
    ssize_t got = recv(Fd, buf, std::min(sizeof buf, N - Out.size()), 0);
    if (got <= 0) return false;
    Out.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

void SendAll(int Fd, const std::string& Bytes) {
  std::size_t done = 0;
  while (done < Bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could
    // end the whole test process. One send may take only part of the bytes, hence the loop.
    ssize_t put = send(Fd, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
    if (put <= 0) {
      if (put < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(put);
  }
}

// Waits until the peer closes (or the emulator stops).
void WaitPeerClose(int Fd, const std::atomic<bool>& Stop) {
  char buf[512];
  while (!Stop) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    // Bytes that still arrive are thrown away; only an end of stream or an error ends the wait.
    if (recv(Fd, buf, sizeof buf, 0) <= 0) return;
  }
}

}  // namespace

TAlarmDeviceEmulator::TAlarmDeviceEmulator(std::string Address, int Port)
    : FAddress(std::move(Address)), FPort(Port) {
  // Each channel starts with a full block of zeros, so an 'a' command has a reply of 4 * 2057 =
  // 8228 bytes before a test sets anything.
  for (int ch = 0; ch < 4; ++ch) {
    FADBlocks[static_cast<std::size_t>(ch)] = ADBlock(0, 0, 0, {});
  }
  // This can throw, so it must come before the first thread starts: destroying a joinable
  // std::thread would terminate the program.
  Listen();
  for (int i = 0; i < kWorkers; ++i) FWorkers.emplace_back([this] { Work(); });
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TAlarmDeviceEmulator::~TAlarmDeviceEmulator() {
  FStop = true;
  // Once this thread has ended nothing more is queued, so the workers can be stopped and the queue
  // emptied afterwards.
  FAcceptThread.join();
  {
    // Taking the mutex after FStop is set means a worker has either seen the flag or is already
    // waiting, so the wake-up cannot be lost.
    std::lock_guard<std::mutex> lk(FQueueMutex);
    FQueued.notify_all();
  }
  for (auto& t : FWorkers) t.join();
  // Workers leave without serving what is still queued, so those connections are closed here.
  for (int fd : FQueue) close(fd);
  std::lock_guard<std::mutex> lk(FMutex);
  if (FListen >= 0) close(FListen);
}

// Does not lock FMutex itself, because SetFault calls it with that mutex held and a std::mutex
// cannot be locked twice by one thread.
void TAlarmDeviceEmulator::Listen() {
  // Non-blocking: the accept loop calls accept under the mutex, and a socket
  // closed by SetFault and made again may come back under the same number, so
  // a readiness seen on the old socket must not block on the new one.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  // Allows binding the same port again after Refuse, although earlier connections on it may still
  // be in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(FPort));
  inet_pton(AF_INET, FAddress.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    close(fd);
    throw std::runtime_error("alarm device emulator: cannot listen on " + FAddress + ":" +
                             std::to_string(FPort));
  }
  // With port 0 the system picks the port. Keeping the real number in FPort lets Port report it
  // and makes a later reopening use the same one.
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  FPort = ntohs(a.sin_port);
  FListen = fd;
}

void TAlarmDeviceEmulator::Release() {
  std::lock_guard<std::mutex> lk(FMutex);
  FReleased = true;
  FReleasedCv.notify_all();
}

// Applies to connections whose serving starts after this call, since Serve copies the fault and
// its parameter at its start.
void TAlarmDeviceEmulator::SetFault(TFault Fault, int Param) {
  std::lock_guard<std::mutex> lk(FMutex);
  FFault = Fault;
  FParam = Param;
  // Choosing Hold closes the gate again; otherwise an earlier Release would let the new answers
  // straight through.
  if (Fault == TFault::Hold) FReleased = false;
  if (Fault == TFault::Refuse && FListen >= 0) {
    // Shut down first: a poll on the descriptor in the accept thread would
    // otherwise keep the socket listening until it returns.
    shutdown(FListen, SHUT_RDWR);
    close(FListen);
    FListen = -1;
  } else if (Fault != TFault::Refuse && FListen < 0) {
    Listen();
  }
}

void TAlarmDeviceEmulator::AcceptLoop() {
  while (!FStop) {
    int listenFd;
    {
      // Only the descriptor is copied under the lock. Polling with the mutex held would block the
      // workers and the test's calls.
      std::lock_guard<std::mutex> lk(FMutex);
      listenFd = FListen;
    }
    if (listenFd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int fd;
    {
      // The descriptor may have been closed by SetFault meanwhile.
      std::lock_guard<std::mutex> lk(FMutex);
      if (FListen != listenFd) continue;
      // The accepted socket is blocking, as SOCK_NONBLOCK is not passed here and Linux does not
      // inherit it from the listening socket.
      fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) continue;
    // Counts at accept time, so connections that are still queued or get closed unread are
    // included.
    ++FConnections;
    std::lock_guard<std::mutex> lk(FQueueMutex);
    FQueue.push_back(fd);
    FQueued.notify_one();
  }
}

void TAlarmDeviceEmulator::Work() {
  for (;;) {
    int fd;
    {
      std::unique_lock<std::mutex> lk(FQueueMutex);
      FQueued.wait(lk, [this] { return FStop || !FQueue.empty(); });
      // Stopping goes before queued work; the destructor closes what is left.
      if (FStop) return;
      fd = FQueue.front();
      FQueue.pop_front();
    }
    // Runs without the queue lock, as it may block for seconds. Serve returns from many places and
    // never closes the descriptor, so the close after it covers them all.
    Serve(fd);
    close(fd);
  }
}

void TAlarmDeviceEmulator::Serve(int Fd) {
  TFault fault;
  int param;
  {
    std::lock_guard<std::mutex> lk(FMutex);
    fault = FFault;
    param = FParam;
  }
  if (fault == TFault::AcceptClose) return;
  int one = 1;
  setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  // One deadline covers the command byte and the operands together.
  const auto until = SteadyClock::now() + std::chrono::seconds(5);
  std::string request;
  if (!ReadFor(Fd, request, 1, until, FStop)) return;
  const int operands = OperandBytes(request[0]);
  // An unknown command has -1 operands; the first test stops that from being turned into a huge
  // length.
  const bool whole = operands >= 0 && ReadFor(Fd, request, 1 + static_cast<std::size_t>(operands), until, FStop);
  std::string reply;
  bool known = false;
  {
    // Recording the request and changing the state under one lock means that a test which sees the
    // request also sees its effect. Unknown and incomplete requests are recorded too. The state
    // changes before the fault acts, so even a silent device has carried out the command.
    std::lock_guard<std::mutex> lk(FMutex);
    FRequests.push_back(request);
    if (whole) known = Handle(request, reply);
  }
  if (!known) return;
  switch (fault) {
    case TFault::Silent:
      WaitPeerClose(Fd, FStop);
      return;
    case TFault::Slow:
      // Sleeps in steps of 10 ms to notice a stop, which rounds the delay up: a param of 25 waits
      // three steps, 30 ms.
      for (int waited = 0; waited < param && !FStop; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      break;
    case TFault::Hold: {
      // The wait gives up FMutex, so other workers and the test can go on. It wakes every 50 ms
      // because the destructor sets FStop without notifying this condition.
      std::unique_lock<std::mutex> lk(FMutex);
      while (!FReleased && !FStop) FReleasedCv.wait_for(lk, std::chrono::milliseconds(50));
      break;
    }
    case TFault::ShortReply:
      // Commands without a reply have nothing to shorten and behave as usual.
      if (!reply.empty()) reply.pop_back();
      break;
    case TFault::ADCut:
      if (request[0] == 'a') {
        // A param beyond the reply length sends the whole reply; the connection then stays open
        // without an end of stream.
        SendAll(Fd, reply.substr(0, static_cast<std::size_t>(param)));
        WaitPeerClose(Fd, FStop);
        return;
      }
      break;
    // Refuse also ends up here: a connection accepted before the listening socket was closed is
    // answered normally.
    default:
      break;
  }
  SendAll(Fd, reply);
  // Let the client read the reply and close first, as a device that
  // lingers on its side would; a client that does not close is not waited
  // for long.
  shutdown(Fd, SHUT_WR);
  const auto lingerUntil = SteadyClock::now() + std::chrono::seconds(2);
  char buf[256];
  // Reading on until the client closes also drains surplus bytes; closing a socket with unread
  // data can reset the connection and lose the reply.
  while (!FStop && SteadyClock::now() < lingerUntil) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    if (recv(Fd, buf, sizeof buf, 0) <= 0) break;
  }
}

// Needs FMutex held, so it must use the fields and not the locking accessors. The request must
// have its full length by OperandBytes, as the offsets are not checked here.
bool TAlarmDeviceEmulator::Handle(const std::string& q, std::string& Reply) {
  auto byte = [&q](std::size_t i) { return static_cast<std::uint8_t>(q[i]); };
  // Keeps 12 bits, so an address always falls within the 4096 ROM bytes: the operands 1F FE give
  // 0xFFE.
  auto addr = [&](std::size_t at) { return (byte(at) << 8 | byte(at + 1)) & 0x0FFF; };
  switch (q[0]) {
    case 'U': case 'W':
      FSignal = byte(1);
      return true;
    case 'F': case 'R':
      // The braces build the string from three characters, so the closing zero byte is part of the
      // reply.
      Reply = std::string{q[0], static_cast<char>(FSignal), '\0'};
      return true;
    case 'M':
      // The command carries 33 operand bytes; the last one is read but not kept.
      FMessage = q.substr(1, 32);
      return true;
    case 'T':
      FClock = GetBE32(q, 1);
      return true;
    case 'r':
      ++FResets;
      // A reset clears only the signal; ROM, outputs and settings stay as they are.
      FSignal = 0;
      return true;
    case 'S':
      for (std::size_t i = 0; i < 5; ++i) FNetConfig[i] = GetBE32(q, 1 + 4 * i);
      return true;
    case 'I':
      for (std::uint32_t v : FNetConfig) PutBE32(Reply, v);
      return true;
    case 'E': {
      const int ch = byte(1), lowHigh = byte(2);
      // A bad channel or limit changes nothing and closes the connection without a reply. Channel
      // 3 with 1 gives index (3 - 1) * 2 + 1 = 5, the AD3 high flag.
      if (ch < 1 || ch > 4 || lowHigh > 1) return false;
      FRangeFlags[static_cast<std::size_t>((ch - 1) * 2 + lowHigh)] = byte(3);
      return true;
    }
    case 'C':
      Reply.assign(FRangeFlags.begin(), FRangeFlags.end());
      return true;
    case 'B':
      FROM[static_cast<std::size_t>(addr(1))] = byte(3);
      return true;
    case 'L': {
      const int a = addr(1);
      // Each address is masked separately, so a write at 0xFFE goes to 0xFFE, 0xFFF, 0x000 and
      // 0x001.
      for (int i = 0; i < 4; ++i) FROM[static_cast<std::size_t>((a + i) & 0x0FFF)] = byte(3 + static_cast<std::size_t>(i));
      return true;
    }
    case '1':
      Reply.assign(1, static_cast<char>(FROM[static_cast<std::size_t>(addr(1))]));
      return true;
    case '4': {
      const int a = addr(1);
      for (int i = 0; i < 4; ++i) Reply.push_back(static_cast<char>(FROM[static_cast<std::size_t>((a + i) & 0x0FFF)]));
      return true;
    }
    case 'o':
      FDOutput = byte(1);
      return true;
    case 'g':
      Reply.assign(1, static_cast<char>(FDOutput));
      return true;
    case 'i':
      Reply.assign(1, static_cast<char>(FDInput));
      return true;
    case 'a':
      for (const auto& b : FADBlocks) Reply += b;
      return true;
    default:
      return false;
  }
}

// The size is fixed: 1 + 4 + 4 + 1024 * 2 = 2057 bytes. Missing samples are filled with zeros and
// those past 1024 are dropped.
std::string TAlarmDeviceEmulator::ADBlock(std::uint8_t Overflow, std::uint32_t NextWritePointer,
                                          std::uint32_t TransferPointer,
                                          const std::vector<std::uint16_t>& Samples) {
  std::string b(1, static_cast<char>(Overflow));
  PutBE32(b, NextWritePointer);
  PutBE32(b, TransferPointer);
  for (std::size_t i = 0; i < 1024; ++i) {
    const std::uint16_t v = i < Samples.size() ? Samples[i] : 0;
    b.push_back(static_cast<char>(v >> 8));
    b.push_back(static_cast<char>(v & 0xFF));
  }
  return b;
}

// This and the other locking getters return copies, so the caller holds no reference into state
// that a worker may change.
std::uint8_t TAlarmDeviceEmulator::Signal() { const std::lock_guard<std::mutex> lk(FMutex); return FSignal; }
void TAlarmDeviceEmulator::SetSignal(std::uint8_t State) { const std::lock_guard<std::mutex> lk(FMutex); FSignal = State; }
std::uint8_t TAlarmDeviceEmulator::ROMByte(int Addr) {
  const std::lock_guard<std::mutex> lk(FMutex);
  return FROM[static_cast<std::size_t>(Addr & 0x0FFF)];
}
std::uint32_t TAlarmDeviceEmulator::ROMLongword(int Addr) {
  const std::lock_guard<std::mutex> lk(FMutex);
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | FROM[static_cast<std::size_t>((Addr + i) & 0x0FFF)];
  return v;
}
void TAlarmDeviceEmulator::SetROMByte(int Addr, std::uint8_t Value) {
  const std::lock_guard<std::mutex> lk(FMutex);
  FROM[static_cast<std::size_t>(Addr & 0x0FFF)] = Value;
}
void TAlarmDeviceEmulator::SetROMLongword(int Addr, std::uint32_t Value) {
  const std::lock_guard<std::mutex> lk(FMutex);
  for (int i = 0; i < 4; ++i) {
    // Shifts of 24, 16, 8 and 0 put the highest byte at the lowest address, the same order in
    // which 'L' and '4' carry it.
    FROM[static_cast<std::size_t>((Addr + i) & 0x0FFF)] = static_cast<std::uint8_t>(Value >> (24 - 8 * i));
  }
}
std::uint8_t TAlarmDeviceEmulator::DOutput() { const std::lock_guard<std::mutex> lk(FMutex); return FDOutput; }
void TAlarmDeviceEmulator::SetDOutput(std::uint8_t Value) { const std::lock_guard<std::mutex> lk(FMutex); FDOutput = Value; }
void TAlarmDeviceEmulator::SetDInput(std::uint8_t Value) { const std::lock_guard<std::mutex> lk(FMutex); FDInput = Value; }
std::array<std::uint8_t, 8> TAlarmDeviceEmulator::RangeFlags() { const std::lock_guard<std::mutex> lk(FMutex); return FRangeFlags; }
void TAlarmDeviceEmulator::SetRangeFlags(const std::array<std::uint8_t, 8>& Flags) {
  const std::lock_guard<std::mutex> lk(FMutex);
  FRangeFlags = Flags;
}
std::array<std::uint32_t, 5> TAlarmDeviceEmulator::NetConfig() { const std::lock_guard<std::mutex> lk(FMutex); return FNetConfig; }
void TAlarmDeviceEmulator::SetNetConfig(const std::array<std::uint32_t, 5>& Config) {
  const std::lock_guard<std::mutex> lk(FMutex);
  FNetConfig = Config;
}
std::string TAlarmDeviceEmulator::Message() { const std::lock_guard<std::mutex> lk(FMutex); return FMessage; }
std::uint32_t TAlarmDeviceEmulator::Clock() { const std::lock_guard<std::mutex> lk(FMutex); return FClock; }
int TAlarmDeviceEmulator::Resets() { const std::lock_guard<std::mutex> lk(FMutex); return FResets; }
// Channel counts from 1 to 4. The block is stored at whatever length it has, and 'a' sends it
// unchanged.
void TAlarmDeviceEmulator::SetADBlock(int Channel, const std::string& Block) {
  const std::lock_guard<std::mutex> lk(FMutex);
  FADBlocks[static_cast<std::size_t>(Channel - 1)] = Block;
}
std::vector<std::string> TAlarmDeviceEmulator::Requests() { const std::lock_guard<std::mutex> lk(FMutex); return FRequests; }
void TAlarmDeviceEmulator::ClearRequests() { const std::lock_guard<std::mutex> lk(FMutex); FRequests.clear(); }

// Count is the total recorded since the start or the last ClearRequests, not the number of new
// requests.
bool TAlarmDeviceEmulator::WaitRequests(std::size_t Count, std::chrono::milliseconds Timeout) {
  const auto until = SteadyClock::now() + Timeout;
  while (SteadyClock::now() < until) {
    if (Requests().size() >= Count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last look catches a request that came during the final sleep, and makes a zero time-out a
  // plain check.
  return Requests().size() >= Count;
}

// The port is the one really bound, so the item stays right when the emulator chose a free port.
// Group and Enabled keep their defaults.
TAlarmDeviceFileItem AlarmDeviceItem(const std::string& Name, const TAlarmDeviceEmulator& Device,
                                     const std::string& Type, bool SystemAlert) {
  TAlarmDeviceFileItem i;
  i.Name = Name;
  i.Host = Device.Address();
  i.Port = std::to_string(Device.Port());
  i.Type = Type;
  i.Alert = SystemAlert ? "True" : "False";
  return i;
}

void WriteAlarmDeviceFile(const std::string& File, const std::vector<TAlarmDeviceFileItem>& Items,
                          const std::string& LastUpdate) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "Shift_JIS";
  pugi::xml_node root = doc.append_child("Document");
  root.append_attribute("xmlns") = kovel::KOVEL_NAMESPACE;
  root.append_child("Description").text() = "alarm device file";
  root.append_child("LastUpdate").text() = LastUpdate.c_str();
  pugi::xml_node list = root.append_child("AlarmDeviceList");
  for (const auto& i : Items) {
    pugi::xml_node item = list.append_child("Item");
    // The order of this table is the order of the elements in the file. It holds pointers into the
    // current item, which outlives it.
    const std::pair<const char*, const std::string*> fields[] = {
        {"Enabled", &i.Enabled}, {"Type", &i.Type},  {"Name", &i.Name},     {"Group", &i.Group},
        {"IsSystemAlertDevice", &i.Alert}, {"HostName", &i.Host}, {"PortNumber", &i.Port}};
    for (const auto& [name, text] : fields) item.append_child(name).text() = text->c_str();
  }
  const std::filesystem::path parent = std::filesystem::path(File).parent_path();
  // A bare file name has no parent folder, so there is nothing to create.
  if (!parent.empty()) std::filesystem::create_directories(parent);
  WriteFileBytes(File, kovel::SaveBytes(doc));
}

}  // namespace castra_test
