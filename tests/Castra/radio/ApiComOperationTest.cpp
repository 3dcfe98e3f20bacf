// The port object of a radio module on a pseudo-terminal, the test playing
// the module byte by byte: the exchange of one command with its answer,
// answers that do not belong to the waiting command, multi-frame answers,
// garbage, time-outs and event frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castra/radio/ApiComOperation.h"
#include "Castra/devices/DeviceText.h"
#include "Castra/radio/XbeeFrameSet.h"
#include "support/CastraServer.h"
#include "tools/PtyDevice.h"

using namespace castra::devices;
using namespace std::chrono_literals;
using castra_test::TPtyDevice;

namespace {

std::string Frame(const std::string& DataHex) {
  const std::string data = HexToBytes(DataHex);
  std::string head = {static_cast<char>(0x7E), static_cast<char>(data.size() >> 8),
                      static_cast<char>(data.size() & 0xFF)};
  return head + data + std::string(1, static_cast<char>(ApiChecksum(data)));
}

class ApiPort : public ::testing::Test {
 protected:
  void Open(bool UseEventFrame = true, int TimeOutMs = 400) {
    dev = std::make_unique<TPtyDevice>(folder.Path() + "/COM7");
    TApiPortEnv env;
    env.PortName = "COM7";
    env.PortFolder = folder.Path();
    env.ComTimeOutMs = TimeOutMs;
    env.UseEventFrame = UseEventFrame;
    env.OnEventFrame = [this](std::string_view f) {
      std::lock_guard<std::mutex> lk(m);
      events.push_back(HexForm(f));
    };
    env.Log = [this](const std::string& t) {
      std::lock_guard<std::mutex> lk(m);
      log.push_back(t);
    };
    port = std::make_unique<TApiComOperation>(std::make_unique<TXBeeFrameSet>(), env);
  }
  // Sends an AT command on a thread; the module's side then plays.
  std::future<int> Ask(const std::string& At, TApiAnswer& Answer) {
    std::string f;
    TXBeeFrameSet::ATCommand(1, At, "", f);
    return std::async(std::launch::async, [this, f, &Answer] { return port->SendAndRecv(f, Answer); });
  }
  // Waits for the frame the server wrote.
  std::string Written(size_t Bytes) { return HexForm(dev->Receive(Bytes, 2s)); }
  bool Logged(const std::string& Needle) {
    std::lock_guard<std::mutex> lk(m);
    for (const auto& l : log) {
      if (l.find(Needle) != std::string::npos) return true;
    }
    return false;
  }
  size_t Events() {
    std::lock_guard<std::mutex> lk(m);
    return events.size();
  }

  castra_test::TempDir folder;
  std::unique_ptr<TPtyDevice> dev;
  std::unique_ptr<TApiComOperation> port;
  std::mutex m;
  std::vector<std::string> events, log;
};

TEST_F(ApiPort, AnAnswerCompletesOnlyTheCommandItBelongsTo) {
  Open();
  TApiAnswer a;
  auto sl = Ask("SL", a);
  EXPECT_EQ(Written(8), "7E00040801534C57");
  // A late SH answer, an answer of a remote command and a transmit status
  // come first: none of them ends the SL command.
  dev->Send(Frame("88015348000013A200") + Frame("97010013A20040A0B0C012345348" "00") + Frame("890100"));
  dev->Send(Frame("8801534C0040A0B0C0"));
  ASSERT_EQ(sl.get(), kApiFrameValid);
  EXPECT_EQ(HexForm(a.Frame), HexForm(Frame("8801534C0040A0B0C0")));
  EXPECT_TRUE(a.MultiFrames.empty());
  EXPECT_TRUE(Logged("answer frame dropped (API 0x88 SH), the command waits for another answer"));
  // An answer with nobody waiting is dropped too, and the next command is
  // not completed by it.
  dev->Send(Frame("8801534C0011111111"));
  std::this_thread::sleep_for(50ms);
  auto sl2 = Ask("SL", a);
  Written(8);
  EXPECT_EQ(sl2.get(), kApiWaitTimeout);
  // An error status still hands the frame over.
  auto ch = Ask("CH", a);
  Written(8);
  dev->Send(Frame("880143480" "2"));
  EXPECT_EQ(ch.get(), kApiFrameStatusError);
  EXPECT_EQ(HexForm(a.Frame), HexForm(Frame("8801434802")));
}

TEST_F(ApiPort, NodeDiscoveryGathersUpTo100Frames) {
  Open();
  auto nodes = [](int n) {
    std::string all;
    for (int i = 0; i < n; i++) all += Frame("88014E4400" "0001" "0013A20000000001" "28" "4100");
    return all;
  };
  struct Case {
    const char* Name;
    int Nodes;
    std::string Closing;  // "" = none
    int Status;
    size_t Gathered;
  } cases[] = {
      {"no node", 0, "88014E4400", kApiFrameValid, 0},
      {"three nodes", 3, "88014E4400", kApiFrameValid, 3},
      {"exactly 100", 100, "88014E4400", kApiFrameValid, 100},
      {"a 101st data frame", 101, "", kApiFrameTooBig, 100},
      {"closing frame with an error", 2, "88014E4401", kApiFrameStatusError, 2},
      {"no closing frame", 2, "", kApiWaitTimeout, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    TApiAnswer a;
    auto nd = Ask("ND", a);
    Written(8);
    dev->Send(nodes(k.Nodes) + (k.Closing.empty() ? std::string() : Frame(k.Closing)));
    EXPECT_EQ(nd.get(), k.Status);
    EXPECT_EQ(a.MultiFrames.size(), k.Gathered);
    std::this_thread::sleep_for(100ms);  // the rest of an overflowing answer is dropped
  }
  EXPECT_TRUE(Logged("ComPortRxChar:*ERROR* last-frame found with error status."));
}

TEST_F(ApiPort, GarbageFailsTheWaitingCommandAndTheStreamRecovers) {
  Open();
  TApiAnswer a;
  auto sh = Ask("SH", a);
  Written(8);
  // A read that starts inside a frame, then an event frame in the same read.
  dev->Send(HexToBytes("53480000") + Frame("8A02"));
  EXPECT_EQ(sh.get(), kApiFrameReadError);
  for (int i = 0; i < 100 && Events() == 0; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Events(), 1u);
  EXPECT_TRUE(Logged("ComPortRxChar:*ERROR* frame data corrupted, initializing frame buffers.."));
  // A frame with a bad checksum.
  auto sl = Ask("SL", a);
  Written(8);
  std::string bad = Frame("8801534C0040A0B0C0");
  bad.back() = static_cast<char>(bad.back() + 1);
  dev->Send(bad);
  EXPECT_EQ(sl.get(), kApiFrameChecksumError);
  // A frame split across reads with pauses still answers the next command.
  auto my = Ask("MY", a);
  Written(8);
  dev->SendSplit(Frame("88014D59000001"), 3, 20ms);
  EXPECT_EQ(my.get(), kApiFrameValid);
  // ResetFrameBuffer drops a partly received frame.
  dev->Send(Frame("8A03").substr(0, 4));
  std::this_thread::sleep_for(50ms);
  port->ResetFrameBuffer();
  dev->Send(Frame("8A04"));
  for (int i = 0; i < 100 && Events() < 2; i++) std::this_thread::sleep_for(10ms);
  std::lock_guard<std::mutex> lk(m);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], HexForm(Frame("8A04")));
}

TEST_F(ApiPort, EventFramesAreHandedOnOnlyWhenAsked) {
  Open(false);
  dev->Send(Frame("8A02") + Frame("81123428004142") + Frame("8212345678123456782800010000"));
  TApiAnswer a;
  auto vr = Ask("VR", a);
  Written(8);
  dev->Send(Frame("8801565200" "10E8"));
  EXPECT_EQ(vr.get(), kApiFrameValid);
  EXPECT_EQ(Events(), 0u);
}

TEST_F(ApiPort, ALostPortEndsTheWaitAtOnce) {
  Open(true, 10000);
  TApiAnswer a;
  auto started = std::chrono::steady_clock::now();
  auto sh = Ask("SH", a);
  Written(8);
  dev->HangUp();
  EXPECT_EQ(sh.get(), kApiWaitFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
