// The ZigBee side of the radio frame engine without a service: the address
// table, the frame set on a port (a pseudo-terminal with the test playing
// the module) with its address learning, the transmit request builder and
// the ZigBee I/O sample decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castra/radio/ApiComOperation.h"
#include "Castra/devices/DeviceText.h"
#include "Castra/radio/ZigBeeAddrTable.h"
#include "Castra/radio/ZigBeeFrameSet.h"
#include "Castra/radio/ZigBeeIOSample.h"
#include "support/CastraServer.h"
#include "support/RadioTest.h"
#include "tools/PtyDevice.h"

using namespace castra::devices;
using namespace std::chrono_literals;
using castra_test::TPtyDevice;

namespace {

// DataHex is the frame data alone. FrameHex puts the start delimiter and length before it and the
// checksum after it, so a test spells out just the type byte and what follows.
std::string Frame(const std::string& DataHex) { return HexToBytes(castra_test::FrameHex(DataHex)); }

std::array<unsigned char, 8> A64(const std::string& Hex) { return ParseAddr64(Hex); }

// The 64-bit address Prefix (14 digits) followed by N as 2 digits.
std::string Addr(int N, const char* Prefix = "0013A200400000") {
  // Sixteen digits and the terminating zero. N has to stay below 256: a third hex digit would be
  // cut off and two numbers could give the same address.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%s%02X", Prefix, N);
  return hex;
}

// A missing address gives "none" instead of a number, so one comparison checks both that the entry
// exists and what it holds.
std::string Learnt(const TZigBeeAddrTable& T, const std::string& Hex) {
  std::uint16_t a = 0;
  return T.FindAddr16(A64(Hex), a) ? Addr16Hex(a) : "none";
}

TEST(ZigBeeAddrTable, KeepsOneEntryPerAddressUpToAHundred) {
  TZigBeeAddrTable t;
  t.UpdateEntry(A64("0013A20040000001"), 0x1001);
  t.UpdateEntry(A64("0013A20040000002"), 0x1002);  // differs in the last byte only
  t.UpdateEntry(A64("0013A20040000001"), 0x2001);  // a new 16-bit address, in place
  EXPECT_EQ(t.Count(), 2u);
  EXPECT_EQ(Learnt(t, "0013A20040000001"), "2001");
  // Entries are numbered from 1. Entry 2 is still the second address, so the third update changed
  // entry 1 and appended nothing.
  EXPECT_EQ(Addr64Hex(t.GetEntry(2).Addr64), "0013A20040000002");
  // With two entries, 0 and 3 are the nearest numbers outside the valid range on either side.
  for (std::size_t idx : {std::size_t{0}, std::size_t{3}}) {
    // EXPECT_THROW checks only the type of the exception, so the inner handler compares the text
    // and throws it again for the macro to see.
    EXPECT_THROW(
        try { t.GetEntry(idx); } catch (const EZigBeeAddrTableError& e) {
          EXPECT_STREQ(e.what(), "table index error");
          throw;
        },
        EZigBeeAddrTableError);
  }
  // Adds 98 addresses to the two already there. Addr writes i in hex, so the last one ends in 64,
  // and none repeats an earlier address.
  for (int i = 3; i <= 100; i++) t.UpdateEntry(A64(Addr(i)), static_cast<std::uint16_t>(i));
  EXPECT_EQ(t.Count(), 100u);
  try {
    t.UpdateEntry(A64("0013A200FFFFFFFF"), 1);
    ADD_FAILURE() << "a 101st address was taken";
  } catch (const EZigBeeAddrTableError& e) {
    EXPECT_STREQ(e.what(), "table size exceed");
  }
  EXPECT_EQ(t.Count(), 100u);
  t.UpdateEntry(A64("0013A20040000002"), 0x3002);  // known addresses still change
  EXPECT_EQ(Learnt(t, "0013A20040000002"), "3002");
  t.Clear();
  EXPECT_EQ(t.Count(), 0u);
  EXPECT_EQ(Learnt(t, "0013A20040000002"), "none");
  // The address refused by the full table is taken after Clear, and numbering starts again at 1.
  t.UpdateEntry(A64("0013A200FFFFFFFF"), 7);
  EXPECT_EQ(Addr64Hex(t.GetEntry(1).Addr64), "0013A200FFFFFFFF");
}

TEST(ZigBeeAddrTable, AddressTextsAreCheckedBeforeTheyAreConverted) {
  // In order: empty, 15 digits, 17 digits, then two texts of the right length, 16, with a
  // character that is no hex digit.
  for (const char* bad : {"", "0013A2004000000", "0013A200400000011", "0013A2004000000G", "0013A20040 00001"}) {
    SCOPED_TRACE(bad);
    try {
      ParseAddr64(bad);
      ADD_FAILURE() << "taken";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Address64 format error");
    }
  }
  // Lower case is accepted on the way in; the texts made from addresses are in upper case.
  EXPECT_EQ(Addr64Hex(ParseAddr64("0013a2004000abcd")), "0013A2004000ABCD");
  EXPECT_EQ(Addr16Hex(ParseAddr16("fffe")), "FFFE");
}

TEST(ZigBeeAddrTable, ListingsNeverSeeAClearHalfway) {
  TZigBeeAddrTable t;
  std::atomic<bool> stop{false};
  // Each round stores the 16-bit address i in entry i and then empties the table, so the entries
  // of an intact table count up from 1.
  std::thread writer([&] {
    while (!stop) {
      for (int i = 1; i <= 50; i++) t.UpdateEntry(A64(Addr(i)), static_cast<std::uint16_t>(i));
      t.Clear();
    }
  });
  for (int n = 0; n < 2000; n++) {
    const std::vector<TZigBeeAddrEntry> snap = t.Snapshot();
    // A snapshot may hold from 0 to 50 entries, depending on when it was taken, but position 0
    // must hold 1, position 1 must hold 2 and so on. A listing taken in the middle of a clear
    // could break that sequence.
    for (std::size_t i = 0; i < snap.size(); i++) ASSERT_EQ(snap[i].Addr16, i + 1);
  }
  stop = true;
  writer.join();
}

TEST(ZigBeeFrameSet, TransmitRequestsAreBuiltOrRefused) {
  std::string f;
  ASSERT_EQ(TZigBeeFrameSet::TXDataAddr64(1, "0013A20040000001", "FFFE", 0, 0, "4142", f), 0);
  EXPECT_EQ(HexForm(f), HexForm(Frame("1001" "0013A20040000001" "FFFE" "00" "00" "4142")));
  // 400 hex digits are 200 data bytes, the largest size taken. The length field counts 14 more:
  // type 1, frame ID 1, addresses 8 and 2, radius 1 and options 1, which makes 214.
  ASSERT_EQ(TZigBeeFrameSet::TXDataAddr64(1, "0013A20040000001", "FFFE", 0, 0, std::string(400, 'A'), f), 0);
  EXPECT_EQ(ApiLengthField(f), 214u);
  // A refused request must leave the output string alone, so a known text is put there first. The
  // cases are 201 data bytes, a 64-bit address one digit short, a 16-bit address one digit long,
  // and data with an odd number of digits.
  f = "untouched";
  struct Case {
    const char* Dest64;
    const char* Dest16;
    std::string Data;
    int Result;
  } cases[] = {
      {"0013A20040000001", "FFFE", std::string(402, 'A'), kApiLibRFDataTooBig},
      {"0013A2004000001", "FFFE", "41", kApiLibParamError},
      {"0013A20040000001", "FFFEF", "41", kApiLibParamError},
      {"0013A20040000001", "FFFE", "414", kApiLibParamError},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(TZigBeeFrameSet::TXDataAddr64(1, k.Dest64, k.Dest16, 0, 0, k.Data, f), k.Result) << k.Data;
    EXPECT_EQ(f, "untouched");
  }
  ASSERT_EQ(TZigBeeFrameSet::ATCommand(1, "NI", "", f), 0);
  // The length 0004 covers 08 01 4E 49. These add up to A0, and FF minus A0 gives the checksum 5F.
  EXPECT_EQ(HexForm(f), "7E000408014E495F");
}

TEST(ZigBeeIOSample, DecodesTheZigBeeChannelSet) {
  struct Case {
    const char* Name;
    // The layout is sample count, digital mask (2 bytes), analog mask (1 byte), then for each
    // sample a digital word, present only if the digital mask is not 0, and 2 bytes per analog
    // channel. In the first case 0001 sets channel 0 and 0123 is 291. In the third, mask 81 picks
    // channels 0 and 7, so each of the two samples takes 4 bytes.
    std::string Hex;
    std::vector<std::pair<int, int>> DIO, ADC;  // of the last sample
    std::size_t Samples;
    std::string Error;
  } cases[] = {
      {"one digital, one analog", "01" "0001" "01" "0001" "0123", {{0, 1}}, {{0, 291}}, 1, ""},
      // Bits 8 and 9 of the word are no channels; 10-12 are.
      {"high digital channels", "01" "1C01" "00" "1F01", {{0, 1}, {10, 1}, {11, 1}, {12, 1}}, {}, 1, ""},
      {"supply voltage as channel 7", "02" "0000" "81" "0001" "0B00" "0002" "0C00", {}, {{0, 2}, {7, 3072}}, 2, ""},
      {"masks ask for more than there is", "01" "0001" "01" "0001", {}, {}, 0, "IOFrameData length error, with DIO"},
      {"no digital channel, too long", "01" "0000" "01" "012300", {}, {}, 0, "IOFrameData length error, no DIO"},
      {"odd length", "010", {}, {}, 0, "IOFrameData error"},
      {"header cut short", "0100", {}, {}, 0, "idx error"},
      {"past 255 bytes", std::string(512, '0'), {}, {}, 0, "IOFrameData error"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    try {
      TIOSamples s = BuildZBIOSamples(k.Hex);
      // Reached only when decoding did not throw, so a case that expects an error fails here. A
      // case that expects none but throws fails in the handler, where its text is compared with an
      // empty one.
      ASSERT_TRUE(k.Error.empty()) << "decoded";
      ASSERT_EQ(s.size(), k.Samples);
      EXPECT_EQ(s.back().DIO, k.DIO);
      EXPECT_EQ(s.back().ADC, k.ADC);
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), k.Error);
    }
  }
}

// The frame set on a port: the test plays the module.
class ZigBeePort : public ::testing::Test {
 protected:
  void Open(bool UseEventFrame = true) {
    dev = std::make_unique<TPtyDevice>(folder.Path() + "/COM9");
    TApiPortEnv env;
    env.PortName = "COM9";
    env.PortFolder = folder.Path();
    env.ComTimeOutMs = 400;
    env.UseEventFrame = UseEventFrame;
    // The handlers take the same mutex as Events and Logged, because frames can arrive while the
    // test thread is reading the lists.
    env.OnEventFrame = [this](std::string_view f) {
      std::lock_guard<std::mutex> lk(m);
      events.push_back(HexForm(f));
    };
    env.Log = [this](const std::string& t) {
      std::lock_guard<std::mutex> lk(m);
      log.push_back(t);
    };
    // The frame set works on the fixture's table, so a test can fill it beforehand and read from
    // it what was learnt.
    auto set = std::make_unique<TZigBeeFrameSet>(table, UseEventFrame, env.Log);
    port = std::make_unique<TApiComOperation>(std::move(set), env);
  }
  // SendAndRecv waits for an answer that the test itself has to send, so it runs on another
  // thread. Answer is held by reference: it must outlive the call and be read only after get() has
  // returned.
  std::future<int> Send(const std::string& F, TApiAnswer& Answer) {
    return std::async(std::launch::async, [this, F, &Answer] { return port->SendAndRecv(F, Answer); });
  }
  std::size_t Events() {
    std::lock_guard<std::mutex> lk(m);
    return events.size();
  }
  // VR through the port, the module answering it.
  int AskVR() {
    std::string vr;
    TZigBeeFrameSet::ATCommand(1, "VR", "", vr);
    TApiAnswer a;
    auto f = Send(vr, a);
    // Waits for the whole request before answering, so that the answer cannot come ahead of the
    // command it belongs to.
    dev->Receive(vr.size(), 2s);
    dev->Send(Frame("8801565200" "2270"));
    return f.get();
  }
  bool Logged(const std::string& Needle) {
    std::lock_guard<std::mutex> lk(m);
    for (const auto& l : log) {
      if (l.find(Needle) != std::string::npos) return true;
    }
    return false;
  }

  castra_test::TempDir folder;
  TZigBeeAddrTable table;
  std::unique_ptr<TPtyDevice> dev;
  std::unique_ptr<TApiComOperation> port;
  std::mutex m;
  std::vector<std::string> events, log;
};

TEST_F(ZigBeePort, AnEventFrameAndTheAnswerInOneReadBothArrive) {
  Open();
  std::string tx;
  ASSERT_EQ(TZigBeeFrameSet::TXDataAddr64(1, "0013A20040000001", "FFFE", 0, 0, "41", tx), 0);
  TApiAnswer a;
  auto sent = Send(tx, a);
  dev->Receive(tx.size(), 2s);
  // A packet from node 2, a modem status (no addresses) and the transmit
  // status with node 1's address, in one read.
  dev->Send(Frame("90" "0013A20040000002" "2002" "01" "4142") + Frame("8A02") +
            Frame("8B01" "1001" "00" "00" "00"));
  ASSERT_EQ(sent.get(), kApiFrameValid);
  EXPECT_EQ(HexForm(a.Frame), HexForm(Frame("8B0110010000" "00")));
  // Events are not tied to the return of the command, so the test polls for them, for about a
  // second at most.
  for (int i = 0; i < 100 && Events() < 2; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Events(), 2u);
  EXPECT_EQ(Learnt(table, "0013A20040000002"), "2002");
  EXPECT_EQ(table.Count(), 1u);  // the modem status taught nothing
  // A delivery failure is a status error.
  auto failed = Send(tx, a);
  dev->Receive(tx.size(), 2s);
  // The delivery status is the 24 after the retry count. The frame is well formed and answers the
  // request, yet the result is an error.
  dev->Send(Frame("8B01" "FFFE" "00" "24" "00"));
  EXPECT_EQ(failed.get(), kApiFrameStatusError);
}

TEST_F(ZigBeePort, NodeAnswersAndRemoteAnswersTeachAddresses) {
  Open();
  std::string nd;
  ASSERT_EQ(TZigBeeFrameSet::ATCommand(1, "ND", "", nd), 0);
  TApiAnswer a;
  auto discovery = Send(nd, a);
  dev->Receive(nd.size(), 2s);
  std::string burst;
  for (int i = 1; i <= 3; i++) {
    burst += Frame("88014E4400" "100" + std::to_string(i) + "0013A2004000000" + std::to_string(i) + "4E3" +
                   std::to_string(i) + "00" "FFFE" "01" "00" "C105" "101E");
  }
  // The node answers are followed by one with no data, which ends the discovery. It is not counted
  // in MultiFrames, hence three frames and not four.
  dev->Send(burst + Frame("88014E4400"));
  ASSERT_EQ(discovery.get(), kApiFrameValid);
  EXPECT_EQ(a.MultiFrames.size(), 3u);
  EXPECT_EQ(Learnt(table, "0013A20040000003"), "1003");
  // A remote answer teaches its responder's address even with an error status.
  std::string rat;
  ASSERT_EQ(TZigBeeFrameSet::RemoteATCommand(1, "0013A20040000009", "FFFE", "D3", 2, "", rat), 0);
  auto remote = Send(rat, a);
  dev->Receive(rat.size(), 2s);
  dev->Send(Frame("9701" "0013A20040000009" "4009" "4433" "04"));
  EXPECT_EQ(remote.get(), kApiFrameStatusError);
  EXPECT_EQ(Learnt(table, "0013A20040000009"), "4009");
}

TEST_F(ZigBeePort, AFullTableNeverStopsReception) {
  Open();
  // The zero prefix keeps these 100 addresses apart from those of the two senders below, so each
  // sender would need a new entry and meets the full table.
  for (int i = 0; i < 100; i++) table.UpdateEntry(A64(Addr(i, "00000000000000")), 1);
  dev->Send(Frame("90" "0013A20040000002" "2002" "01" "41") + Frame("92" "0013A20040000003" "2003" "01" "00"));
  for (int i = 0; i < 100 && Events() < 2; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Events(), 2u);
  EXPECT_TRUE(Logged("address 0013A20040000002 not learnt: table size exceed"));
  EXPECT_EQ(AskVR(), kApiFrameValid);  // the next command is still served
}

TEST_F(ZigBeePort, FramesTooShortForTheirTypeTeachNothingAndHarmNothing) {
  Open();
  // A packet cut inside its source address, a transmit status without its
  // delivery status, node and remote answers without their addresses.
  dev->Send(Frame("90" "0013A200") + Frame("8B01" "1001") + Frame("88014E4400" "1001" "0013") +
            Frame("9701" "0013A2004000"));
  // The VR answer follows the short frames on the same line, so they have been read by the time it
  // arrives and the checks below need no polling.
  EXPECT_EQ(AskVR(), kApiFrameValid);
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(Events(), 1u);  // the short packet is still an event; its handler checks its length
}

TEST_F(ZigBeePort, WithoutEventFramesNothingIsLearntFromThem) {
  Open(false);
  // Both frames carry complete addresses that would fit in the empty table, so only the
  // switched-off event frames can keep them out of it.
  dev->Send(Frame("90" "0013A20040000002" "2002" "01" "41") + Frame("95" "0013A20040000004" "2004" "02" "00"));
  EXPECT_EQ(AskVR(), kApiFrameValid);
  EXPECT_EQ(Events(), 0u);
  EXPECT_EQ(table.Count(), 0u);
}

}  // namespace
