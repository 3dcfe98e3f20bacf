// MQTT on the running server with the real script service: end points
// opened over the wire against a mosquitto broker of the test's own,
// publications from mosquitto_pub and from Python's paho client (both
// speaking MQTT 3.1) running the Lua script MQTT_PUBLISH, the keep-alive
// script, our publications reaching a paho subscriber; and a hostile
// broker that breaks its stream in every way without taking the server
// down.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/MqttBroker.h"
#include "support/MqttConfig.h"
#include "support/MqttHostileBroker.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace castra_test;
using namespace std::chrono_literals;

namespace {

std::string PahoTool() {
  return (fs::path(CASTRA_TEST_SOURCE_DIR) / "tools" / "MqttPaho.py").string();
}

// A server home whose configuration names these end points, with the
// event scripts writing what they get into files of the test's folder.
class MqttServer {
 public:
  // The configuration and both scripts are on disk before Start, so the server finds them as it
  // comes up. The script text carries the absolute path of the files folder, which is how what the
  // server's scripts write gets back to the test.
  MqttServer(const std::vector<MqttEndPointSpec>& EndPoints, int KeepAlive) {
    WriteMqttConfig(home.Path(), EndPoints);
    const fs::path folder = fs::path(home.Path()) / "Norvane";
    fs::create_directories(folder / "Scripts");
    const std::string out = files.Path();
    // Append mode gives one line per publication, with the fields joined by '|' in the order of
    // keys. Tests pick fields by position, so a change to this order moves their indexes: 3 is
    // MessageID, 5 is QoS, 7 is PublishTopic and 8 is PublishData.
    WriteFileBytes(folder / "Scripts" / "MQTT_PUBLISH.lua",
                   "local f = io.open('" + out + "/publish.txt', 'a')\n"
                   "local keys = {'ClientID', 'Title', 'MessageType', 'MessageID', 'Dup', 'QoS', 'Retain',\n"
                   "              'PublishTopic', 'PublishData'}\n"
                   "local line = {}\n"
                   "for i, k in ipairs(keys) do line[i] = g_params[k] end\n"
                   "f:write(table.concat(line, '|') .. '\\n')\n"
                   "f:close()\n");
    WriteFileBytes(folder / "Scripts" / "MQTT_KEEP_ALIVE_TIMER.lua",
                   "local f = io.open('" + out + "/keepalive.txt', 'a')\n"
                   "f:write('tick\\n')\n"
                   "f:close()\n");
    CastraServer::Options o;
    o.Home = home.Path();
    o.Settings["Class/MQTT/KeepAliveTimer"] = std::to_string(KeepAlive);
    server = std::make_unique<CastraServer>(o);
    server->Start();
    // ASSERT_ macros return from the function and cannot be used in a constructor, so a module
    // that fails to come up is recorded as a failure while the test goes on.
    EXPECT_TRUE(server->WaitModule("MQTT", "ONLINE"));
    EXPECT_TRUE(server->WaitModule("SCRIPT", "ONLINE"));
  }

  kovel::Lines Call(const std::string& Command, const std::vector<std::pair<std::string, std::string>>& Elements,
                    const std::vector<std::string>& Attrs = {}) {
    return server->Call("MQTT", Command, Elements, Attrs);
  }
  // Folds a reply into one string, so a single comparison covers both outcome and reason, for
  // example "Fail: SocketReady failed".
  std::string Result(const kovel::Lines& Reply) {
    const std::string r = ReplyResult(Reply);
    return r == "Success" ? r : r + ": " + kovel::XmtReplaceXMLText(ReplyNode(Reply, "ErrorText"), false);
  }
  // PUBLISH with the payload's encode attribute.
  kovel::Lines Publish(const std::string& ClientID, const std::string& Topic, int QoS, const std::string& Payload,
                       const std::string& Encode) {
    kovel::Lines q;
    kovel::BuildCmdSkel("MQTT", "PUBLISH", q, false);
    kovel::AddRequestNode("ClientID", ClientID, q);
    kovel::AddRequestNode("Topic", Topic, q);
    kovel::AddRequestNode("QoS", std::to_string(QoS), q);
    kovel::AddRequestNode2("Payload", Payload, q, {"encode=" + Encode});
    return server->Call(q);
  }
  // The lines a script wrote so far.
  std::vector<std::string> Lines(const std::string& File) {
    std::vector<std::string> out;
    std::istringstream in(ReadFileBytes(files.Path() + "/" + File));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // True once the file has at least Count lines. Extra lines go unnoticed here, so a caller that
  // needs an exact number checks it afterwards.
  bool WaitLines(const std::string& File, std::size_t Count, std::chrono::milliseconds T = 15s) {
    const auto until = std::chrono::steady_clock::now() + T;
    while (Lines(File).size() < Count) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  TempDir home;
  TempDir files;
  // Members are destroyed in reverse order of declaration. Being last, the server goes before the
  // two folders it works in.
  std::unique_ptr<CastraServer> server;
};

// Searches the whole output on each round, so text printed before the call is found as well.
bool WaitOutput(MqttProcess& P, const std::string& Needle, std::chrono::milliseconds T = 10s) {
  const auto until = std::chrono::steady_clock::now() + T;
  while (P.Output().find(Needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

TEST(MqttServer, PublicationsRunTheLuaEventScriptAndOursReachPaho) {
  MqttBroker broker(MqttBroker::Options{"castra", "s3cret", false, {}});
  const std::string host = kovel::XmtGetHostName();
  MqttEndPointSpec e;
  e.Title = "Plant";
  e.ClientID = "castra-srv";
  e.Port = std::to_string(broker.Port());
  // The test builds its topics from XmtGetHostName, so the server must expand $HOSTNAME$ to that
  // same name, or the subscription matches none of the publications below.
  e.TopicList = "plant/$HOSTNAME$/#";
  // A broker delivers at the lower of the published and the granted QoS. Granting 2 lets the
  // publications arrive at their own 0, 1 and 2.
  e.QoSList = "2";
  e.User = "castra";
  e.Password = "s3cret";
  // No keep-alive: nothing pings, and the broker must not drop the
  // connection while the publishers start, however long that takes.
  MqttServer s({e}, 0);

  // The commands address the end point by its Title, "Plant", although the element is called
  // ClientID. The ID used on the wire, castra-srv, turns up in the script's line.
  EXPECT_EQ(s.Result(s.Call("CreateEndPoint", {{"ClientID", "Plant"}})), "Success");
  auto connack = s.Call("CONNECT", {{"ClientID", "Plant"}});
  EXPECT_EQ(s.Result(connack), "Success");
  EXPECT_EQ(ReplyNode(connack, "ConnectReturnCode"), "0");
  auto suback = s.Call("SUBSCRIBE", {{"ClientID", "Plant"}});
  EXPECT_EQ(s.Result(suback), "Success");
  EXPECT_EQ(ReplyNode(suback, "GrantedQoSList"), "2");

  // From mosquitto_pub at QoS 0 and from paho at QoS 1 and 2, topics with
  // characters that mean something in XML and in the protocol's escaping.
  const std::string plain = "plant/" + host + "/t";
  const std::string odd = "plant/" + host + "/<x>&[y]%*";
  // The publishers run one after another because the checks below rely on the order of the
  // script's lines.
  ASSERT_TRUE(broker.Publish(plain, "m0", 0));
  int st = -1;
  MqttRun({MqttPython(), PahoTool(), "pub", "127.0.0.1", std::to_string(broker.Port()), "castra", "s3cret", odd,
           "1", "m1"},
          &st);
  ASSERT_EQ(st, 0);
  MqttRun({MqttPython(), PahoTool(), "pub", "127.0.0.1", std::to_string(broker.Port()), "castra", "s3cret", plain,
           "2", "m2", "m3"},
          &st);
  ASSERT_EQ(st, 0);
  // Three publisher runs give four lines, since the last run sends both m2 and m3.
  ASSERT_TRUE(s.WaitLines("publish.txt", 4)) << s.server->StderrText();
  const auto lines = s.Lines("publish.txt");
  ASSERT_EQ(lines.size(), 4u);
  // Message type 3 is PUBLISH, and the message ID is 0 because a QoS 0 packet carries none. The
  // payload is written as hex: 'm' is 6D and '0' is 30.
  EXPECT_EQ(lines[0], "castra-srv|Plant|3|0|0|0|0|" + plain + "|6D30");
  auto fields = [](const std::string& l) {
    std::vector<std::string> f;
    std::stringstream in(l);
    for (std::string x; std::getline(in, x, '|');) f.push_back(x);
    return f;
  };
  auto f1 = fields(lines[1]);
  ASSERT_EQ(f1.size(), 9u);
  EXPECT_EQ(f1[5], "1");
  EXPECT_NE(f1[3], "0");
  EXPECT_EQ(f1[7], odd);
  EXPECT_EQ(f1[8], "6D31");
  EXPECT_EQ(fields(lines[2])[5], "2");
  EXPECT_EQ(fields(lines[2])[8], "6D32");
  EXPECT_EQ(fields(lines[3])[8], "6D33");

  // Ours, at QoS 2, to a paho subscriber.
  TempDir out;
  MqttProcess sub({MqttPython(), PahoTool(), "sub", "127.0.0.1", std::to_string(broker.Port()), "castra",
                   "s3cret", "back/#", "2", "2", "20"},
                  out.Path() + "/sub");
  // The messages are not retained, so the subscription must be in place before the server
  // publishes or they would be missed.
  ASSERT_TRUE(WaitOutput(sub, "ready"));
  // The hex payload goes out as the two bytes C3 A9. In the string payload that follows, @#38;
  // stands for character 38, so the subscriber gets a&b.
  EXPECT_EQ(s.Result(s.Publish("Plant", "back/1", 2, "C3A9", "hex")), "Success");
  EXPECT_EQ(s.Result(s.Publish("Plant", "back/2", 1, "a@#38;b", "string")), "Success");
  int subStatus = -1;
  EXPECT_TRUE(sub.Wait(20s, &subStatus));
  EXPECT_EQ(subStatus, 0);
  // (The broker may pass the QoS 2 message on after the later QoS 1 one.)
  const std::string got = sub.Output();
  EXPECT_EQ(got.rfind("ready\n", 0), 0u) << got;
  // The newlines on both sides tie the match to a whole line. They work for the first message too,
  // because "ready\n" comes before it.
  EXPECT_NE(got.find("\n2 back/1 \xC3\xA9\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\n1 back/2 a&b\n"), std::string::npos) << got;

  auto list = s.Call("GetEndPointList", {});
  EXPECT_EQ(DocText(list, "Document/EndPointList/Item/SocketReady"), "True");
  EXPECT_EQ(DocText(list, "Document/EndPointList/Item/UserName"), "castra");
  // The list shows the user name but leaves the configured password empty.
  EXPECT_EQ(DocText(list, "Document/EndPointList/Item/Password"), "");
  EXPECT_EQ(s.Result(s.Call("DISCONNECT", {{"ClientID", "Plant"}})), "Success");
  EXPECT_EQ(s.Result(s.Call("RemoveEndPoint", {{"ClientID", "Plant"}})), "Success");
}

TEST(MqttServer, TheKeepAliveScriptRunsEveryKeepAliveTimerSeconds) {
  // The timer needs no end point. Waiting for two ticks shows that it repeats.
  MqttServer s({}, 1);
  EXPECT_TRUE(s.WaitLines("keepalive.txt", 2, 60s));
}

TEST(MqttServer, AHostileBrokerLeavesTheServerUp) {
  MqttHostileBroker hostile;
  MqttEndPointSpec e;
  e.ClientID = "h";
  e.Port = std::to_string(hostile.Port());
  MqttServer s({e}, 60);
  struct Case {
    const char* what;
    MqttHostileBroker::Bytes bytes;
    bool close;  // then the broker ends its stream
    const char* log;
  };
  // The length bytes FF FF FF 7F decode to 268435455, and the five header bytes make it the
  // 268435460 in the log. A remaining length may take at most four bytes. 40 00 is a PUBACK
  // without its two-byte ID. The last packet announces 127 bytes and ends after three.
  const Case cases[] = {
      {"type 15", {0xF0, 0x00}, false, "unknown MQTT message[h]"},
      {"a length of 256 MiB", {0x30, 0xFF, 0xFF, 0xFF, 0x7F}, false, "packet too big (268435460 bytes, limit 1048576)"},
      {"a remaining length of five bytes", {0x30, 0x80, 0x80, 0x80, 0x80, 0x01}, false, "RemainLength decode error[h]"},
      {"a size that disagrees with its fields", {0x40, 0x00}, false, "malformed MQTT packet[h]"},
      {"end of stream inside a packet", {0x30, 0x7F, 0x00, 0x01, 't'}, true, "end of stream inside a packet[h]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(s.Result(s.Call("CreateEndPoint", {{"ClientID", "h"}})), "Success");
    // Creating the end point already opens the TCP connection, with no CONNECT command needed.
    ASSERT_TRUE(hostile.Accept());
    ASSERT_TRUE(hostile.Send(k.bytes));
    if (k.close) hostile.Close();
    EXPECT_TRUE(s.server->Log().WaitFor(k.log));
    // When the broker keeps its side open, the server has to drop the connection itself.
    if (!k.close) {
      EXPECT_TRUE(hostile.WaitPeerClosed());
    }
    EXPECT_EQ(DocText(s.Call("GetEndPointList", {}), "Document/EndPointList/Item/SocketReady"), "False");
    EXPECT_EQ(s.Result(s.Call("PINGREQ", {{"ClientID", "h"}})), "Fail: SocketReady failed");
    // Removing the end point lets the next round create "h" again with a fresh connection.
    EXPECT_EQ(s.Result(s.Call("RemoveEndPoint", {{"ClientID", "h"}})), "Success");
  }
  EXPECT_TRUE(s.server->Running());
  EXPECT_TRUE(s.server->WaitModule("MQTT", "ONLINE", 1s));

  // QoS 2 with a late PUBREL: the script runs once, the PUBREL still gets
  // its PUBCOMP, and the connection stays.
  ASSERT_EQ(s.Result(s.Call("CreateEndPoint", {{"ClientID", "h"}})), "Success");
  ASSERT_TRUE(hostile.Accept());
  ASSERT_TRUE(hostile.Send(MqttHostileBroker::Publish("late", "x", 2, 3)));
  // Packet type 5 is PUBREC, which has to repeat the publication's ID.
  auto rec = hostile.ReadPacketOfType(5);
  ASSERT_TRUE(rec);
  EXPECT_EQ(MqttHostileBroker::IDOf(*rec), 3);
  // The script's line is awaited before any PUBREL is sent, so the script must run on the PUBLISH
  // itself.
  ASSERT_TRUE(s.WaitLines("publish.txt", 1));
  // The same ID with the DUP flag is a resend: it gets another PUBREC but must not run the script
  // again.
  ASSERT_TRUE(hostile.Send(MqttHostileBroker::Publish("late", "x", 2, 3, true)));
  ASSERT_TRUE(hostile.ReadPacketOfType(5));
  // The pause makes the PUBREL late and gives a wrong second script run time to show up in the
  // file.
  std::this_thread::sleep_for(1500ms);
  // 0x62 is packet type 6, PUBREL, with the flag bits 0010 that MQTT requires for it. The answer
  // awaited next, type 7, is PUBCOMP.
  ASSERT_TRUE(hostile.Send(MqttHostileBroker::IDPacket(0x62, 3)));
  auto comp = hostile.ReadPacketOfType(7);
  ASSERT_TRUE(comp);
  EXPECT_EQ(MqttHostileBroker::IDOf(*comp), 3);
  // Comparing the whole file proves a single run. Dup is 0, so the line comes from the first copy;
  // the title is empty because none was configured, and 78 is 'x' in hex.
  EXPECT_EQ(s.Lines("publish.txt"), (std::vector<std::string>{"h||3|3|0|2|0|late|78"}));
  EXPECT_EQ(DocText(s.Call("GetEndPointList", {}), "Document/EndPointList/Item/SocketReady"), "True");
}
