// The MQTT service inside a running service object, against a real
// mosquitto broker of the test's own (and, where a broker must misbehave,
// the hostile test broker): the end-point commands, every MQTT command,
// the event scripts its publications and keep-alive ticks run, and the
// refusals that keep bad values off the wire. A small module stands in
// the SCRIPT class's place and records the event scripts it is asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/mqtt/MqttSvcMod.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/ModuleService.h"
#include "support/MqttBroker.h"
#include "support/MqttConfig.h"
#include "support/MqttHostileBroker.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using castra_test::MqttBroker;
using castra_test::MqttHostileBroker;

namespace {

// One event script run as the stand-in saw it: its name and its
// parameters, unescaped as the script engine hands them to a script.
struct TRun {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Params;
  std::string Param(const std::string& Key) const {
    for (const auto& [k, v] : Params) {
      if (k == Key) return v;
    }
    return "<none>";
  }
};

// Handler threads fill it while the test thread reads it, so Runs and Hook are guarded by Mutex
// and the counters are atomic. A test can slow the scripts through HoldMs or act from inside one
// through Hook.
class TScriptStandIn : public castra::TServiceModule {
 public:
  TScriptStandIn() : TServiceModule("SCRIPT") {
    AddHandler("ExecuteScript", [this](const castra::TRequestView& q, castra::TReplyWriter& r) {
      TRun run;
      run.Name = q.Raw("Name");
      for (pugi::xml_node i : q.Node("List/Params").children("Item")) {
        // With false the function turns escaped text back into plain text; the values are escaped
        // inside the XML list. Without this step a ClientID such as "odd<id>&" would not compare
        // equal.
        run.Params.emplace_back(kovel::XmtReplaceXMLText(i.child("Key").text().get(), false),
                                kovel::XmtReplaceXMLText(i.child("Value").text().get(), false));
      }
      // Counted before the hook and the hold, so that two overlapping runs show up as a MaxRunning
      // of 2.
      ++Running;
      MaxRunning = std::max(MaxRunning.load(), Running.load());
      std::function<void(const TRun&)> hook;
      {
        std::lock_guard<std::mutex> lk(Mutex);
        // The hook is copied under the lock and called outside it. It may send commands and take
        // its time, and meanwhile other runs and Named() need the same mutex.
        hook = Hook;
      }
      if (hook) hook(run);
      std::this_thread::sleep_for(std::chrono::milliseconds(HoldMs.load()));
      {
        std::lock_guard<std::mutex> lk(Mutex);
        // Recorded after the hook and the hold, so a run that WaitNamed has seen is one whose hook
        // has finished. Tests rely on this when they read what the hook wrote.
        Runs.push_back(run);
      }
      --Running;
      r.Success();
    });
  }
  void StartupFromConfig(castra::TModuleHost&) override { SetOnline(true); }
  // Goes offline first, then gives running handlers up to 10 seconds to end, since they use this
  // object's members.
  void Shutdown() override {
    SetOnline(false);
    WaitForHandlers(10000);
  }
  // Returns copies made under the lock, so the caller can read them while further runs are being
  // added.
  std::vector<TRun> Named(const std::string& Name) {
    std::lock_guard<std::mutex> lk(Mutex);
    std::vector<TRun> out;
    for (const auto& r : Runs) {
      if (r.Name == Name) out.push_back(r);
    }
    return out;
  }
  // Waits for at least Count runs, polling every 10 ms, and gives false at the deadline. A test
  // that needs an exact number compares the size of Named() afterwards.
  bool WaitNamed(const std::string& Name, std::size_t Count, std::chrono::milliseconds T = 10s) {
    const auto until = std::chrono::steady_clock::now() + T;
    while (Named(Name).size() < Count) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::mutex Mutex;
  std::vector<TRun> Runs;
  std::function<void(const TRun&)> Hook;
  std::atomic<int> HoldMs{0};  // how long each run takes
  std::atomic<int> Running{0}, MaxRunning{0};
};

using TEndPointSpec = castra_test::MqttEndPointSpec;

// A test first describes its end points with OnBroker, then calls Start once, and from there talks
// to the module through Call. Start only configures the end points; Open or CreateEndPoint
// connects them.
class MqttModule : public ::testing::Test {
 protected:
  // The service is stopped before its main loop is told to quit and its thread joined. A
  // std::thread that is still joinable when destroyed ends the whole process, so the join must not
  // be skipped. A joinable loop implies a service, since RunMainLoop uses it.
  void TearDown() override {
    if (service) service->ServiceStop();
    if (loop.joinable()) {
      service->MainLoop().Quit();
      loop.join();
    }
  }

  // Runs the service's timers (the module's keep-alive among them).
  void RunMainLoop() {
    // The switches are set before the thread exists, so the loop's first pass already finds them
    // on.
    script.SetOnlineSwitch(true);
    mqtt_.SetOnlineSwitch(true);
    loop = std::thread([this] { service->MainLoop().Run(); });
  }

  // Writes the configuration with these end points, starts the service
  // object, the stand-in and the module.
  void Start(const std::vector<TEndPointSpec>& EndPoints, int KeepAlive = 60,
             const std::map<std::string, std::string>& More = {}) {
    // The configuration is written in the callback because the port number becomes known there.
    service = castra_test::StartServiceOnFreePort(home.Path(), log.Port(), {&basic, &script, &mqtt_}, basic,
                                                  [&](int Port) {
      std::map<std::string, std::string> settings = {{"ServiceMain/PortNumber", std::to_string(Port)},
                                                     {"Class/MessageBackup/AutoOnline", "False"},
                                                     {"Class/MQTT/AutoOnline", "False"},
                                                     {"Class/MQTT/KeepAliveTimer", std::to_string(KeepAlive)}};
      // Written after the defaults, so a test can replace them too. The keys are given without the
      // "Class/MQTT/" prefix.
      for (const auto& [k, v] : More) settings["Class/MQTT/" + k] = v;
      castra_test::WriteMqttConfig(home.Path(), EndPoints, settings);
    });
    script.StartupFromConfig(*service);
    mqtt_.StartupFromConfig(*service);
    // A fatal failure here leaves this function and not the calling test, which goes on with its
    // next line.
    ASSERT_TRUE(mqtt_.Online());
  }

  // The end point of the test's mosquitto under the broker's user.
  TEndPointSpec OnBroker(const std::string& ClientID, const std::string& Title = "",
                         const std::string& TopicList = "", const std::string& QoSList = "") {
    // The numbers are held as text, which lets a test put in values such as "3" or "" for the will
    // QoS and see where they are refused. An empty topic list means that SUBSCRIBE has nothing to
    // fall back on.
    TEndPointSpec e;
    e.TopicList = TopicList;
    e.QoSList = QoSList;
    e.DetailLog = "True";
    e.RecvBuffInit = "256";
    e.ClientID = ClientID;
    e.Title = Title;
    e.Port = std::to_string(broker.Port());
    e.User = broker.Opts().User;
    e.Password = broker.Opts().Password;
    return e;
  }

  castra::TCallResult Call(const std::string& Command, const std::vector<kovel::TNameValue>& Elements,
                           const std::vector<kovel::TNameValue>& Attrs = {},
                           const std::string& PayloadEncode = "") {
    kovel::Lines req = castra::BuildRequest("MQTT", Command, Elements, Attrs);
    // The encode attribute cannot be given through the builder call used here, so the finished
    // request is loaded again and the attribute added to Payload. An empty PayloadEncode leaves it
    // out, which is itself a case to be refused.
    if (!PayloadEncode.empty()) {
      pugi::xml_document d;
      kovel::LoadLines(d, req);
      kovel::FindPath(d, "Request/Payload").append_attribute("encode") = PayloadEncode.c_str();
      req = kovel::SaveLines(d);
    }
    return service->Send("localhost", req);
  }
  // The reply's ErrorText as plain text ("" on success).
  std::string Error(const castra::TCallResult& r) {
    // Error texts travel escaped. Comparing the result with "" is how the tests below ask for
    // success.
    return r.Ok ? "" : kovel::XmtReplaceXMLText(r.ErrorText, false);
  }
  std::string Node(const castra::TCallResult& r, const std::string& Name) {
    return castra_test::ReplyNode(r.Reply, Name);
  }
  // CreateEndPoint and CONNECT; the CONNACK's return code.
  std::string Open(const std::string& ClientID) {
    // The return code is handed back and not checked, so that a login the broker refuses can be
    // tested with the same helper. Both commands must succeed even then.
    EXPECT_EQ(Error(Call("CreateEndPoint", {{"ClientID", ClientID}})), "");
    auto r = Call("CONNECT", {{"ClientID", ClientID}});
    EXPECT_EQ(Error(r), "");
    return Node(r, "ConnectReturnCode");
  }
  // Open, then SUBSCRIBE to the configured lists; the SUBACK's reply.
  castra::TCallResult OpenSubscribed(const std::string& ClientID) {
    EXPECT_EQ(Open(ClientID), "0");
    // No topic or QoS list is sent, so the module takes the ones configured for the end point.
    auto r = Call("SUBSCRIBE", {{"ClientID", ClientID}});
    EXPECT_EQ(Error(r), "");
    return r;
  }
  // The end-point list as rows of element texts.
  std::vector<std::map<std::string, std::string>> EndPoints() {
    // The rows keep the order of the configuration, which is why tests may use [0] for the first
    // end point given to Start. The texts are as sent, still escaped.
    auto r = Call("GetEndPointList", {});
    EXPECT_TRUE(r.Ok);
    pugi::xml_document d;
    kovel::LoadLines(d, r.Reply);
    std::vector<std::map<std::string, std::string>> rows;
    for (pugi::xml_node i : kovel::FindPath(d, "Document/EndPointList").children("Item")) {
      std::map<std::string, std::string> row;
      for (pugi::xml_node c : i.children()) row[c.name()] = c.text().get();
      rows.push_back(row);
    }
    return rows;
  }

  // First member, so its port is known before OnBroker needs it and it is destroyed after the
  // service that is connected to it.
  MqttBroker broker{MqttBroker::Options{"castra", "s3cret", false, {}}};
  castra_test::TempDir home;
  castra_test::EventLogCatcher log;
  castra::TBasicSvcMod basic;
  TScriptStandIn script;
  castra::TMQTTSvcMod mqtt_;
  // Declared after the modules because it is given pointers to them: members are destroyed in
  // reverse order, so the service goes before the modules do.
  std::unique_ptr<castra::TNVAppService> service;
  std::thread loop;
};

}  // namespace

TEST_F(MqttModule, EndPointsAreFoundByTitleOrClientID) {
  TEndPointSpec a = OnBroker("alpha", "Plant");
  TEndPointSpec b = OnBroker("beta", "alpha");  // a Title that is another's ClientID
  TEndPointSpec c = OnBroker("gamma", "Plant"); // the later owner of a shared Title
  Start({a, b, c});
  struct Case {
    const char* name;
    const char* found;
  };
  // A Title is tried before a ClientID, so "alpha" finds beta although an end point of that
  // ClientID exists. Case does not matter, and the later of two equal Titles wins. A match by
  // ClientID answers in the spelling asked for: "Gamma", not the configured "gamma".
  const Case cases[] = {{"Plant", "gamma"}, {"PLANT", "gamma"}, {"alpha", "beta"},
                        {"Gamma", "Gamma"}, {"beta", "beta"}};
  for (const Case& k : cases) {
    auto r = Call("FindEndPoint", {{"TitleOrClientID", k.name}});
    EXPECT_EQ(Node(r, "ClientID"), k.found) << k.name;
  }
  EXPECT_EQ(Error(Call("FindEndPoint", {{"TitleOrClientID", "nobody"}})), "TitleOrClientID not found");
  EXPECT_EQ(Error(Call("FindEndPoint", {})), "TitleOrClientID is null");
  EXPECT_EQ(Error(Call("CONNECT", {{"ClientID", "nobody"}})), "ClientID not found");
  EXPECT_EQ(Error(Call("PUBLISH", {})), "ClientID is null");
}

TEST_F(MqttModule, CreateListAndRemoveEndPoints) {
  TEndPointSpec a = OnBroker("alpha", "Plant");
  a.WillTopic = "wills/alpha";
  a.WillMessage = "gone <now> & 100%";
  TEndPointSpec down = OnBroker("down");
  castra_test::ClosedTcpPort nobody;
  down.Port = std::to_string(nobody.Port());
  Start({a, down});

  auto rows = EndPoints();
  // Both end points are listed before either is created; Enable and SocketReady tell their state,
  // not their presence in the list.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["Enable"], "False");
  EXPECT_EQ(rows[0]["SocketReady"], "False");

  EXPECT_EQ(Error(Call("CreateEndPoint", {{"ClientID", "Plant"}})), "");
  EXPECT_TRUE(log.WaitFor("CreateEndPoint: connected to 127.0.0.1"));
  // The first call named the end point by its Title and this one by its ClientID; both must lead
  // to the same one.
  EXPECT_EQ(Error(Call("CreateEndPoint", {{"ClientID", "alpha"}})), "EndPoint is already created");
  // An unreachable broker is no failure of the command.
  EXPECT_EQ(Error(Call("CreateEndPoint", {{"ClientID", "down"}})), "");
  EXPECT_TRUE(log.WaitFor("CreateEndPoint:*ERROR* connection failed. ClientID =down"));

  rows = EndPoints();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["Enable"], "True");
  EXPECT_EQ(rows[0]["SocketReady"], "True");
  EXPECT_EQ(rows[0]["Title"], "Plant");
  EXPECT_EQ(rows[0]["UserName"], "castra");
  EXPECT_EQ(rows[0]["Password"], "");  // never sent
  // The will text is compared in escaped form because EndPoints() does not undo it.
  EXPECT_EQ(rows[0]["WillMessage"], kovel::XmtReplaceXMLText("gone <now> & 100%", true));
  EXPECT_EQ(rows[0]["PortNumber"], std::to_string(broker.Port()));
  // After a failed connection the end point falls back to not enabled, unlike one whose broker
  // closed the connection later.
  EXPECT_EQ(rows[1]["Enable"], "False");

  EXPECT_EQ(Error(Call("RemoveEndPoint", {{"ClientID", "Plant"}})), "");
  EXPECT_EQ(Error(Call("RemoveEndPoint", {{"ClientID", "alpha"}})), "EndPoint is already removed");
  // A removed end point is still found by name, so the error differs from the "ClientID not found"
  // of an unknown one.
  EXPECT_EQ(Error(Call("CONNECT", {{"ClientID", "alpha"}})), "EndPoint is already removed");
  EXPECT_EQ(EndPoints()[0]["Enable"], "False");
  // A new connection is a new CreateEndPoint.
  EXPECT_EQ(Open("alpha"), "0");
}

TEST_F(MqttModule, ConnectSubscribePublishAndReceiveThroughMosquitto) {
  // $HOSTNAME$ is replaced before the topic goes out; the publications below are sent to the
  // spelled-out host name and would not arrive otherwise.
  Start({OnBroker("castra-a", "Plant", "sensors/$HOSTNAME$/#", "2")});
  // The configured list, with this host's name in it.
  auto sub = OpenSubscribed("Plant");
  EXPECT_EQ(Error(Call("PINGREQ", {{"ClientID", "Plant"}})), "");
  EXPECT_EQ(Node(sub, "GrantedQoSList"), "2");
  const std::string topic = "sensors/" + kovel::XmtGetHostName() + "/temp";

  // Publications from outside (MQTT 3.1) run MQTT_PUBLISH with their fields.
  ASSERT_TRUE(broker.Publish(topic, "21.5", 0));
  ASSERT_TRUE(broker.Publish(topic, "22", 1, {"-r"}));
  ASSERT_TRUE(broker.Publish(topic, "AB", 2));
  // Waits for all three before indexing; runs[0] to runs[2] are then the messages sent at QoS 0, 1
  // and 2.
  ASSERT_TRUE(script.WaitNamed("MQTT_PUBLISH", 3));
  auto runs = script.Named("MQTT_PUBLISH");
  const std::vector<std::string> keys = {"ClientID", "Title", "MessageType", "MessageID", "Dup",
                                         "QoS", "Retain", "PublishTopic", "PublishData"};
  std::vector<std::string> seen;
  for (const auto& p : runs[0].Params) seen.push_back(p.first);
  // Compares names and order together, so a parameter that is added, dropped or moved shows up
  // here.
  EXPECT_EQ(seen, keys);
  EXPECT_EQ(runs[0].Param("ClientID"), "castra-a");
  EXPECT_EQ(runs[0].Param("Title"), "Plant");
  EXPECT_EQ(runs[0].Param("MessageType"), "3");
  EXPECT_EQ(runs[0].Param("MessageID"), "0");
  EXPECT_EQ(runs[0].Param("QoS"), "0");
  EXPECT_EQ(runs[0].Param("PublishTopic"), topic);
  // The payload is handed over as hex, two digits a byte: "21.5" is 32 31 2E 35. That way binary
  // data survives the XML.
  EXPECT_EQ(runs[0].Param("PublishData"), "32312E35");
  EXPECT_EQ(runs[1].Param("QoS"), "1");
  EXPECT_NE(runs[1].Param("MessageID"), "0");
  EXPECT_EQ(runs[1].Param("Retain"), "0");  // delivered live, not as a retained copy
  EXPECT_EQ(runs[1].Param("PublishData"), "3232");
  EXPECT_EQ(runs[2].Param("QoS"), "2");
  EXPECT_EQ(runs[2].Param("PublishData"), "4142");

  // Our publications reach a subscriber speaking MQTT 3.1, at every QoS.
  castra_test::TempDir out;
  // Subscribed before the first PUBLISH, since three of the four messages are not retained and
  // would be gone for a subscriber that came later.
  auto receiver = broker.Subscribe("out/#", 4, 20, out.Path() + "/sub", 2);
  // With encode "string" the payload is text whose "@#38;" stands for an ampersand and is turned
  // back before sending. With "hex" below, 414243 goes out as the three bytes ABC.
  EXPECT_EQ(Error(Call("PUBLISH", {{"ClientID", "Plant"}, {"Topic", "out/0"}, {"Payload", "plain @#38; text"}},
                       {}, "string")),
            "");
  EXPECT_EQ(Error(Call("PUBLISH", {{"ClientID", "Plant"}, {"Topic", "out/1"}, {"QoS", "1"}, {"Payload", "414243"}},
                       {}, "hex")),
            "");
  EXPECT_EQ(Error(Call("PUBLISH", {{"ClientID", "Plant"}, {"Topic", "out/2"}, {"QoS", "2"}, {"Payload", "6869"}},
                       {}, "hex")),
            "");
  // Gives the ID itself, at the upper limit of 65535, where the calls before let the module choose
  // one.
  EXPECT_EQ(Error(Call("PUBLISH", {{"ClientID", "Plant"}, {"Topic", "out/r"}, {"QoS", "1"}, {"MessageID", "65535"},
                                   {"Retain", "True"}, {"Payload", "kept"}},
                       {}, "string")),
            "");
  EXPECT_TRUE(receiver->Wait(20s));
  // (The broker may pass a QoS 2 message on after a later QoS 1 one.)
  std::vector<std::string> received;
  std::istringstream lines(receiver->Output());
  for (std::string l; std::getline(lines, l);) received.push_back(l);
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<std::string>{"out/0 plain & text", "out/1 ABC", "out/2 hi", "out/r kept"}));
  // The retained one is there for a later subscriber.
  auto later = broker.Subscribe("out/r", 1, 10, out.Path() + "/later");
  EXPECT_TRUE(later->Wait(10s));
  EXPECT_EQ(later->Output(), "out/r kept\n");

  // After UNSUBSCRIBE of the configured list nothing more arrives.
  EXPECT_EQ(Error(Call("UNSUBSCRIBE", {{"ClientID", "Plant"}})), "");
  // The same filter as the configured one, this time passed in the request with the host name
  // already in place. Leaving a topic that is no longer subscribed is still a success.
  auto unsub = Call("UNSUBSCRIBE", {{"ClientID", "Plant"}, {"UnsubscribeTopicList", "sensors/" + kovel::XmtGetHostName() + "/#"}});
  EXPECT_EQ(Error(unsub), "");
  ASSERT_TRUE(broker.Publish(topic, "late", 1));
  // There is no event to wait for when nothing is to happen, so the message gets half a second to
  // arrive by mistake. The count must stay at the three from before.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(script.Named("MQTT_PUBLISH").size(), 3u);

  // DISCONNECT: the broker closes the connection, and the end point shows it.
  EXPECT_EQ(Error(Call("DISCONNECT", {{"ClientID", "Plant"}})), "");
  EXPECT_TRUE(log.WaitFor("sending DISCONNECT [castra-a]"));
  const auto until = std::chrono::steady_clock::now() + 5s;
  // The broker's close is noticed on another thread some time after DISCONNECT has returned, hence
  // the polling with a limit of 5 seconds.
  while (EndPoints()[0]["SocketReady"] != "False" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(EndPoints()[0]["SocketReady"], "False");
  // The end point stays created although its connection is gone, so commands fail with
  // "SocketReady failed" and not with "EndPoint is already removed".
  EXPECT_EQ(EndPoints()[0]["Enable"], "True");
  EXPECT_EQ(Error(Call("PINGREQ", {{"ClientID", "Plant"}})), "SocketReady failed");
}

TEST_F(MqttModule, ConnectAnswersTheBrokersReturnCode) {
  TEndPointSpec wrong = OnBroker("wrong");
  wrong.Password = "not-it";
  TEndPointSpec anon = OnBroker("anon");
  anon.User = anon.Password = "";
  Start({wrong, anon});
  // Refused logins are the broker's answer ("not authorized"), not the
  // command's failure.
  EXPECT_EQ(Open("wrong"), "5");
  EXPECT_EQ(Open("anon"), "5");
}

TEST_F(MqttModule, ScriptParametersArriveUnchanged) {
  Start({OnBroker("odd<id>&", "T&itle <%*[x]>", "w/#", "1")});
  OpenSubscribed("odd<id>&");
  // Carries the characters XML needs escaped, together with brackets, percent sign, star and
  // semicolon. An exact match shows that the text was escaped and unescaped equally often on its
  // way to the script.
  const std::string topic = "w/<a>&\"b\"/[%*];";
  ASSERT_TRUE(broker.Publish(topic, "x", 1));
  ASSERT_TRUE(script.WaitNamed("MQTT_PUBLISH", 1));
  TRun run = script.Named("MQTT_PUBLISH")[0];
  EXPECT_EQ(run.Param("ClientID"), "odd<id>&");
  EXPECT_EQ(run.Param("Title"), "T&itle <%*[x]>");
  EXPECT_EQ(run.Param("PublishTopic"), topic);
}

TEST_F(MqttModule, BadValuesAreRefusedBeforeAnythingIsSent) {
  Start({OnBroker("a")});
  EXPECT_EQ(Open("a"), "0");
  castra_test::TempDir out;
  // Listens to every ordinary topic for one message within 3 seconds. If one of the refused
  // commands let a packet through, its output would hold that message and not the time-out.
  auto receiver = broker.Subscribe("#", 1, 3, out.Path() + "/sub");
  struct Case {
    const char* what;
    std::vector<kovel::TNameValue> elements;
    std::vector<kovel::TNameValue> attrs;
    const char* encode;
    const char* error;
  };
  // Which error comes back shows the order of the checks. Negative IDs, and 0 at QoS 1 or 2, stop
  // at the range check; 65536 passes it and is refused by the frame builder. With the topic
  // missing as well, "Topic is null" wins, so that check comes before the building. At QoS 0 an ID
  // of 0 is within range.
  const Case cases[] = {
      {"QoS 3", {{"QoS", "3"}, {"Topic", "t"}, {"Payload", "x"}}, {}, "string", "QoS out of range (0 to 2)"},
      {"QoS -1", {{"QoS", "-1"}, {"Topic", "t"}, {"Payload", "x"}}, {}, "string", "QoS out of range (0 to 2)"},
      {"ID -1", {{"MessageID", "-1"}, {"QoS", "1"}, {"Topic", "t"}, {"Payload", "x"}}, {}, "string",
       "MessageID out of range (1 to 65535)"},
      {"ID 65536", {{"MessageID", "65536"}, {"QoS", "1"}, {"Topic", "t"}, {"Payload", "x"}}, {}, "string",
       "PUBLISH frame building failed, parameter error [a]"},
      {"ID 65536 at QoS 2", {{"MessageID", "65536"}, {"QoS", "2"}, {"Topic", "t"}, {"Payload", "x"}}, {}, "string",
       "PUBLISH frame building failed, parameter error [a]"},
      {"ID 65536 at QoS 0", {{"MessageID", "65536"}, {"Topic", "t"}, {"Payload", "x"}}, {}, "string",
       "PUBLISH frame building failed, parameter error [a]"},
      {"ID beyond every number", {{"MessageID", "99999999999999999999"}, {"QoS", "1"}, {"Topic", "t"},
                                  {"Payload", "x"}}, {}, "string",
       "PUBLISH frame building failed, parameter error [a]"},
      {"ID -1 at QoS 0", {{"MessageID", "-1"}, {"Topic", "t"}, {"Payload", "x"}}, {}, "string",
       "MessageID out of range (0 to 65535)"},
      {"ID too big and no topic", {{"MessageID", "65536"}, {"QoS", "1"}, {"Payload", "x"}}, {}, "string",
       "Topic is null"},
      {"ID not a number", {{"MessageID", "x1"}, {"Topic", "t"}, {"Payload", "x"}}, {}, "string",
       "'x1' is not a valid integer value"},
      {"ID 0 at QoS 1", {{"MessageID", "0"}, {"QoS", "1"}, {"Topic", "t"}, {"Payload", "x"}}, {}, "string",
       "MessageID out of range (1 to 65535)"},
      {"ID 0 at QoS 2", {{"MessageID", "0"}, {"QoS", "2"}, {"Topic", "t"}, {"Payload", "x"}}, {}, "string",
       "MessageID out of range (1 to 65535)"},
      {"odd hex", {{"Topic", "t"}, {"Payload", "0A1"}}, {}, "hex", "Payload format error"},
      {"not hex", {{"Topic", "t"}, {"Payload", "0G"}}, {}, "hex", "'$0G' is not a valid integer value"},
      {"no encode", {{"Topic", "t"}, {"Payload", "x"}}, {}, "", "invalid encode"},
      {"no topic", {{"Payload", "x"}}, {}, "string", "Topic is null"},
      {"no payload", {{"Topic", "t"}}, {}, "string", "Payload is null"},
      {"negative wait", {{"Topic", "t"}, {"Payload", "x"}}, {{"wait_time", "-1"}}, "string",
       "wait_time out of range (0 to 600000)"},
  };
  for (const Case& k : cases) {
    std::vector<kovel::TNameValue> e = {{"ClientID", "a"}};
    e.insert(e.end(), k.elements.begin(), k.elements.end());
    auto r = Call("PUBLISH", e, k.attrs, k.encode);
    EXPECT_FALSE(r.Ok) << k.what;
    EXPECT_EQ(Error(r), k.error) << k.what;
    // Every refusal shares one error code, so a caller tells them apart by the text.
    EXPECT_EQ(castra_test::ReplyNode(r.Reply, "ErrorCode"), "ERR01001") << k.what;
  }
  // Uses the same Case type; attributes and encoding are left empty because the SUBSCRIBE loop
  // does not pass them on.
  const Case subscribeCases[] = {
      {"QoS 3 in the list", {{"SubscribeTopicList", "a,b"}, {"SubscribeReqQoSList", "0,3"}}, {}, "",
       "SUBSCRIBE frame building failed, parameter error [a]"},
      {"lists of two lengths", {{"SubscribeTopicList", "a,b"}, {"SubscribeReqQoSList", "0"}}, {}, "",
       "SUBSCRIBE frame building failed, parameter error [a]"},
      {"no topics", {{"SubscribeReqQoSList", "0"}}, {}, "", "SubscribeTopicList is null"},
      {"no QoS", {{"SubscribeTopicList", "a"}}, {}, "", "SubscribeReqQoSList is null"},
      {"ID 0", {{"MessageID", "0"}, {"SubscribeTopicList", "a"}, {"SubscribeReqQoSList", "0"}}, {}, "",
       "MessageID out of range (1 to 65535)"},
      {"ID 65536", {{"MessageID", "65536"}, {"SubscribeTopicList", "a"}, {"SubscribeReqQoSList", "0"}}, {}, "",
       "SUBSCRIBE frame building failed, parameter error [a]"},
  };
  for (const Case& k : subscribeCases) {
    std::vector<kovel::TNameValue> e = {{"ClientID", "a"}};
    e.insert(e.end(), k.elements.begin(), k.elements.end());
    EXPECT_EQ(Error(Call("SUBSCRIBE", e)), k.error) << k.what;
  }
  // This end point was configured without a topic list, so there is no default to take.
  EXPECT_EQ(Error(Call("UNSUBSCRIBE", {{"ClientID", "a"}})), "UnsubscribeTopicList is null");
  EXPECT_EQ(Error(Call("UNSUBSCRIBE", {{"ClientID", "a"}, {"MessageID", "0"}, {"UnsubscribeTopicList", "a"}})),
            "MessageID out of range (1 to 65535)");
  EXPECT_EQ(Error(Call("UNSUBSCRIBE", {{"ClientID", "a"}, {"MessageID", "65536"}, {"UnsubscribeTopicList", "a"}})),
            "UNSUBSCRIBE frame building failed, parameter error [a]");
  // Nothing reached the broker.
  receiver->Wait(10s);
  EXPECT_EQ(receiver->Output(), "Timed out\n");
  // The refusals leave the connection usable.
  EXPECT_TRUE(Call("PINGREQ", {{"ClientID", "a"}}).Ok);
}

TEST_F(MqttModule, AWillWithABadQoSIsRefusedAtConnect) {
  TEndPointSpec a = OnBroker("a");
  a.WillTopic = "w";
  a.WillMessage = "bye";
  // CreateEndPoint accepts the end point, since the will is looked at when the CONNECT frame is
  // built. End point b has no will at all, but its empty QoS must still be a number and fails one
  // step earlier, at the conversion.
  a.WillQoS = "3";
  TEndPointSpec b = OnBroker("b");
  b.WillQoS = "";
  Start({a, b});
  EXPECT_EQ(Error(Call("CreateEndPoint", {{"ClientID", "a"}})), "");
  EXPECT_EQ(Error(Call("CONNECT", {{"ClientID", "a"}})), "CONNECT frame building failed, parameter error [a]");
  EXPECT_EQ(Error(Call("CreateEndPoint", {{"ClientID", "b"}})), "");
  EXPECT_EQ(Error(Call("CONNECT", {{"ClientID", "b"}})), "'' is not a valid integer value");
}

TEST_F(MqttModule, UnansweredExchangesAreResentWithDupThenFail) {
  MqttHostileBroker silent;
  TEndPointSpec s = OnBroker("silent");
  s.Port = std::to_string(silent.Port());
  Start({s});
  EXPECT_EQ(Error(Call("CreateEndPoint", {{"ClientID", "silent"}})), "");
  // The connection is taken up by hand and no CONNECT is exchanged: for PUBLISH the module asks
  // for a ready socket, not for a CONNACK.
  ASSERT_TRUE(silent.Accept());

  std::thread broker_([&] {
    // Reads what the client sends and answers nothing.
    for (int i = 0; i < 3; ++i) silent.ReadPacketOfType(3);
  });
  auto r = Call("PUBLISH", {{"ClientID", "silent"}, {"Topic", "t"}, {"QoS", "1"}, {"MessageID", "9"}, {"Payload", "x"}},
                {{"wait_time", "100"}}, "string");
  broker_.join();
  EXPECT_EQ(Error(r), "could not receive PUBACK [silent]");
  const auto lines = log.Lines();
  std::size_t retries = 0;
  // Adds 1 for each line that holds the retry message. Three sends make two retries; the third
  // failure gives the error instead.
  for (const auto& l : lines) retries += l.find("could not receive PUBACK, retrying.. [silent]") != std::string::npos;
  EXPECT_EQ(retries, 2u);

  // The resends carry DUP: the broker sees the third with bit 3 set.
  std::vector<MqttHostileBroker::Bytes> got;
  std::thread reader([&] {
    for (int i = 0; i < 3; ++i) {
      auto p = silent.ReadPacketOfType(8);
      if (p) got.push_back(*p);
    }
  });
  EXPECT_EQ(Error(Call("SUBSCRIBE", {{"ClientID", "silent"}, {"SubscribeTopicList", "a"}, {"SubscribeReqQoSList", "0"}},
                       {{"wait_time", "100"}})),
            "could not receive SUBACK [silent]");
  // Joined before got is read, since the reader thread writes to it without a lock.
  reader.join();
  ASSERT_EQ(got.size(), 3u);
  // 0x82 is SUBSCRIBE with its fixed QoS 1; the resends add 0x08 for DUP and become 0x8A.
  EXPECT_EQ(got[0][0], 0x82);
  EXPECT_EQ(got[1][0], 0x8A);
  EXPECT_EQ(got[2][0], 0x8A);
  EXPECT_EQ(Error(Call("PINGREQ", {{"ClientID", "silent"}}, {{"wait_time", "100"}})), "could not receive PINGRESP [silent]");
  EXPECT_EQ(Error(Call("CONNECT", {{"ClientID", "silent"}}, {{"wait_time", "100"}})), "could not receive CONNACK [silent]");

  // QoS 2: PUBREC comes, PUBCOMP never: PUBREL is sent three times.
  std::thread half([&] {
    auto p = silent.ReadPacketOfType(3);
    // 0x50 is PUBREC, and its ID must be the 11 of the PUBLISH below, or the command would not
    // take it as the answer and would fail before reaching PUBREL.
    if (p) silent.Send(MqttHostileBroker::IDPacket(0x50, 11));
  });
  r = Call("PUBLISH", {{"ClientID", "silent"}, {"Topic", "t"}, {"QoS", "2"}, {"MessageID", "11"}, {"Payload", "x"}},
           {{"wait_time", "100"}}, "string");
  half.join();
  EXPECT_EQ(Error(r), "could not receive PUBCOMP [silent]");
  std::vector<int> rels;
  // Read after the command has returned: the PUBRELs wait in the socket's buffer until then. The
  // first is 0x62, and the two resends carry DUP as 0x6A.
  for (int i = 0; i < 3; ++i) {
    auto p = silent.ReadPacketOfType(6, 1000);
    if (p) rels.push_back((*p)[0]);
  }
  EXPECT_EQ(rels, (std::vector<int>{0x62, 0x6A, 0x6A}));
}

TEST_F(MqttModule, AHostileBrokerCostsOnlyItsEndPoint) {
  MqttHostileBroker hostile;
  TEndPointSpec h = OnBroker("hostile");
  h.Port = std::to_string(hostile.Port());
  Start({h, OnBroker("good")});
  EXPECT_EQ(Open("good"), "0");
  struct Case {
    const char* what;
    MqttHostileBroker::Bytes bytes;
    const char* log;
  };
  // The first length is 268435455, which with 5 header bytes makes the 268435460 in the message.
  // It must be refused on the header alone, as the body does not follow. In the last row the topic
  // claims 16 bytes within a body of 4.
  const Case cases[] = {
      {"a length of 256 MiB", {0x30, 0xFF, 0xFF, 0xFF, 0x7F}, "packet too big (268435460 bytes, limit 1048576)"},
      {"type 15", {0xF0, 0x00}, "unknown MQTT message[hostile]"},
      {"a topic longer than its packet", {0x30, 0x04, 0x00, 0x10, 'a', 'b'}, "malformed MQTT packet[hostile]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(Error(Call("CreateEndPoint", {{"ClientID", "hostile"}})), "");
    ASSERT_TRUE(hostile.Accept());
    ASSERT_TRUE(hostile.Send(k.bytes));
    EXPECT_TRUE(log.WaitFor(k.log));
    EXPECT_TRUE(hostile.WaitPeerClosed());
    EXPECT_EQ(EndPoints()[0]["SocketReady"], "False");
    // Removed and created again for the next case, because a lost connection does not disable the
    // end point and a second CreateEndPoint would be refused.
    EXPECT_EQ(Error(Call("RemoveEndPoint", {{"ClientID", "hostile"}})), "");
  }
  // The other end point and the module carry on.
  EXPECT_TRUE(mqtt_.Online());
  EXPECT_EQ(Error(Call("PINGREQ", {{"ClientID", "good"}})), "");
}

TEST_F(MqttModule, ARemovedEndPointStaysValidForTheCommandsUsingIt) {
  MqttHostileBroker silent;
  TEndPointSpec s = OnBroker("silent");
  s.Port = std::to_string(silent.Port());
  Start({s});
  EXPECT_EQ(Error(Call("CreateEndPoint", {{"ClientID", "silent"}})), "");
  ASSERT_TRUE(silent.Accept());
  std::string error;
  std::thread waiting([&] {
    error = Error(Call("PUBLISH", {{"ClientID", "silent"}, {"Topic", "t"}, {"QoS", "1"}, {"Payload", "x"}},
                       {{"wait_time", "3000"}}, "string"));
  });
  // Once the PUBLISH has arrived, the command is past its first send, so the removal falls into
  // its wait for the PUBACK.
  ASSERT_TRUE(silent.ReadPacketOfType(3));
  EXPECT_EQ(Error(Call("RemoveEndPoint", {{"ClientID", "silent"}})), "");
  waiting.join();
  // The command's wait ended with the connection; its resend found none.
  EXPECT_EQ(error, "SocketReady check failed");
  EXPECT_TRUE(silent.WaitPeerClosed());
}

TEST_F(MqttModule, AScriptMayUseAndRemoveItsOwnEndPoint) {
  Start({OnBroker("self", "", "in", "1")});
  OpenSubscribed("self");
  std::vector<std::string> errors;
  {
    // Set under the mutex because the handler copies the hook under it.
    std::lock_guard<std::mutex> lk(script.Mutex);
    script.Hook = [&](const TRun& run) {
      if (run.Name != "MQTT_PUBLISH") return;
      // Answers through the same end point, then closes it.
      errors.push_back(Error(Call("PUBLISH", {{"ClientID", "self"}, {"Topic", "echo"}, {"QoS", "1"}, {"Payload", "414243"}},
                                  {}, "hex")));
      // This runs inside the script that the end point's own message started. A RemoveEndPoint
      // that waited for that script to end would be waiting for itself.
      errors.push_back(Error(Call("RemoveEndPoint", {{"ClientID", "self"}})));
    };
  }
  castra_test::TempDir out;
  auto receiver = broker.Subscribe("echo", 1, 10, out.Path() + "/sub");
  ASSERT_TRUE(broker.Publish("in", "go", 1));
  EXPECT_TRUE(receiver->Wait(10s));
  EXPECT_EQ(receiver->Output(), "echo ABC\n");
  // The run is recorded after the hook has returned, so both entries of errors are in place when
  // they are compared.
  ASSERT_TRUE(script.WaitNamed("MQTT_PUBLISH", 1));
  EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(EndPoints()[0]["Enable"], "False");
}

TEST_F(MqttModule, KeepAliveTicksRunTheirScriptOneAtATime) {
  // A run lasts 2.5 seconds against a keep-alive interval of 1, so later ticks come due while the
  // first script is still running and must be skipped.
  script.HoldMs = 2500;
  Start({}, 1);
  RunMainLoop();
  EXPECT_TRUE(script.WaitNamed("MQTT_KEEP_ALIVE_TIMER", 1, 10s));
  EXPECT_TRUE(log.WaitFor("KeepAliveTimerTimer:*WARNING* MQTT_KEEP_ALIVE_TIMER still runs, tick skipped"));
  EXPECT_EQ(script.MaxRunning.load(), 1);
  auto runs = script.Named("MQTT_KEEP_ALIVE_TIMER");
  EXPECT_TRUE(runs[0].Params.empty());
  // Lets any later run finish at once, so that TearDown is not held up by it.
  script.HoldMs = 0;
}

TEST_F(MqttModule, NoListLockIsHeldWhileAnEndPointConnects) {
  castra_test::MqttStalledListener stalled;  // the connect waits out its time
  TEndPointSpec slow = OnBroker("slow");
  slow.Port = std::to_string(stalled.Port());
  Start({slow, OnBroker("quick")});
  std::atomic<bool> created{false};
  std::thread connecting([&] {
    Call("CreateEndPoint", {{"ClientID", "slow"}});
    created = true;
  });
  // Time for the other thread to get into its connect. The two checks that created is still false
  // frame the calls between them: these were answered while the connect was under way.
  std::this_thread::sleep_for(300ms);
  // Meanwhile the list answers, another end point opens, a second create
  // of the same end point is refused.
  EXPECT_FALSE(created);
  EXPECT_EQ(EndPoints().size(), 2u);
  EXPECT_EQ(Open("quick"), "0");
  // The end point counts as created from the moment the connect begins, which keeps two commands
  // from connecting it at the same time. If the connect fails, this is taken back.
  EXPECT_EQ(Error(Call("CreateEndPoint", {{"ClientID", "slow"}})), "EndPoint is already created");
  EXPECT_FALSE(created);
  connecting.join();
  EXPECT_TRUE(log.WaitFor("CreateEndPoint:*ERROR* connection failed. ClientID =slow"));
}

TEST_F(MqttModule, MessageIDsRunFrom1To65535AndRoundAgain) {
  Start({});
  EXPECT_EQ(mqtt_.NewMessageID(), 1);
  // IDs 2 to 65534 are drawn here, so the next one is 65535. After it comes 1 and not 0, because 0
  // is no valid ID for a packet that needs an answer.
  for (int i = 2; i < 65535; ++i) mqtt_.NewMessageID();
  EXPECT_EQ(mqtt_.NewMessageID(), 65535);
  EXPECT_EQ(mqtt_.NewMessageID(), 1);
}

TEST_F(MqttModule, NoQoS1PublicationIsLost) {
  // 500 messages against a queue of 50 make sure that the queue fills up. A full queue has to hold
  // back the reading from the broker; dropping would show in the count and in DroppedPublications.
  Start({OnBroker("bulk", "", "bulk", "1")}, 60, {{"PublishQueueLimit", "50"}});
  OpenSubscribed("bulk");
  // Scripts far slower than the publisher, a queue of 50: what does not
  // fit waits at the broker (this broker's in-flight window does not hold
  // it back), nothing is dropped.
  script.HoldMs = 2;
  castra_test::TempDir dir;
  const std::string lines = dir.Path() + "/lines";
  {
    std::string text;
    for (int i = 0; i < 500; ++i) text += std::to_string(i) + "\n";
    castra_test::WriteFileBytes(lines, text);
  }
  // mosquitto_pub -l: one message per line of its standard input.
  auto args = broker.ClientArgs("mosquitto_pub");
  for (const char* s : {"-t", "bulk", "-q", "1", "-l"}) args.push_back(s);
  std::string cmd;
  // Single quotes keep the shell from touching the arguments; this holds as long as none of them
  // contains a single quote. The shell is needed for the input redirection.
  for (const auto& s : args) cmd += "'" + s + "' ";
  int st = -1;
  castra_test::MqttRun({"sh", "-c", cmd + "< '" + lines + "'"}, &st, 60s);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(script.WaitNamed("MQTT_PUBLISH", 500, 30s));
  std::vector<std::string> got;
  for (const auto& r : script.Named("MQTT_PUBLISH")) got.push_back(r.Param("PublishData"));
  // WaitNamed is content with 500 or more, so the exact size is checked as well: a message
  // delivered twice would fail here.
  EXPECT_EQ(got.size(), 500u);
  EXPECT_EQ(mqtt_.ClientOf("bulk")->DroppedPublications(), 0u);
  script.HoldMs = 0;
}
