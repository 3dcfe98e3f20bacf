// One broker connection against a broker the test drives byte by byte:
// answers handed to waiters whenever they come, the publication queue
// (order, bound, resends), QoS 2 exactly once, and every way a broker can
// break the stream -- each ending the connection, never the server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castra/mqtt/MqttClient.h"
#include "support/CastraServer.h"
#include "support/MqttHostileBroker.h"
#include "support/TestSupport.h"

using namespace castra::mqtt;
using castra_test::MqttHostileBroker;
using Bytes = MqttHostileBroker::Bytes;
using namespace std::chrono_literals;

namespace {

// Collects the client's log lines and the publications it hands on; a
// gate holds the event thread inside the "script" while a test fills the
// queue behind it.
struct TSink {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<std::string> Lines;
  std::vector<TMQTTPublication> Runs;
  bool Gate = false;   // while set, a run waits
  int Waiting = 0;     // runs held at the gate

  TMQTTClient::TLogFn Log() {
    return [this](const std::string& m, const std::string& t) {
      std::lock_guard<std::mutex> lk(Mutex);
      Lines.push_back(m + ": " + t);
      Changed.notify_all();
    };
  }
  TMQTTClient::TPublishFn Publish() {
    return [this](const TMQTTPublication& p) {
      std::unique_lock<std::mutex> lk(Mutex);
      ++Waiting;
      Changed.notify_all();
      Changed.wait(lk, [this] { return !Gate; });
      --Waiting;
      Runs.push_back(p);
      Changed.notify_all();
    };
  }
  void SetGate(bool On) {
    std::lock_guard<std::mutex> lk(Mutex);
    Gate = On;
    Changed.notify_all();
  }
  template <class P>
  bool WaitUntil(P Pred, std::chrono::milliseconds T = 5s) {
    std::unique_lock<std::mutex> lk(Mutex);
    return Changed.wait_for(lk, T, Pred);
  }
  bool WaitLog(const std::string& Needle, std::chrono::milliseconds T = 5s) {
    return WaitUntil([&] {
      for (const auto& l : Lines) {
        if (l.find(Needle) != std::string::npos) return true;
      }
      return false;
    }, T);
  }
  std::size_t RunCount() {
    std::lock_guard<std::mutex> lk(Mutex);
    return Runs.size();
  }
  std::vector<std::string> Topics() {
    std::lock_guard<std::mutex> lk(Mutex);
    std::vector<std::string> t;
    for (const auto& r : Runs) t.push_back(r.Topic + "=" + std::string(r.Payload.begin(), r.Payload.end()));
    return t;
  }
};

class MqttClientTest : public ::testing::Test {
 protected:
  TMQTTClientOptions Options() {
    TMQTTClientOptions o;
    o.ClientID = "c1";
    o.Title = "T1";
    o.Host = "127.0.0.1";
    o.Port = broker.Port();
    o.InitBuffSize = 0;
    return o;
  }
  // A client connected to the test's broker.
  std::unique_ptr<TMQTTClient> Connect(TMQTTClientOptions o) {
    auto c = std::make_unique<TMQTTClient>(o, sink.Log(), sink.Publish());
    EXPECT_TRUE(c->SocketReady());
    EXPECT_TRUE(broker.Accept());
    return c;
  }
  std::unique_ptr<TMQTTClient> Connect() { return Connect(Options()); }

  // Holds the event thread inside the script of one publication, so what
  // the broker sends next waits in the queue.
  void HoldEventThread(const std::string& Payload = "run") {
    sink.SetGate(true);
    ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("a", Payload, 0, 0)));
    ASSERT_TRUE(sink.WaitUntil([&] { return sink.Waiting == 1; }));
  }

  bool WaitClosed(TMQTTClient& c, std::chrono::milliseconds T = 5s) {
    const auto until = std::chrono::steady_clock::now() + T;
    while (c.SocketReady()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  MqttHostileBroker broker;
  TSink sink;
};

}  // namespace

TEST_F(MqttClientTest, RefusedConnectionLeavesAClientThatOnlyFails) {
  TMQTTClientOptions o = Options();
  castra_test::ClosedTcpPort nobody;
  o.Port = nobody.Port();
  TMQTTClient c(o, sink.Log(), sink.Publish());
  EXPECT_FALSE(c.SocketReady());
  TMQTTFrame f;
  MQTT_BuildPacket_PINGREQ(f);
  EXPECT_EQ(castra_test::ErrorOf([&] { c.SendFrameData(f); }), "SocketReady check failed");
  EXPECT_EQ(c.WaitForAnswer(MQTT_PINGRESP, TMQTTClient::AnyID, 1000), nullptr);
}

TEST_F(MqttClientTest, ConnectToAStalledListenerGivesUpInItsTime) {
  castra_test::MqttStalledListener stalled;
  TMQTTClientOptions o = Options();
  o.Port = stalled.Port();
  o.ConnectTimeoutMs = 300;
  const auto t0 = std::chrono::steady_clock::now();
  TMQTTClient c(o, sink.Log(), sink.Publish());
  EXPECT_FALSE(c.SocketReady());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST_F(MqttClientTest, AnswersReachTheirWaiterWhenEverTheyCome) {
  auto c = Connect();
  // Queued before anyone waits.
  ASSERT_TRUE(broker.Send(MqttHostileBroker::IDPacket(0x40, 17)));
  auto early = c->WaitForAnswer(MQTT_PUBACK, 17, 5000);
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early->Key(), "4_17");

  // Arriving during the wait, behind an answer for someone else, and in
  // pieces of one byte.
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    broker.Send(MqttHostileBroker::IDPacket(0x90 /* SUBACK */, 3));
    for (std::uint8_t b : Bytes{0x90, 0x03, 0x00, 0x04, 0x01}) {
      broker.Send({b});
      std::this_thread::sleep_for(20ms);
    }
  });
  auto suback = c->WaitForAnswer(MQTT_SUBACK, 4, 5000);
  late.join();
  ASSERT_NE(suback, nullptr);
  suback->Analyze();
  EXPECT_EQ(suback->SubackGrantedQoSList, "1");
  // The other one stays for its own waiter; the same one is not there twice.
  EXPECT_NE(c->WaitForAnswer(MQTT_SUBACK, 3, 0), nullptr);
  EXPECT_EQ(c->WaitForAnswer(MQTT_SUBACK, 4, 0), nullptr);

  // Two packets in one write are both queued; "any ID" takes them in order.
  ASSERT_TRUE(broker.Send({0xD0, 0x00, 0x20, 0x02, 0x00, 0x05}));
  EXPECT_NE(c->WaitForAnswer(MQTT_PINGRESP, TMQTTClient::AnyID, 5000), nullptr);
  auto connack = c->WaitForAnswer(MQTT_CONNACK, TMQTTClient::AnyID, 5000);
  ASSERT_NE(connack, nullptr);
  connack->Analyze();
  EXPECT_EQ(connack->ConnectReturnCode, 5);
  EXPECT_TRUE(c->SocketReady());
}

TEST_F(MqttClientTest, AnswersNobodyTakesExpire) {
  TMQTTClientOptions o = Options();
  o.AnswerMaxAgeMs = 200;
  o.AnswerQueueLimit = 4;
  auto c = Connect(o);
  for (int id = 1; id <= 6; ++id) ASSERT_TRUE(broker.Send(MqttHostileBroker::IDPacket(0x40, id)));
  ASSERT_TRUE(sink.WaitLog("answer queue full, oldest answer dropped"));
  // At most the limit is kept, the newest.
  EXPECT_EQ(c->WaitForAnswer(MQTT_PUBACK, 1, 0), nullptr);
  EXPECT_NE(c->WaitForAnswer(MQTT_PUBACK, 6, 1000), nullptr);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(c->WaitForAnswer(MQTT_PUBACK, 5, 0), nullptr);
  EXPECT_EQ(c->QueuedAnswers(), 0u);
}

TEST_F(MqttClientTest, PublicationsRunInArrivalOrderAndQoS0NeverReplacesAnother) {
  auto c = Connect();
  HoldEventThread("0");
  // Queued behind the running one: QoS 0 publications share no key.
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("a", std::to_string(i), 0, 0)));
  std::this_thread::sleep_for(100ms);
  sink.SetGate(false);
  ASSERT_TRUE(sink.WaitUntil([&] { return sink.Runs.size() == 5; }));
  EXPECT_EQ(sink.Topics(), (std::vector<std::string>{"a=0", "a=1", "a=2", "a=3", "a=4"}));
}

TEST_F(MqttClientTest, AResendOfAQueuedQoS1PublicationRunsOnce) {
  auto c = Connect();
  HoldEventThread();
  ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("q1", "first", 1, 7)));
  ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("q1", "other", 1, 8)));
  ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("q1", "again", 1, 7, true)));
  std::this_thread::sleep_for(100ms);
  sink.SetGate(false);
  ASSERT_TRUE(sink.WaitUntil([&] { return sink.Runs.size() == 3; }));
  // The resend took the first copy's place.
  EXPECT_EQ(sink.Topics(), (std::vector<std::string>{"a=run", "q1=again", "q1=other"}));
  {
    std::lock_guard<std::mutex> lk(sink.Mutex);
    EXPECT_TRUE(sink.Runs[1].Dup);
    EXPECT_EQ(sink.Runs[1].MessageID, 7);
  }
  // One PUBACK each, in order.
  auto a1 = broker.ReadPacketOfType(4);
  auto a2 = broker.ReadPacketOfType(4);
  ASSERT_TRUE(a1 && a2);
  EXPECT_EQ(MqttHostileBroker::IDOf(*a1), 7);
  EXPECT_EQ(MqttHostileBroker::IDOf(*a2), 8);
  EXPECT_FALSE(broker.ReadPacketOfType(4, 200));
}

TEST_F(MqttClientTest, AFullPublicationQueueDropsAndLogsTheDrops) {
  TMQTTClientOptions o = Options();
  o.PublishQueueLimit = 3;
  auto c = Connect(o);
  HoldEventThread();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("a", std::to_string(i), 0, 0)));
  ASSERT_TRUE(sink.WaitLog("publication queue full (limit 3)"));
  for (int i = 0; i < 500 && c->DroppedPublications() < 7; ++i) std::this_thread::sleep_for(10ms);
  sink.SetGate(false);
  ASSERT_TRUE(sink.WaitUntil([&] { return sink.Runs.size() == 4; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sink.Topics(), (std::vector<std::string>{"a=run", "a=0", "a=1", "a=2"}));
  EXPECT_EQ(c->DroppedPublications(), 7u);
  // The count reaches the log, in few lines.
  c->Close();
  std::size_t total = 0, lines = 0;
  auto tally = [&] {
    total = lines = 0;
    for (const auto& l : sink.Lines) {
      auto at = l.find("), ");
      if (l.find("publication(s) dropped") == std::string::npos || at == std::string::npos) continue;
      total += std::stoul(l.substr(at + 3));
      ++lines;
    }
    return total == 7;
  };
  EXPECT_TRUE(sink.WaitUntil(tally));
  EXPECT_LE(lines, 2u);
}

TEST_F(MqttClientTest, AFullQueueHoldsQoS1AtTheBrokerAndStillLetsAnswersThrough) {
  TMQTTClientOptions o = Options();
  o.PublishQueueLimit = 2;
  auto c = Connect(o);
  HoldEventThread();
  // Two fill the queue; the next ones are held, not dropped.
  for (int id = 1; id <= 4; ++id) ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("q", std::to_string(id), 1, id)));
  ASSERT_TRUE(broker.Send(MqttHostileBroker::IDPacket(0x40, 77)));
  // The script itself waits for an answer that sits behind them.
  auto answer = c->WaitForAnswer(MQTT_PUBACK, 77, 5000);
  EXPECT_NE(answer, nullptr);
  sink.SetGate(false);
  ASSERT_TRUE(sink.WaitUntil([&] { return sink.Runs.size() == 5; }));
  EXPECT_EQ(sink.Topics(), (std::vector<std::string>{"a=run", "q=1", "q=2", "q=3", "q=4"}));
  EXPECT_EQ(c->DroppedPublications(), 0u);
}

TEST_F(MqttClientTest, QoS2RunsOncePerIDAndEveryPubrelGetsItsPubcomp) {
  auto c = Connect();
  ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("q2", "once", 2, 5)));
  auto rec = broker.ReadPacketOfType(5);
  ASSERT_TRUE(rec);
  EXPECT_EQ(MqttHostileBroker::IDOf(*rec), 5);
  ASSERT_TRUE(sink.WaitUntil([&] { return sink.Runs.size() == 1; }));
  // The broker missed the PUBREC and sends again: PUBREC again, no run.
  ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("q2", "once", 2, 5, true)));
  rec = broker.ReadPacketOfType(5);
  ASSERT_TRUE(rec);
  EXPECT_EQ(MqttHostileBroker::IDOf(*rec), 5);
  // PUBREL, PUBCOMP; the ID is free again for a new message.
  ASSERT_TRUE(broker.Send(MqttHostileBroker::IDPacket(0x62, 5)));
  auto comp = broker.ReadPacketOfType(7);
  ASSERT_TRUE(comp);
  EXPECT_EQ(MqttHostileBroker::IDOf(*comp), 5);
  ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("q2", "next", 2, 5)));
  ASSERT_TRUE(broker.ReadPacketOfType(5));
  ASSERT_TRUE(sink.WaitUntil([&] { return sink.Runs.size() == 2; }));
  // A late PUBREL, and one for an ID never seen, still get PUBCOMP.
  ASSERT_TRUE(broker.Send(MqttHostileBroker::IDPacket(0x62, 5)));
  ASSERT_TRUE(broker.Send(MqttHostileBroker::IDPacket(0x6A, 900)));
  comp = broker.ReadPacketOfType(7);
  auto comp2 = broker.ReadPacketOfType(7);
  ASSERT_TRUE(comp && comp2);
  EXPECT_EQ(MqttHostileBroker::IDOf(*comp), 5);
  EXPECT_EQ(MqttHostileBroker::IDOf(*comp2), 900);
  EXPECT_EQ(sink.Topics(), (std::vector<std::string>{"q2=once", "q2=next"}));
  EXPECT_TRUE(c->SocketReady());
}

TEST_F(MqttClientTest, ABrokerThatBreaksTheStreamLosesOnlyItsConnection) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* log;
    bool endStream;  // the broker then ends its stream
  };
  const Case cases[] = {
      {"type 15", {0xF0, 0x00}, "TMQTTClientReaderThread:*EXCEPTIN* unknown MQTT message[c1]", false},
      {"type 0", {0x00, 0x02, 0x00, 0x01}, "unknown MQTT message[c1]", false},
      {"largest length", {0x30, 0xFF, 0xFF, 0xFF, 0x7F}, "packet too big (268435460 bytes, limit 1024)", false},
      {"length over the limit", {0x30, 0x80, 0x08, 0x00}, "packet too big (1027 bytes, limit 1024)", false},
      {"five length bytes", {0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, "RemainLength decode error", false},
      {"topic past the packet", {0x30, 0x03, 0x00, 0x09, 'a'}, "malformed MQTT packet[c1]", false},
      {"SUBSCRIBE with QoS bits 0", {0x80, 0x02, 0x00, 0x01}, "SUBSCRIBE FixedHeaderQoS is not 1", false},
      {"end of stream inside a packet", {0x30, 0x10, 0x00, 0x01}, "end of stream inside a packet[c1]", true},
      {"end of stream", {}, "connection closed by the broker [c1]", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TMQTTClientOptions o = Options();
    o.MaxPacketSize = 1024;
    auto c = Connect(o);
    if (!k.bytes.empty()) {
      ASSERT_TRUE(broker.Send(k.bytes));
    }
    if (k.endStream) broker.ShutdownWrite();
    EXPECT_TRUE(sink.WaitLog(k.log));
    EXPECT_TRUE(WaitClosed(*c));
    // The client closed its side; sends fail, waits end at once.
    EXPECT_TRUE(broker.WaitPeerClosed());
    TMQTTFrame f;
    MQTT_BuildPacket_PINGREQ(f);
    EXPECT_EQ(castra_test::ErrorOf([&] { c->SendFrameData(f); }), "SocketReady check failed");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c->WaitForAnswer(MQTT_PINGRESP, TMQTTClient::AnyID, 10000), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    c.reset();
    EXPECT_EQ(sink.RunCount(), 0u);
  }
}

TEST_F(MqttClientTest, APacketThatStopsHalfWayEndsTheConnectionAfterTheStallTime) {
  TMQTTClientOptions o = Options();
  o.StallTimeoutMs = 300;
  auto c = Connect(o);
  ASSERT_TRUE(broker.Send({0x30, 0x20, 0x00, 0x01, 't'}));
  EXPECT_TRUE(sink.WaitLog("packet not completed within 300 ms[c1]"));
  EXPECT_TRUE(WaitClosed(*c));
}

TEST_F(MqttClientTest, PublicationsThatArrivedBeforeTheEndStillRun) {
  auto c = Connect();
  HoldEventThread("0");
  ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("a", "1", 1, 1)));
  ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("a", "2", 2, 2)));
  ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("a", "3", 0, 0)));
  std::this_thread::sleep_for(100ms);
  broker.Close();
  ASSERT_TRUE(WaitClosed(*c));
  sink.SetGate(false);
  // QoS 0 and 1 run; QoS 2 cannot finish its exchange and is left to the
  // broker's next session.
  ASSERT_TRUE(sink.WaitUntil([&] { return sink.Runs.size() == 3; }));
  EXPECT_TRUE(sink.WaitLog("QoS 2 publication not run, connection closed [c1]"));
  EXPECT_EQ(sink.Topics(), (std::vector<std::string>{"a=0", "a=1", "a=3"}));
}

TEST_F(MqttClientTest, AWriteThatStopsPartWayClosesTheConnection) {
  auto c = Connect();
  // The broker reads nothing: a packet far larger than the socket buffers
  // is written in part, then the write makes no more progress.
  std::vector<std::uint8_t> payload(64 * 1024 * 1024, 'x');
  TMQTTFrame big;
  ASSERT_TRUE(MQTT_BuildPacket_PUBLISH(big, false, payload.data(), payload.size(), 0, "t", 0, false));
  EXPECT_EQ(castra_test::ErrorOf([&] { c->SendFrameData(big); }), "Socket Write Error");
  EXPECT_FALSE(c->SocketReady());
  EXPECT_TRUE(sink.WaitLog("packet written in part, connection closed. [c1]"));
}

TEST_F(MqttClientTest, AScriptMayDestroyItsOwnClient) {
  std::shared_ptr<TMQTTClient> holder;
  std::atomic<bool> ran{false};
  holder = std::make_shared<TMQTTClient>(Options(), sink.Log(), [&](const TMQTTPublication&) {
    holder.reset();  // the end point removed from inside its own script
    ran = true;
  });
  ASSERT_TRUE(broker.Accept());
  ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("a", "x", 0, 0)));
  for (int i = 0; i < 500 && !ran; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(broker.WaitPeerClosed());
}

TEST_F(MqttClientTest, DestroyingTheClientWaitsForTheRunningScriptWithinItsBound) {
  TMQTTClientOptions o = Options();
  o.ScriptWaitMs = 200;
  auto c = Connect(o);
  sink.SetGate(true);
  ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("a", "0", 0, 0)));
  ASSERT_TRUE(broker.Send(MqttHostileBroker::Publish("a", "1", 0, 0)));
  ASSERT_TRUE(sink.WaitUntil([&] { return sink.Waiting == 1; }));
  std::this_thread::sleep_for(50ms);
  c.reset();
  EXPECT_TRUE(sink.WaitLog("event script still runs after 200 ms"));
  // The rest is dropped once the held script returns.
  sink.SetGate(false);
  EXPECT_TRUE(sink.WaitLog("1 queued publication(s) not run, end point closed [c1]"));
  EXPECT_EQ(sink.RunCount(), 1u);
}
