// The alarm device protocol against the emulated device: the bytes of each
// request, the values read from the replies, and the failed exchanges
// (refused, closed, silent, short, cut, too slow to connect).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Castra/alarm/AlarmProtocol.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/TestSupport.h"

using namespace castra::alarm;
using castra_test::ErrorOf;
using castra_test::TAlarmDeviceEmulator;
using Fault = TAlarmDeviceEmulator::TFault;

namespace {

// These waits are far below the 5000 ms that a default TAlarmTiming allows for connecting and for
// I/O, so the cases that have to run into a timeout end quickly.
constexpr TAlarmTiming kFast{1000, 500, 1500, 3000};

// Builds a string from byte values. Zero bytes are kept, whereas a std::string made from a plain
// literal would end at the first one.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// Drives TAlarmProtocol directly, without the command layer: the tests set up the emulator, call
// one operation with To() as its target, and look at the recorded request, the returned value or
// the error text. The target is passed on each call, so one proto can serve any number of
// addresses.
class AlarmProtocol : public ::testing::Test {
 protected:
  TDeviceAddress To() const { return {dev.Address(), std::to_string(dev.Port())}; }
  TAlarmDeviceEmulator dev{"127.0.0.3"};
  TAlarmProtocol proto{kFast};
};

}  // namespace

TEST(AlarmProtocolTiming, ProductWaitsAreBounded) {
  const TAlarmTiming t;
  // The connect and I/O waits are pinned to exact values, while the two deadlines merely have to
  // be positive and may be tuned without breaking this test.
  EXPECT_EQ(t.ConnectMs, 5000);
  EXPECT_EQ(t.IoMs, 5000);
  EXPECT_GT(t.ReplyDeadlineMs, 0);
  EXPECT_GT(t.ADDeadlineMs, 0);
}

TEST_F(AlarmProtocol, RequestBytes) {
  // The second argument switches the signal commands to other letters: 0x57 instead of 0x55 for
  // the write and 'R' instead of 'F' for the read.
  TAlarmProtocol alt(kFast, true);
  // tm_year counts from 1900 and tm_mon from 0, so 100 with the month left at zero and day 1 is 1
  // January 2000, midnight.
  std::tm y2k{};
  y2k.tm_year = 100;
  y2k.tm_mday = 1;
  struct Case {
    const char* what;
    std::function<void()> op;
    std::string bytes;
  };
  // Multi-byte numbers travel with the high byte first: ROM address 4095 is 0F FF, and port 27103
  // takes four bytes, 00 00 69 DF. A message is padded with spaces to 32 characters and closed by
  // a zero byte, so "HELLO" gets 27 spaces.
  const Case cases[] = {
      {"signal write", [&] { proto.SendSignalToDevice(To(), 0x09); }, "\x55\x09"},
      {"signal write, other letters", [&] { alt.SendSignalToDevice(To(), 0x09); }, "\x57\x09"},
      {"signal read", [&] { proto.ReceiveSignalFromDevice(To()); }, "F"},
      {"signal read, other letters", [&] { alt.ReceiveSignalFromDevice(To()); }, "R"},
      {"message", [&] { proto.SendMessageToDevice(To(), "HELLO"); },
       "MHELLO" + std::string(27, ' ') + std::string(1, '\0')},
      {"clock", [&] { proto.SendSyncClockDevice(To(), y2k); }, Bytes({0x54, 0xBC, 0x17, 0x43, 0x70, 0})},
      {"reset", [&] { proto.SendResetToDevice(To()); }, Bytes({0x72, 0})},
      {"net config write",
       [&] { proto.SendNetConfigToDevice(To(), {0xC0A80001, 0xFFFFFF00, 0xC0A80000, 0xC0A800FE, 27103}); },
       Bytes({'S', 192, 168, 0, 1, 255, 255, 255, 0, 192, 168, 0, 0, 192, 168, 0, 254, 0, 0, 0x69, 0xDF})},
      {"net config read", [&] { proto.ReceiveNetConfigFromDevice(To()); }, "I"},
      {"range flag", [&] { proto.SendRangeCheckRunFlagsToDevice(To(), 2, 1, 1); }, Bytes({'E', 2, 1, 1})},
      {"range flags read", [&] { proto.ReceiveRangeCheckRunFlagsFromDevice(To()); }, "C"},
      {"ROM byte at the last address", [&] { proto.SendConfigByteToDevice(To(), 4095, 1); },
       Bytes({0x42, 0x0F, 0xFF, 0x01})},
      {"ROM longword", [&] { proto.SendConfigLongwordToDevice(To(), 116, 27102); },
       Bytes({0x4C, 0x00, 0x74, 0x00, 0x00, 0x69, 0xDE})},
      {"ROM byte read", [&] { proto.ReceiveConfigByteFromDevice(To(), 50); }, Bytes({'1', 0, 50})},
      {"ROM longword read", [&] { proto.ReceiveConfigLongwordFromDevice(To(), 112); }, Bytes({'4', 0, 112})},
      {"outputs write", [&] { proto.SendDOUTPUTToDevice(To(), 0xA5); }, Bytes({'o', 0xA5})},
      {"outputs read", [&] { proto.ReceiveDOUTPUTFromDevice(To()); }, "g"},
      {"inputs read", [&] { proto.ReceiveDINPUTFromDevice(To()); }, "i"},
  };
  for (const Case& c : cases) {
    // The recorded requests are dropped for each case, so the count of 1 below also proves that an
    // operation sends its bytes as a single request.
    dev.ClearRequests();
    EXPECT_EQ(ErrorOf(c.op), "") << c.what;
    ASSERT_EQ(dev.Requests().size(), 1u) << c.what;
    EXPECT_EQ(dev.Requests()[0], c.bytes) << c.what;
  }
}

TEST_F(AlarmProtocol, RepliesAreRead) {
  dev.SetSignal(0x21);
  EXPECT_EQ(proto.ReceiveSignalFromDevice(To()), 0x21);
  dev.SetROMByte(50, 0x7E);
  EXPECT_EQ(proto.ReceiveConfigByteFromDevice(To(), 50), 0x7E);
  dev.SetROMLongword(116, 27102);
  EXPECT_EQ(proto.ReceiveConfigLongwordFromDevice(To(), 116), 27102u);
  dev.SetDOutput(0x0A);
  EXPECT_EQ(proto.ReceiveDOUTPUTFromDevice(To()), 0x0A);
  dev.SetDInput(0x81);
  EXPECT_EQ(proto.ReceiveDINPUTFromDevice(To()), 0x81);
  // Any non-zero byte reads as true, which the 7 at index 4 is there to show.
  dev.SetRangeFlags({0, 1, 0, 0, 7, 0, 0, 1});
  const auto flags = proto.ReceiveRangeCheckRunFlagsFromDevice(To());
  EXPECT_EQ(flags, (std::array<bool, 8>{false, true, false, false, true, false, false, true}));
  // The addresses have their top bit set, so a conversion through a signed type that changed the
  // value would show up here.
  dev.SetNetConfig({0xCB007105, 0xFFFFFF00, 0xCB007100, 0xCB007101, 27103});
  const TNetConfig net = proto.ReceiveNetConfigFromDevice(To());
  EXPECT_EQ(net.IPAddr, 0xCB007105u);
  EXPECT_EQ(net.DefGW, 0xCB007101u);
  EXPECT_EQ(net.PortNo, 27103u);

  for (int ch = 1; ch <= 4; ++ch) {
    // Each channel gets samples of its own, for example 300 and 3000 for channel 3, so channels
    // stored in the wrong order would not pass.
    dev.SetADBlock(ch, TAlarmDeviceEmulator::ADBlock(0, 3, 1, {0, static_cast<std::uint16_t>(ch * 100),
                                                               static_cast<std::uint16_t>(ch * 1000)}));
  }
  TADBufferStore store;
  proto.ReceiveADBuffFromDevice(To(), store);
  for (int ch = 1; ch <= 4; ++ch) {
    // Channels are numbered from 1 on the device but stored from index 0.
    const TADChannel& c = store.ch[static_cast<std::size_t>(ch - 1)];
    EXPECT_EQ(c.next_wr_ptr, 3u);
    EXPECT_EQ(c.trans_ptr, 1u);
    EXPECT_EQ(c.ad_buff[1], ch * 100);
    EXPECT_EQ(c.ad_buff[2], ch * 1000);
  }
}

TEST_F(AlarmProtocol, ROMAddressAboveTheLastFailsWithoutConnecting) {
  const int before = dev.Connections();
  // 4096 is the first address refused, 4095 being accepted in RequestBytes. Reads and writes of
  // both widths are tried, since each operation has to make the check before it connects.
  for (auto op : std::vector<std::function<void()>>{
           [&] { proto.SendConfigByteToDevice(To(), 4096, 0); },
           [&] { proto.SendConfigLongwordToDevice(To(), 5000, 0); },
           [&] { proto.ReceiveConfigByteFromDevice(To(), 65535); },
           [&] { proto.ReceiveConfigLongwordFromDevice(To(), 4096); }}) {
    EXPECT_EQ(ErrorOf(op), "ROM address overflow");
  }
  EXPECT_EQ(dev.Connections(), before);
}

TEST_F(AlarmProtocol, FaultsAreFailedExchangesNeverStaleValues) {
  struct Case {
    Fault fault;
    int param;
    const char* error;  // "" = the exchange succeeds
  };
  // The reply is five four-byte numbers, hence the 20 bytes. ShortReply stops one byte before the
  // end and still counts as a failure, while Slow delivers everything within the waits and must
  // succeed.
  const Case cases[] = {
      {Fault::Refuse, 0, "Socket Error, could not connect to 127.0.0.3:"},
      {Fault::AcceptClose, 0, "Socket Read Error, the device answered 0 of 20 bytes"},
      {Fault::Silent, 0, "Socket Read Error, the device answered 0 of 20 bytes"},
      {Fault::ShortReply, 0, "Socket Read Error, the device answered 19 of 20 bytes"},
      {Fault::Slow, 200, ""},
  };
  dev.SetNetConfig({1, 2, 3, 4, 5});
  for (const Case& c : cases) {
    dev.SetFault(c.fault, c.param);
    // A fresh, zeroed result for each case keeps the port of an earlier round from passing as the
    // answer of this one.
    TNetConfig got{};
    const auto start = std::chrono::steady_clock::now();
    const std::string error = ErrorOf([&] { got = proto.ReceiveNetConfigFromDevice(To()); });
    const auto took = std::chrono::steady_clock::now() - start;
    if (*c.error == '\0') {
      EXPECT_EQ(error, "");
      EXPECT_EQ(got.PortNo, 5u);
    } else {
      // rfind with position 0 tests for a prefix. The rest of the text is left open because the
      // port, for one, differs between runs.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    // The extra second is slack for a busy machine: with kFast a case may take up to 2500 ms.
    EXPECT_LT(took, std::chrono::milliseconds(kFast.ReplyDeadlineMs + 1000));
  }
  // The same proto object works again at once, so a failed exchange leaves nothing behind that
  // would spoil the next one.
  dev.SetFault(Fault::None);
  EXPECT_EQ(proto.ReceiveNetConfigFromDevice(To()).PortNo, 5u);
}

TEST_F(AlarmProtocol, ADReplyCutShortFailsAfterTheChannelsThatCame) {
  dev.SetADBlock(1, TAlarmDeviceEmulator::ADBlock(1, 7, 7, {11, 12}));
  dev.SetADBlock(2, TAlarmDeviceEmulator::ADBlock(1, 9, 9, {21, 22}));
  // Sending stops after 3000 bytes, which is past the end of channel 1 but inside channel 2.
  dev.SetFault(Fault::ADCut, 3000);
  TADBufferStore store;
  // This marker would be overwritten by the 21 of the device if a partly received channel were
  // stored.
  store.ch[1].ad_buff[0] = 999;
  const auto start = std::chrono::steady_clock::now();
  // The whole text is compared: unlike the fixed-size replies, this read reports no byte counts.
  EXPECT_EQ(ErrorOf([&] { proto.ReceiveADBuffFromDevice(To(), store); }), "Socket Read Error");
  // The read gave up once no byte came for the I/O wait.
  const auto took = std::chrono::steady_clock::now() - start;
  // The 50 ms below the I/O wait allow for timer rounding. A lower figure would mean that the read
  // ended for some other reason than the missing bytes.
  EXPECT_GE(took, std::chrono::milliseconds(kFast.IoMs - 50));
  EXPECT_EQ(store.ch[0].next_wr_ptr, 7u);
  EXPECT_EQ(store.ch[0].ad_buff[1], 12);
  EXPECT_EQ(store.ch[1].ad_buff[0], 999);  // channel 2 had not fully come
}

TEST_F(AlarmProtocol, ADPointerOutsideTheRingIsAFailedExchange) {
  dev.SetADBlock(1, TAlarmDeviceEmulator::ADBlock(0, 3, 1, {5, 6, 7}));
  // Slots run from 0 to 1023, so 1024 is the smallest pointer outside the ring.
  dev.SetADBlock(3, TAlarmDeviceEmulator::ADBlock(0, 1024, 1, {}));
  TADBufferStore store;
  const std::string error = ErrorOf([&] { proto.ReceiveADBuffFromDevice(To(), store); });
  EXPECT_EQ(error.rfind("A/D pointer out of range, CH3", 0), 0u) << error;
  EXPECT_EQ(store.ch[0].ad_buff[2], 7);
  // The pointers are checked before the channel is stored: channel 3 keeps its initial 0 and does
  // not show the 1024, whereas channel 1, which came earlier, is already in place.
  EXPECT_EQ(store.ch[2].next_wr_ptr, 0u);
}

TEST(AlarmProtocolConnect, AConnectThatHangsEndsAtTheConnectWait) {
  // A listener that never accepts and whose queue is full: further
  // connection requests go unanswered, as to a host that is not there.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.5", &a.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  // The port was left at 0 for the system to choose, so it has to be read back before anything can
  // connect.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking sockets are needed because connect would otherwise hang here once the queue is
    // full. Its result is ignored, as a connection still in progress is just what is wanted.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  // Gives the fillers time to take up the queue before the measured connect begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TAlarmTiming t = kFast;
  t.ConnectMs = 400;
  const TAlarmProtocol proto(t);
  const auto start = std::chrono::steady_clock::now();
  const std::string error =
      ErrorOf([&] { proto.ReceiveDOUTPUTFromDevice({"127.0.0.5", std::to_string(ntohs(a.sin_port))}); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error.rfind("Socket Error, could not connect", 0), 0u) << error;
  // The lower bound, just under the 400 ms wait, shows that the connect really hung; an immediate
  // refusal would carry the same error prefix but come much sooner.
  EXPECT_GE(took, std::chrono::milliseconds(350));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  // The fillers stay open until the measurement is done, since they are what keeps the queue full.
  for (int fd : fillers) close(fd);
  close(listener);
}
