// The MQTT module's start and stop, its end-point list and the commands
// that open, close, list and find end points. The MQTT exchanges are in
// MqttCommands.cpp.
#include "Castra/mqtt/MqttSvcMod.h"

#include <chrono>
#include <climits>
#include <thread>

#include "Castra/core/AppConfig.h"
#include "Castra/devices/DeviceText.h"
#include "Castra/devices/DeviceEventScript.h"
#include "kovel/KovelTools.h"

namespace castra {

using mqtt::TMQTTClient;
using mqtt::TMQTTClientOptions;
using mqtt::TMQTTPublication;

namespace {

// A configured number: "'<text>' is not a valid integer value" when it is
// none.
long long ConfigInt(const std::string& Text, long long Min, long long Max, const char* What) {
  return TRequestView::ParseInt(Text, Min, Max, What);
}

}  // namespace

// The ClientID list decides how many end points there are; the other thirteen lists only add to
// them. Without any ClientID the result is empty.
std::vector<TMQTTEndPointConfig> MQTTEndPointsFromConfig(const TMqttSettings& c) {
  std::vector<TMQTTEndPointConfig> out;
  const std::size_t n = c.ClientID_List.size();
  // A list whose length differs from the ClientID list is dropped as a whole, because its entries
  // can no longer be matched to end points by position. With three ClientIDs and two titles, n is
  // 3 and the title list has size 2, so all three end points get an empty Title instead of two
  // that may belong elsewhere.
  auto at = [n](const std::vector<std::string>& list, std::size_t i) {
    return i < list.size() && list.size() == n ? list[i] : std::string();
  };
  for (std::size_t i = 0; i < n; ++i) {
    TMQTTEndPointConfig e;
    e.Title = at(c.Title_List, i);
    e.ClientID = c.ClientID_List[i];
    e.BrokerHostName = at(c.BrokerHostName_List, i);
    e.PortNumber = at(c.PortNumber_List, i);
    e.AutoSubscribeTopicList = at(c.AutoSubscribeTopicList_List, i);
    e.AutoSubscribeQoSList = at(c.AutoSubscribeQoSList_List, i);
    e.UserName = at(c.UserName_List, i);
    e.Password = at(c.Password_List, i);
    e.WillTopic = at(c.WillTopic_List, i);
    e.WillMessage = at(c.WillMessage_List, i);
    e.WillQoS = at(c.WillQoS_List, i);
    e.WillRetain = at(c.WillRetain_List, i);
    e.RecvBuffInit = at(c.RecvBuffInit_List, i);
    e.DetailLog = at(c.DetailLog_List, i);
    out.push_back(std::move(e));
  }
  return out;
}

TMQTTSvcMod::TMQTTSvcMod() : TServiceModule("MQTT") {
  // A command is reached by the name it has in this table. The handlers from CONNECT on are
  // defined in MqttCommands.cpp.
  RegisterHandlers<TMQTTSvcMod>({
      {"CreateEndPoint", &TMQTTSvcMod::CreateEndPoint},
      {"RemoveEndPoint", &TMQTTSvcMod::RemoveEndPoint},
      {"GetEndPointList", &TMQTTSvcMod::GetEndPointList},
      {"FindEndPoint", &TMQTTSvcMod::FindEndPoint},
      {"CONNECT", &TMQTTSvcMod::CONNECT},
      {"PINGREQ", &TMQTTSvcMod::PINGREQ},
      {"DISCONNECT", &TMQTTSvcMod::DISCONNECT},
      {"SUBSCRIBE", &TMQTTSvcMod::SUBSCRIBE},
      {"UNSUBSCRIBE", &TMQTTSvcMod::UNSUBSCRIBE},
      {"PUBLISH", &TMQTTSvcMod::PUBLISH},
  });
}

TMQTTSvcMod::~TMQTTSvcMod() {
  // Closes clients and waits for scripts while the members still exist. A module that was never
  // started, or is already shut down, has nothing to stop.
  if (Online()) Shutdown();
}

void TMQTTSvcMod::StartupFromConfig(TModuleHost& Host) {
  // The host must be attached first, since Startup refuses to run without one.
  AttachHost(Host);
  Startup(Host.Config().Section<TMqttSettings>(), Host.OwnerName());
}

void TMQTTSvcMod::Startup(const TMqttSettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  if (Host() == nullptr) throw EJobAbort("service is not running");
  const TMqttSettings& config = Settings;
  try {
    std::vector<TMQTTEndPointConfig> endPoints = MQTTEndPointsFromConfig(config);
    // The three lists change together under the lock, so a lookup sees either the old set or the
    // new one. They are cleared first, so that a second start does not add the end points twice.
    std::lock_guard<std::mutex> lk(FListMutex);
    FEndPointList.clear();
    FTitleClientIDConvTbl.clear();
    FClientIDList.clear();
    for (auto& e : endPoints) {
      FClientIDList.push_back(e.ClientID);
      // An untitled end point gets no entry here and can be named by its ClientID only.
      if (!e.Title.empty()) FTitleClientIDConvTbl.emplace_back(e.Title, e.ClientID);
      // This must stay the last use of e in the loop: the move empties the texts that the two
      // lines above copy.
      FEndPointList.push_back(TEndPoint{std::move(e), nullptr, false});
    }
  } catch (const std::exception& e) {
    Log(std::string("Startup:*ERROR* initialization failed. msg =") + e.what());
    throw EJobAbort("Initialaization failed.");
  }
  FKeepAliveTimer = config.KeepAliveTimer;
  // Zero or a negative size means 1024 * 1024 = 1048576 bytes. Clients take the limit when
  // CreateEndPoint makes them.
  FMaxPacketSize = config.MaxPacketSize > 0 ? static_cast<std::size_t>(config.MaxPacketSize)
                                                  : 1024 * 1024;
  FPublishQueueLimit = config.PublishQueueLimit > 0
                           ? static_cast<std::size_t>(config.PublishQueueLimit)
                           : 1000;
  // A KeepAliveTimer of 0 (or less) never fires.
  if (FKeepAliveTimer > 0) {
    // The timer counts in milliseconds, and the product must fit an int. INT_MAX / 1000 is
    // 2147483, so 2147483 seconds still become 2147483000 ms, while 2147484 would overflow and is
    // cut to INT_MAX.
    const int ms = FKeepAliveTimer > INT_MAX / 1000 ? INT_MAX : FKeepAliveTimer * 1000;
    AddModuleTimer(ms, [this] { KeepAliveTimerTimer(); });
  }
  Log("KeepAliveTimer started");
  // Online is set only after the lists and limits are in place. A start that throws earlier never
  // gets here, and the destructor then has no reason to call Shutdown.
  SetOnline(true);
  Log("MQTT startup...");
}

// The order matters: go offline, take the clients out of the list, stop them, wait for the event
// scripts, wait for the keep-alive script, then empty the lists. Each of the two waits is bounded
// by ScriptWaitMs, so a script that hangs delays the shutdown but does not block it for good.
void TMQTTSvcMod::Shutdown() {
  GoOffline();
  // Every client leaves the list first and is destroyed outside the lock:
  // each waits for its threads, the script that runs included.
  std::vector<std::shared_ptr<TMQTTClient>> clients;
  {
    std::lock_guard<std::mutex> lk(FListMutex);
    for (auto& e : FEndPointList) {
      // The move leaves the slot without a client, so a command that looks it up from now on finds
      // none.
      if (e.Client) clients.push_back(std::move(e.Client));
    }
  }
  // All stop at once, so their running scripts end side by side.
  for (auto& c : clients) c->Stop();
  // This drops only the references held here. A command that still uses a client keeps that object
  // alive until it ends.
  clients.clear();
  // Also the event threads of end points removed earlier, which may still
  // run a script (one that removed its own end point, say).
  if (!FThreads->Wait(ScriptWaitMs)) {
    Log("Shutdown:*WARNING* an MQTT_PUBLISH script still runs after " + std::to_string(ScriptWaitMs) +
        " ms; not waiting any longer");
  }
  {
    std::unique_lock<std::mutex> lk(FKeepAlive->Mutex);
    // The predicate is tested before the first wait and after each wake-up, so a run that has
    // already ended costs no time and a spurious wake-up does not end the wait early.
    if (!FKeepAlive->Done.wait_for(lk, std::chrono::milliseconds(ScriptWaitMs),
                                   [this] { return !FKeepAlive->Running; })) {
      Log("KeepAliveTimerTimer:*WARNING* MQTT_KEEP_ALIVE_TIMER still runs after " +
          std::to_string(ScriptWaitMs) + " ms; not waiting any longer");
    }
  }
  {
    std::lock_guard<std::mutex> lk(FListMutex);
    FEndPointList.clear();
    FTitleClientIDConvTbl.clear();
    FClientIDList.clear();
  }
  Log("MQTT shutdown.");
}

// Claims the Running flag, then starts a detached thread that runs the script and gives the flag
// back. The timer thread itself is not held up by the script.
void TMQTTSvcMod::KeepAliveTimerTimer() {
  TModuleHost* host = Host();
  if (host == nullptr) return;
  // The thread gets its own reference to the state and does not capture the module. If Shutdown
  // stops waiting and the module is destroyed, the late run still has a valid mutex and flag to
  // finish with.
  auto state = FKeepAlive;
  {
    std::lock_guard<std::mutex> lk(state->Mutex);
    if (state->Running) {
      Log("KeepAliveTimerTimer:*WARNING* MQTT_KEEP_ALIVE_TIMER still runs, tick skipped");
      return;
    }
    // Set under the same lock as the test above and before the thread exists, so two ticks close
    // together cannot both start a run.
    state->Running = true;
  }
  try {
    StartThread("the thread of MQTT_KEEP_ALIVE_TIMER", [host, state] {
      // The outcome is the script's affair.
      devices::RunEventScript(*host, "MQTT_KEEP_ALIVE_TIMER", {});
      {
        std::lock_guard<std::mutex> lk(state->Mutex);
        // Changed under the mutex so that Shutdown cannot test the flag, miss the notification
        // that follows and sleep through its whole time limit.
        state->Running = false;
      }
      state->Done.notify_all();
    }).detach();
  } catch (const platform::EThreadRefused& e) {
    // No thread to spare: this tick is skipped, the next one tries again.
    {
      std::lock_guard<std::mutex> lk(state->Mutex);
      // Without this reset each later tick would be skipped as still running, and Shutdown would
      // wait its full time for a run that never began.
      state->Running = false;
    }
    state->Done.notify_all();
    Log("KeepAliveTimerTimer:*ERROR* could not start MQTT_KEEP_ALIVE_TIMER: " + e.Reason());
  }
}

// --- the end-point list ---------------------------------------------------------------

// The list lock is held only to look at or change a slot, never across a
// connect or an exchange, so a plain wait is a short one.
std::unique_lock<std::mutex> TMQTTSvcMod::LockList() { return std::unique_lock<std::mutex>(FListMutex); }

// The caller must hold the list lock. Titles are searched before ClientIDs, so a name that is one
// end point's Title and another's ClientID means the titled one. A Title yields the configured
// ClientID, while a ClientID comes back in the caller's spelling; PositionOf compares with the
// same SameName and still finds its slot.
std::string TMQTTSvcMod::ResolveLocked(const std::string& Name) const {
  // Of two end points with one Title the later owns it.
  for (auto it = FTitleClientIDConvTbl.rbegin(); it != FTitleClientIDConvTbl.rend(); ++it) {
    // An entry with an empty ClientID is passed over, because an empty result means not found to
    // the callers.
    if (devices::SameName(it->first, Name) && !it->second.empty()) return it->second;
  }
  for (const auto& id : FClientIDList) {
    if (devices::SameName(id, Name)) return Name;
  }
  return "";
}

std::string TMQTTSvcMod::GetClientIDByTitle(const std::string& Title) {
  auto lk = LockList();
  return ResolveLocked(Title);
}

// The caller must hold the list lock, and the position counts only as long as the list is not
// rebuilt. If two end points share a ClientID, the first one is found.
int TMQTTSvcMod::PositionOf(const std::string& ClientID) const {
  for (std::size_t i = 0; i < FEndPointList.size(); ++i) {
    if (devices::SameName(FEndPointList[i].Cfg.ClientID, ClientID)) return static_cast<int>(i);
  }
  return -1;
}

// Lock-free, since requests for different end points may ask at once. If two threads both read 7,
// one stores 8; the other's exchange fails, reloads cur as 8 and returns 9.
int TMQTTSvcMod::NewMessageID() {
  int cur = FMessageIDNum.load();
  int next = 0;
  do {
    // After 65535 comes 1, not 0: MQTT message identifiers have 16 bits and 0 is not a valid one.
    // The counter starts at 0, so the first id is 1.
    next = cur + 1 > 65535 ? 1 : cur + 1;
  } while (!FMessageIDNum.compare_exchange_weak(cur, next));
  return next;
}

std::shared_ptr<TMQTTClient> TMQTTSvcMod::ClientOf(const std::string& ClientID) {
  auto lk = LockList();
  int pos = PositionOf(ClientID);
  // The reference is copied before the lock is released, so the client stays valid for the caller
  // even if the end point is removed right after.
  return pos < 0 ? nullptr : FEndPointList[static_cast<std::size_t>(pos)].Client;
}

TMQTTClient::TLogFn TMQTTSvcMod::ClientLog() {
  // The callback holds the host pointer and not the module, so it can log without reaching into
  // the module's members.
  TModuleHost* host = Host();
  return [host](const std::string& Module, const std::string& Text) { devices::LogUnder(host, Module, Text); };
}

// Called from a client's event thread through the callback that CreateEndPoint installs. It works
// on its arguments alone and touches no member, so it needs no lock.
void TMQTTSvcMod::RunPublishScript(TModuleHost* Host, const std::string& ClientID,
                                   const std::string& Title, const TMQTTPublication& Pub) {
  if (Host == nullptr) return;
  // A run that finds every script state taken waits for one: a
  // publication is not lost to a busy moment.
  const std::string payload(Pub.Payload.begin(), Pub.Payload.end());
  const std::string failure = devices::RunEventScript(*Host, "MQTT_PUBLISH",
                                                      {{"ClientID", ClientID},
                                                       {"Title", Title},
                                                       {"MessageType", "3"},
                                                       {"MessageID", std::to_string(Pub.MessageID)},
                                                       {"Dup", Pub.Dup ? "1" : "0"},
                                                       {"QoS", std::to_string(Pub.QoS)},
                                                       {"Retain", Pub.Retain ? "1" : "0"},
                                                       {"PublishTopic", Pub.Topic},
                                                       {"PublishData", devices::HexForm(payload)}});
  if (!failure.empty()) {
    Host->Log("TMQTTEventHandlerThread", "*ERROR* ExecuteScript failed, msg = " + failure);
  }
}

// --- end-point commands -----------------------------------------------------------------

void TMQTTSvcMod::CreateEndPoint(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string name = Request.Raw("ClientID");
  if (name.empty()) throw EJobAbort("ClientID is null");
  std::size_t pos = 0;
  TMQTTEndPointConfig cfg;
  {
    auto lk = LockList();
    const std::string id = ResolveLocked(name);
    if (id.empty()) throw EJobAbort("ClientID not found");
    int p = PositionOf(id);
    if (p < 0) throw EJobAbort("ClientID not found");
    pos = static_cast<std::size_t>(p);
    TEndPoint& e = FEndPointList[pos];
    // Connecting closes the gap in which the slot has no client yet: a second CreateEndPoint for
    // the same end point is refused instead of opening a second connection.
    if (e.Client || e.Connecting) throw EJobAbort("EndPoint is already created");
    e.Connecting = true;
    // A copy, because the slot may not be read once the lock is gone.
    cfg = e.Cfg;
  }
  // The slot is reserved; the connection is opened without the lock.
  struct TRelease {
    TMQTTSvcMod* M;
    std::size_t Pos;
    std::shared_ptr<TMQTTClient> Client;
    // Runs on the normal path and on an exception alike. If PortNumber is no valid number, for
    // instance, Client is still null, so only the Connecting mark is taken back and the slot can
    // be used again.
    ~TRelease() {
      std::lock_guard<std::mutex> lk(M->FListMutex);
      TEndPoint& e = M->FEndPointList[Pos];
      e.Connecting = false;
      // Only a client with a standing connection enters the slot; a failed one is destroyed when
      // the command drops its last reference.
      if (Client && Client->SocketReady()) e.Client = Client;
    }
  };
  std::shared_ptr<TMQTTClient> client;
  {
    TRelease release{this, pos, nullptr};
    TMQTTClientOptions o;
    o.Host = cfg.BrokerHostName;
    o.Port = static_cast<int>(ConfigInt(cfg.PortNumber, 0, 65535, "PortNumber"));
    o.ClientID = cfg.ClientID;
    o.Title = cfg.Title;
    // Only the first letter counts: "True" and "t" switch detailed logging on, while "1" or an
    // empty text leaves it off.
    o.DetailLog = !cfg.DetailLog.empty() && (cfg.DetailLog[0] == 'T' || cfg.DetailLog[0] == 't');
    o.InitBuffSize = static_cast<std::size_t>(ConfigInt(cfg.RecvBuffInit, 0, INT_MAX, "RecvBuffInit"));
    o.MaxPacketSize = FMaxPacketSize;
    o.PublishQueueLimit = FPublishQueueLimit;
    o.ScriptWaitMs = ScriptWaitMs;
    // The thread group is shared with the module, which lets Shutdown wait for event threads whose
    // end point has been removed meanwhile.
    o.Threads = FThreads;
    TModuleHost* host = Host();
    const std::string id = cfg.ClientID, title = cfg.Title;
    client = std::make_shared<TMQTTClient>(
        o, ClientLog(),
        [this, host, id, title](const TMQTTPublication& p) { RunPublishScript(host, id, title, p); });
    release.Client = client;
  }
  if (client->SocketReady()) {
    Log("CreateEndPoint: connected to " + cfg.BrokerHostName);
  } else {
    // A failed connection is logged and not raised, so the command still answers with success. The
    // slot stays without a client, and a further CreateEndPoint may try again.
    Log("CreateEndPoint:*ERROR* connection failed. ClientID =" + cfg.ClientID);
  }
  Reply.Success();
}

void TMQTTSvcMod::RemoveEndPoint(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string name = Request.Raw("ClientID");
  if (name.empty()) throw EJobAbort("ClientID is null");
  std::shared_ptr<TMQTTClient> client;
  {
    auto lk = LockList();
    const std::string id = ResolveLocked(name);
    if (id.empty()) throw EJobAbort("ClientID not found");
    int p = PositionOf(id);
    if (p < 0) throw EJobAbort("ClientID not found");
    TEndPoint& e = FEndPointList[static_cast<std::size_t>(p)];
    // This is also the answer while CreateEndPoint is still connecting, since the client is
    // entered only at its end.
    if (!e.Client) throw EJobAbort("EndPoint is already removed");
    // Emptying the slot under the lock makes this command the only one to stop the client, and
    // frees the slot for a new CreateEndPoint. Stopping happens after the lock is released because
    // it can wait for a running script.
    client = std::move(e.Client);
  }
  // No DISCONNECT: the connection just closes. Commands that still use the
  // client keep it until they end.
  client->Stop();
  client.reset();
  Reply.Success();
}

void TMQTTSvcMod::GetEndPointList(const TRequestView&, TReplyWriter& Reply) {
  try {
    struct TRow {
      TMQTTEndPointConfig Cfg;
      bool Enable, Ready;
    };
    // The rows are copied under the lock and the reply is built from the copies, so writing XML
    // does not block other commands.
    std::vector<TRow> rows;
    {
      auto lk = LockList();
      for (const auto& e : FEndPointList) {
        // Enable tells that the slot has a client, Ready that its connection stands. After a
        // broker drops the connection the row shows Enable True and SocketReady False until the
        // end point is removed.
        rows.push_back({e.Cfg, e.Client != nullptr, e.Client && e.Client->SocketReady()});
      }
    }
    Reply.Success();
    TXmlElement list = Reply.Block("Document").Add("EndPointList");
    for (const auto& r : rows) {
      TXmlElement item = list.Add("Item");
      item.Add("Enable", r.Enable ? "True" : "False");
      item.Add("SocketReady", r.Ready ? "True" : "False");
      item.Add("Title", r.Cfg.Title);
      item.Add("ClientID", r.Cfg.ClientID);
      item.Add("BrokerHostName", r.Cfg.BrokerHostName);
      item.Add("PortNumber", r.Cfg.PortNumber);
      item.Add("AutoSubscribeTopicList", r.Cfg.AutoSubscribeTopicList);
      item.Add("AutoSubscribeQoSList", r.Cfg.AutoSubscribeQoSList);
      item.Add("UserName", r.Cfg.UserName);
      // The password stays in the configuration file.
      item.Add("Password", "");
      item.Add("WillTopic", r.Cfg.WillTopic);
      item.AddEscaped("WillMessage", r.Cfg.WillMessage);
      item.Add("WillQoS", r.Cfg.WillQoS);
      item.Add("WillRetain", r.Cfg.WillRetain);
      item.Add("RecvBuffInit", r.Cfg.RecvBuffInit);
      item.Add("DetailLog", r.Cfg.DetailLog);
    }
  } catch (const std::exception& e) {
    // This command's failure carries no error code.
    throw EJobAbort(e.what(), "");
  }
}

void TMQTTSvcMod::FindEndPoint(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string name = Request.Raw("TitleOrClientID");
  if (name.empty()) throw EJobAbort("TitleOrClientID is null");
  const std::string id = GetClientIDByTitle(name);
  if (id.empty()) throw EJobAbort("TitleOrClientID not found");
  Reply.Success();
  // A Title is answered with its configured ClientID, a ClientID with the text the request gave.
  Reply.Node("ClientID", id);
}

}  // namespace castra
