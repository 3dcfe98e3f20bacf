/*
 * Turns each device operation into a short byte request and, where an answer is expected, a reply
 * of fixed length. The request builders lay out a command letter and its binary arguments;
 * Exchange opens a connection, writes the request and reads exactly the bytes asked for, and the
 * Send and Receive methods are thin pairs over the two. The A/D transfer runs its own loop because
 * its answer comes as one block per channel. Failures to connect, write or read are raised as
 * EJobAbort, and no connection is kept between calls.
 */
#include "Castra/alarm/AlarmProtocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "Castra/core/JobAbort.h"
#include "Castra/alarm/AlarmValues.h"
#include "kovel/IntText.h"
#include "kovel/KOVELSocket.h"

namespace castra::alarm {

namespace {

// Most significant byte first, whatever the byte order of the host: 0x12345678 goes out as 12 34
// 56 78.
void PutLongword(std::string& Out, std::uint32_t V) {
  Out.push_back(static_cast<char>(V >> 24 & 0xFF));
  Out.push_back(static_cast<char>(V >> 16 & 0xFF));
  Out.push_back(static_cast<char>(V >> 8 & 0xFF));
  Out.push_back(static_cast<char>(V & 0xFF));
}

// The inverse of PutLongword. The step through unsigned char matters where char is signed: a byte
// 80 would otherwise widen to FFFFFF80 and spoil the higher bytes. At + 3 must lie inside In.
std::uint32_t GetLongword(std::string_view In, std::size_t At) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(In[At])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(In[At + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(In[At + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(In[At + 3]));
}

// Needs a reply of at least one byte; the callers here ask Exchange for exactly one.
std::uint8_t Byte0(const std::string& Reply) { return static_cast<std::uint8_t>(Reply[0]); }

// A connected socket to the device with the protocol's waits.
kovel::TKOVELSocket Open(const TDeviceAddress& To, const TAlarmTiming& Timing, int DeadlineMs) {
  // The address keeps its port as text, which is converted at each exchange, before connecting.
  const std::int32_t port = kovel::ReadInt32Or<EJobAbort>(To.Port, kovel::TIntGrammar::Dollar);
  kovel::TKOVELSocket s = kovel::TKOVELSocket::Connect(To.Host, port, Timing.ConnectMs);
  if (!s.IsOpen()) {
    throw EJobAbort("Socket Error, could not connect to " + To.Host + ":" + To.Port);
  }
  s.SetIOTimeout(Timing.IoMs);
  // The overall limit is a parameter because the A/D transfer has its own, ADDeadlineMs, in place
  // of ReplyDeadlineMs.
  s.SetExchangeLimit(DeadlineMs, 0);
  return s;
}

}  // namespace

// Both 0 and kMaxROMAddr are accepted. Without the check ROMRequest would cut a negative address
// to two bytes, -1 becoming FF FF.
void CheckROMAddr(int ROMAddr) {
  if (ROMAddr < 0 || ROMAddr > kMaxROMAddr) throw EJobAbort("ROM address overflow");
}

std::string SignalRequest(char Command, std::uint8_t State) {
  // The braces select the character list constructor, giving two bytes; with parentheses Command
  // would be taken as a repeat count. A state of 0 is sent like any other.
  return std::string{Command, static_cast<char>(State)};
}

// Six bytes: the letter, the clock value in four, and a closing 0.
std::string ClockRequest(const std::tm& LocalTime) {
  std::string r(1, 'T');
  PutLongword(r, DeviceClockValue(LocalTime));
  r.push_back('\0');
  return r;
}

// The request carries no length; a 0 byte closes the text.
std::string MessageRequest(std::string_view Text) {
  std::string r(1, 'M');
  r += MessageBytes(Text);
  r.push_back('\0');
  return r;
}

std::string NetConfigRequest(const TNetConfig& c) {
  std::string r(1, 'S');
  // The letter and five longwords make 21 bytes. ReceiveNetConfigFromDevice reads values by
  // position, so a change of order here concerns it too.
  for (std::uint32_t v : {c.IPAddr, c.IPMask, c.NetAddr, c.DefGW, c.PortNo}) PutLongword(r, v);
  return r;
}

// The address goes high byte first, 0x0102 as 01 02. It is checked here, so an address out of
// range raises before a connection is opened.
std::string ROMRequest(char Command, int ROMAddr) {
  CheckROMAddr(ROMAddr);
  return std::string{Command, static_cast<char>(ROMAddr >> 8 & 0xFF), static_cast<char>(ROMAddr & 0xFF)};
}

// ReplyBytes is the exact length to wait for; 0 means a command whose answer is not needed.
std::string TAlarmProtocol::Exchange(const TDeviceAddress& To, std::string_view Request,
                                     std::size_t ReplyBytes) const {
  kovel::TKOVELSocket s = Open(To, FTiming, FTiming.ReplyDeadlineMs);
  if (!s.WriteAll(Request)) throw EJobAbort("Socket Write Error");
  if (ReplyBytes == 0) {
    // The device may answer or close; what it says is not used. A reset,
    // though, says it dropped the request unread.
    pollfd p{s.Fd(), POLLIN, 0};
    // A successful write only means the local system took the bytes, so a reset can show up just
    // here. A device that stays silent costs the full IoMs and still counts as success, as does an
    // orderly close.
    if (poll(&p, 1, FTiming.IoMs) > 0) {
      char drop[256];
      if (recv(s.Fd(), drop, sizeof drop, MSG_DONTWAIT) < 0 && errno == ECONNRESET) {
        throw EJobAbort("Socket Read Error, the device reset the connection");
      }
    }
    return {};
  }
  std::string reply;
  // On a short answer reply keeps what did arrive, which gives texts such as "answered 7 of 20
  // bytes". Bytes beyond ReplyBytes are left unread.
  if (!s.ReadExact(reply, ReplyBytes)) {
    throw EJobAbort("Socket Read Error, the device answered " + std::to_string(reply.size()) +
                         " of " + std::to_string(ReplyBytes) + " bytes");
  }
  return reply;
}

// FAltCommandChar changes only the letters of the signal write and the signal read; the other
// commands use the same letter either way.
void TAlarmProtocol::SendSignalToDevice(const TDeviceAddress& To, std::uint8_t State) const {
  Exchange(To, SignalRequest(FAltCommandChar ? 'W' : 'U', State), 0);
}

std::uint8_t TAlarmProtocol::ReceiveSignalFromDevice(const TDeviceAddress& To) const {
  // The device answers the command letter, the state and a 0 byte.
  std::string reply = Exchange(To, std::string(1, FAltCommandChar ? 'R' : 'F'), 2);
  // The state is the second byte, after the echoed letter, hence a read of two.
  return static_cast<std::uint8_t>(reply[1]);
}

void TAlarmProtocol::SendMessageToDevice(const TDeviceAddress& To, std::string_view Text) const {
  Exchange(To, MessageRequest(Text), 0);
}

void TAlarmProtocol::SendSyncClockDevice(const TDeviceAddress& To, const std::tm& LocalTime) const {
  Exchange(To, ClockRequest(LocalTime), 0);
}

// Case counts in the command letters: 'r' resets the device while 'R' is the alternative signal
// read, and 'I' reads the network settings while 'i' reads the inputs.
void TAlarmProtocol::SendResetToDevice(const TDeviceAddress& To) const {
  Exchange(To, std::string{'r', '\0'}, 0);
}

void TAlarmProtocol::SendNetConfigToDevice(const TDeviceAddress& To, const TNetConfig& Config) const {
  Exchange(To, NetConfigRequest(Config), 0);
}

TNetConfig TAlarmProtocol::ReceiveNetConfigFromDevice(const TDeviceAddress& To) const {
  // Five longwords of four bytes each, starting at 0, 4, 8, 12 and 16.
  std::string r = Exchange(To, "I", 20);
  return {GetLongword(r, 0), GetLongword(r, 4), GetLongword(r, 8), GetLongword(r, 12),
          GetLongword(r, 16)};
}

// Each argument is cut to one byte without a range check, so 256 would be sent as 0; callers pass
// values that fit.
void TAlarmProtocol::SendRangeCheckRunFlagsToDevice(const TDeviceAddress& To, int Channel,
                                                    int LowHigh, int RunFlag) const {
  Exchange(To,
           std::string{'E', static_cast<char>(Channel), static_cast<char>(LowHigh),
                       static_cast<char>(RunFlag)},
           0);
}

std::array<bool, 8> TAlarmProtocol::ReceiveRangeCheckRunFlagsFromDevice(const TDeviceAddress& To) const {
  std::string r = Exchange(To, "C", 8);
  std::array<bool, 8> flags{};
  // One byte per flag, and any value other than 0 counts as set.
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = r[i] != 0;
  return flags;
}

// Four bytes in all: letter, two address bytes, value. The longword form below has the same head
// and four value bytes, seven in all.
void TAlarmProtocol::SendConfigByteToDevice(const TDeviceAddress& To, int ROMAddr,
                                            std::uint8_t Value) const {
  std::string r = ROMRequest('B', ROMAddr);
  r.push_back(static_cast<char>(Value));
  Exchange(To, r, 0);
}

void TAlarmProtocol::SendConfigLongwordToDevice(const TDeviceAddress& To, int ROMAddr,
                                                std::uint32_t Value) const {
  std::string r = ROMRequest('L', ROMAddr);
  PutLongword(r, Value);
  Exchange(To, r, 0);
}

// The letters '1' and '4' of the two ROM reads match the number of bytes each waits for.
std::uint8_t TAlarmProtocol::ReceiveConfigByteFromDevice(const TDeviceAddress& To, int ROMAddr) const {
  return Byte0(Exchange(To, ROMRequest('1', ROMAddr), 1));
}

std::uint32_t TAlarmProtocol::ReceiveConfigLongwordFromDevice(const TDeviceAddress& To,
                                                              int ROMAddr) const {
  // The view into the temporary reply is good only until this expression ends, so the value is
  // taken out within it.
  return GetLongword(Exchange(To, ROMRequest('4', ROMAddr), 4), 0);
}

// All eight outputs go in one byte, so changing a single output means sending the others with it.
void TAlarmProtocol::SendDOUTPUTToDevice(const TDeviceAddress& To, std::uint8_t Outputs) const {
  Exchange(To, std::string{'o', static_cast<char>(Outputs)}, 0);
}

std::uint8_t TAlarmProtocol::ReceiveDOUTPUTFromDevice(const TDeviceAddress& To) const {
  return Byte0(Exchange(To, "g", 1));
}

std::uint8_t TAlarmProtocol::ReceiveDINPUTFromDevice(const TDeviceAddress& To) const {
  return Byte0(Exchange(To, "i", 1));
}

// Blocks are parsed straight into Store as they arrive: if the third fails, the first two have
// already been handled. Callers hold the device lock that guards the store.
void TAlarmProtocol::ReceiveADBuffFromDevice(const TDeviceAddress& To, TADBufferStore& Store) const {
  kovel::TKOVELSocket s = Open(To, FTiming, FTiming.ADDeadlineMs);
  if (!s.WriteAll("a")) throw EJobAbort("Socket Write Error");
  // The result is not looked at; a device that stays silent is reported by the first read that
  // fails.
  s.WaitReadable(FTiming.IoMs);
  for (int ch = 0; ch < kADChannels; ++ch) {
    std::string block;
    if (!s.ReadExact(block, kADBlockBytes)) throw EJobAbort("Socket Read Error");
    // The store is indexed from 0, while the parser is given channel numbers from 1.
    ParseADBlock(block, ch + 1, Store.ch[static_cast<std::size_t>(ch)]);
  }
}

}  // namespace castra::alarm
