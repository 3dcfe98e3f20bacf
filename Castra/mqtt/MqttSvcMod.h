// MQTT, the service through which requests and scripts use MQTT 3.1
// brokers.
//
// The configuration names the end points (Class/MQTT/EndPointList): each
// is one broker connection under one client identifier, with an optional
// Title, the broker's host and port, user name and password, the will, the
// topics and QoS values to subscribe by default, the first receive-buffer
// size and a switch for detailed logging. Starting the module opens
// nothing: CreateEndPoint opens an end point's connection (a TMQTTClient),
// RemoveEndPoint closes it, and CONNECT, PINGREQ, DISCONNECT, SUBSCRIBE,
// UNSUBSCRIBE and PUBLISH each make one MQTT exchange over it and wait for
// the broker's answer (resending SUBSCRIBE, UNSUBSCRIBE, PUBLISH and PUBREL
// twice with DUP). Every publication the broker delivers runs the event
// script "MQTT_PUBLISH"; the keep-alive timer runs "MQTT_KEEP_ALIVE_TIMER"
// every KeepAliveTimer seconds (a tick is skipped while the last run goes
// on), so a script can send PINGREQ. The module sends nothing by itself
// and never reconnects: a script or client does that with the commands.
//
// Concurrency: the end-point list is guarded by one lock, held only to
// look up or change a slot, never across a connect or an exchange. A
// command holds its own reference to the client, so an end point removed
// meanwhile stays valid until the command ends; its sends then fail.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Castra/core/ServiceModule.h"
#include "Castra/mqtt/MqttClient.h"
#include "Castra/mqtt/MqttSettings.h"

namespace castra {

class TServerSettings;

// One configured end point, its texts as the configuration holds them
// (WillMessage decoded).
struct TMQTTEndPointConfig {
  std::string Title, ClientID, BrokerHostName, PortNumber, AutoSubscribeTopicList,
      AutoSubscribeQoSList, UserName, Password, WillTopic, WillMessage, WillQoS, WillRetain,
      RecvBuffInit, DetailLog;
};

// The configured end points, in configuration order.
std::vector<TMQTTEndPointConfig> MQTTEndPointsFromConfig(const TMqttSettings& Config);

class TMQTTSvcMod : public TServiceModule {
 public:
  TMQTTSvcMod();
  ~TMQTTSvcMod() override;

  void StartupFromConfig(TModuleHost& Host) override;
  // Makes the end points of Settings; needs a host.
  void Startup(const TMqttSettings& Settings, const std::string& OwnerName);
  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TMqttSettings::Section()}; }
  void Shutdown() override;

  // The keep-alive tick: runs MQTT_KEEP_ALIVE_TIMER on a thread of its own
  // unless the last tick's run still goes on.
  void KeepAliveTimerTimer();

  // The configured ClientID a Title or ClientID names ("" when none).
  std::string GetClientIDByTitle(const std::string& Title);
  // The next message ID, 1 to 65535 and round again, for every end point.
  int NewMessageID();

  // The end point's client, for tests (nullptr when it has none).
  std::shared_ptr<mqtt::TMQTTClient> ClientOf(const std::string& ClientID);

  // How long Shutdown (and a removed end point) waits for an event script
  // that still runs.
  int ScriptWaitMs = 30000;

 private:
  // The handlers.
  void CreateEndPoint(const TRequestView& Request, TReplyWriter& Reply);
  void RemoveEndPoint(const TRequestView& Request, TReplyWriter& Reply);
  void GetEndPointList(const TRequestView& Request, TReplyWriter& Reply);
  void FindEndPoint(const TRequestView& Request, TReplyWriter& Reply);
  void CONNECT(const TRequestView& Request, TReplyWriter& Reply);
  void PINGREQ(const TRequestView& Request, TReplyWriter& Reply);
  void DISCONNECT(const TRequestView& Request, TReplyWriter& Reply);
  void SUBSCRIBE(const TRequestView& Request, TReplyWriter& Reply);
  void UNSUBSCRIBE(const TRequestView& Request, TReplyWriter& Reply);
  void PUBLISH(const TRequestView& Request, TReplyWriter& Reply);

  struct TEndPoint {
    TMQTTEndPointConfig Cfg;
    std::shared_ptr<mqtt::TMQTTClient> Client;
    bool Connecting = false;  // CreateEndPoint opens its connection
  };

  // What the common steps of the MQTT commands find.
  struct TTarget {
    std::string ClientID;  // as resolved
    long long WaitMs = 0;
    const TMQTTEndPointConfig* Cfg = nullptr;
    std::shared_ptr<mqtt::TMQTTClient> Client;
  };
  TTarget Target(const TRequestView& Request, bool ReadWait, long long DefaultWaitMs);
  // One request-and-answer exchange with the resends the broker-side
  // commands expect: builds (Build(dup) false: "<Name> frame building failed"),
  // sends, waits for the answer, and resends with DUP after an expired
  // wait, failing after the third.
  template <class B>
  std::unique_ptr<mqtt::TMQTTPacket> Exchange(const TTarget& T, const char* Name, const char* AnswerName,
                                        int AnswerType, long long MessageID, B Build);
  void Detail(const TTarget& T, const std::string& Text, const char* Module = nullptr) const;
  // The request's MessageID, or the end point's next id when it is
  // empty; Carried: the packet carries the id, so 0 is refused. An id
  // above 65535 is returned as it is: building the packet refuses it.
  long long MessageIDOf(const TRequestView& Request, bool Carried);

  // The end-point list lock.
  std::unique_lock<std::mutex> LockList();
  int PositionOf(const std::string& ClientID) const;  // under the lock
  std::string ResolveLocked(const std::string& Name) const;

  mqtt::TMQTTClient::TLogFn ClientLog();
  void RunPublishScript(TModuleHost* Host, const std::string& ClientID, const std::string& Title,
                        const mqtt::TMQTTPublication& Pub);

  std::mutex FListMutex;
  std::vector<TEndPoint> FEndPointList;
  std::vector<std::pair<std::string, std::string>> FTitleClientIDConvTbl;  // Title, ClientID
  std::vector<std::string> FClientIDList;
  std::atomic<int> FMessageIDNum{0};

  int FKeepAliveTimer = 60;
  std::size_t FMaxPacketSize = 1024 * 1024;
  std::size_t FPublishQueueLimit = 1000;

  // Every event thread of the module's clients, those of removed end
  // points included: Shutdown waits for them.
  std::shared_ptr<mqtt::TMQTTThreadGroup> FThreads = std::make_shared<mqtt::TMQTTThreadGroup>();

  struct TKeepAliveState {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Running = false;
  };
  std::shared_ptr<TKeepAliveState> FKeepAlive = std::make_shared<TKeepAliveState>();
};

}  // namespace castra
