// The MQTT module's exchanges with a broker: CONNECT, PINGREQ, DISCONNECT,
// SUBSCRIBE, UNSUBSCRIBE and PUBLISH. Each finds its end point's client
// (holding its own reference for the whole command), builds the packet,
// sends it and waits for the answer on the client's answer queue.
#include <climits>

#include "Castra/devices/DeviceText.h"
#include "Castra/mqtt/MqttSvcMod.h"
#include "kovel/Identifiers.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"

namespace castra {

using mqtt::MQTT_BuildPacket_CONNECT;
using mqtt::MQTT_BuildPacket_DISCONNECT;
using mqtt::MQTT_BuildPacket_PINGREQ;
using mqtt::MQTT_BuildPacket_PUBLISH;
using mqtt::MQTT_BuildPacket_PUBREL;
using mqtt::MQTT_BuildPacket_SUBSCRIBE;
using mqtt::MQTT_BuildPacket_UNSUBSCRIBE;
using mqtt::MQTT_CONNACK;
using mqtt::MQTT_PINGRESP;
using mqtt::MQTT_PUBACK;
using mqtt::MQTT_PUBCOMP;
using mqtt::MQTT_PUBREC;
using mqtt::MQTT_SUBACK;
using mqtt::MQTT_UNSUBACK;
using mqtt::TMQTTClient;
using mqtt::TMQTTFrame;
using mqtt::TMQTTPacket;

namespace {

// Tries before an unanswered exchange fails: the first send and two
// resends with DUP.
constexpr int kMaxWaits = 3;
// The longest wait_time a request may ask for: the protocol client's own
// wait for a reply.
constexpr long long kMaxWaitMs = 600000;

std::string Bracket(const std::string& ClientID) { return "[" + ClientID + "]"; }

// Every "$HOSTNAME$" in Text replaced by this host's name.
std::string WithHostName(std::string Text) {
  static const std::string key = "$HOSTNAME$";
  const std::string host = kovel::XmtGetHostName();
  // The search goes on behind the inserted name, so a host name that contained the key itself
  // would not make the loop endless.
  for (std::size_t at = Text.find(key); at != std::string::npos; at = Text.find(key, at + host.size())) {
    Text.replace(at, key.size(), host);
  }
  return Text;
}

// The bytes of a hex text, two characters to a byte.
std::vector<std::uint8_t> MQTTHexToBuff(const std::string& Hex) {
  // An odd length leaves a digit without a partner: "4142" makes the two bytes 0x41 and 0x42,
  // while "414" is refused.
  if (Hex.size() % 2 != 0) throw EJobAbort("Payload format error");
  const std::string bytes = devices::HexToBytes(Hex);  // "'$<pair>' is not a valid integer value"
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

void TMQTTSvcMod::Detail(const TTarget& T, const std::string& Text, const char* Module) const {
  if (!T.Client || !T.Client->DetailLog()) return;
  const std::string line = Text + " " + Bracket(T.ClientID);
  if (Module != nullptr && Host() != nullptr) {
    Host()->Log(Module, line);
  } else {
    Log(line);
  }
}

// The common first step of the commands. SocketReady is tested for this moment alone: the
// connection may close right after, and then the send raises the error.
TMQTTSvcMod::TTarget TMQTTSvcMod::Target(const TRequestView& Request, bool ReadWait,
                                         long long DefaultWaitMs) {
  TTarget t;
  const std::string name = Request.Raw("ClientID");
  if (name.empty()) throw EJobAbort("ClientID is null");
  t.ClientID = GetClientIDByTitle(name);
  if (t.ClientID.empty()) throw EJobAbort("ClientID not found");
  if (ReadWait) {
    const std::string w = Request.Attr("wait_time");
    // An empty wait_time takes the command's own default, such as 1000 ms for SUBSCRIBE or 20000
    // ms for PUBLISH.
    t.WaitMs = w.empty() ? DefaultWaitMs : TRequestView::ParseInt(w, 0, kMaxWaitMs, "wait_time");
  }
  // The list is locked for the lookup, not for the exchange that follows, which can take several
  // times wait_time.
  auto lk = LockList();
  int pos = PositionOf(t.ClientID);
  // The ID was resolved before the lock was taken, so the end point may have left the list since.
  if (pos < 0) throw EJobAbort("ClientID not found");
  const TEndPoint& e = FEndPointList[static_cast<std::size_t>(pos)];
  if (!e.Client) throw EJobAbort("EndPoint is already removed");
  if (!e.Client->SocketReady()) throw EJobAbort("SocketReady failed");
  // The configuration does not change while the module runs, and the
  // module does not stop while a handler runs.
  t.Cfg = &e.Cfg;
  t.Client = e.Client;
  return t;
}

long long TMQTTSvcMod::MessageIDOf(const TRequestView& Request, bool Carried) {
  const std::string text = Request.Text("MessageID");
  if (text.empty()) return NewMessageID();
  // A packet that carries its id may not use 0: a broker drops the
  // connection on it. An id above 65535 fails where the packet is built,
  // with the frame-building failure of its command.
  const long long low = Carried ? 1 : 0;
  std::int64_t id = 0;
  // With Carried set, "0" is out of range and refused below, while "70000" passes here and fails
  // at the build. With Carried false, 0 is accepted as well.
  switch (kovel::ReadInt(text, kovel::TIntGrammar::Trimmed, low, LLONG_MAX, id)) {
    case kovel::TIntRead::Ok:
      return id;
    case kovel::TIntRead::NotInteger:
      throw ERequestValue(kovel::NotIntegerText(text));
    case kovel::TIntRead::OutOfRange:
      break;
  }
  // An id equal to low here stands for a number below the range, so it must not go on as if it
  // were a valid one.
  if (id == low) throw ERequestValue("MessageID out of range (" + std::to_string(low) + " to 65535)");
  return id;  // beyond every id: the build refuses it
}

// Repeats one exchange under the same message ID, so a late answer to an earlier try also ends the
// wait. With a wait of 1000 ms, an unanswered SUBSCRIBE fails after about 3 seconds. Build is
// called anew for each try, because dup changes after the first.
template <class B>
std::unique_ptr<TMQTTPacket> TMQTTSvcMod::Exchange(const TTarget& T, const char* Name,
                                                   const char* AnswerName, int AnswerType,
                                                   long long MessageID, B Build) {
  bool dup = false;
  for (int waits = 1;; ++waits) {
    TMQTTFrame frame;
    // The parameters are the same on every try, so a failed build ends the command at once.
    if (!Build(frame, dup)) {
      throw EJobAbort(std::string(Name) + " frame building failed, parameter error " +
                         Bracket(T.ClientID));
    }
    Detail(T, std::string("sending ") + Name);
    // A failed send throws out of the loop; only a missing answer is tried again.
    T.Client->SendFrameData(frame);
    // Built: the id is one of 1 to 65535.
    std::unique_ptr<TMQTTPacket> answer =
        T.Client->WaitForAnswer(AnswerType, static_cast<int>(MessageID), T.WaitMs);
    if (answer) {
      Detail(T, std::string("received ") + AnswerName);
      answer->Analyze();
      return answer;
    }
    // A connection that closes during the wait also gives no answer, and at once. Unless this was
    // the last try, the next send then reports the closed socket.
    if (waits >= kMaxWaits) {
      throw EJobAbort(std::string("could not receive ") + AnswerName + " " + Bracket(T.ClientID));
    }
    Log(std::string("could not receive ") + AnswerName + ", retrying.. " + Bracket(T.ClientID));
    dup = true;
  }
}

void TMQTTSvcMod::CONNECT(const TRequestView& Request, TReplyWriter& Reply) {
  TTarget t = Target(Request, true, 1000);
  const std::string clean = Request.Raw("CleanSession");
  // An empty CleanSession counts as True. Otherwise just the exact text "True" does, so "true"
  // gives false.
  const bool cleanSession = clean.empty() || clean == "True";
  const TMQTTEndPointConfig& c = *t.Cfg;
  // The first letter decides: "True" and "T" retain the will message, "true" and an empty text do
  // not.
  const bool willRetain = !c.WillRetain.empty() && c.WillRetain[0] == 'T';
  const long long willQoS = TRequestView::ParseInt(c.WillQoS, LLONG_MIN, LLONG_MAX, "WillQoS");
  TMQTTFrame frame;
  if (!MQTT_BuildPacket_CONNECT(frame, t.ClientID, c.UserName, c.Password, c.WillTopic, c.WillMessage,
                                willQoS, willRetain, cleanSession, FKeepAliveTimer)) {
    throw EJobAbort("CONNECT frame building failed, parameter error " + Bracket(t.ClientID));
  }
  Detail(t, "sending CONNECT");
  t.Client->SendFrameData(frame);
  // A CONNACK has no message ID, hence AnyID. CONNECT is sent once, without retries, since MQTT
  // treats a second one on the same connection as a protocol violation.
  std::unique_ptr<TMQTTPacket> ack = t.Client->WaitForAnswer(MQTT_CONNACK, TMQTTClient::AnyID, t.WaitMs);
  if (!ack) throw EJobAbort("could not receive CONNACK " + Bracket(t.ClientID));
  Detail(t, "received CONNACK");
  ack->Analyze();
  // Success means that a CONNACK came, not that the broker accepted the session. A refusal shows
  // in ConnectReturnCode alone, where the standard uses 0 for accepted.
  Reply.Success();
  Reply.Node("ConnectReturnCode", ack->ConnectReturnCode);
}

void TMQTTSvcMod::PINGREQ(const TRequestView& Request, TReplyWriter& Reply) {
  TTarget t = Target(Request, true, 1000);
  TMQTTFrame frame;
  if (!MQTT_BuildPacket_PINGREQ(frame)) {
    throw EJobAbort("PINGREQ frame building failed, parameter error " + Bracket(t.ClientID));
  }
  Detail(t, "sending PINGREQ");
  t.Client->SendFrameData(frame);
  // PINGRESP has no message ID either. Its arrival is all that counts, so the packet is discarded.
  if (!t.Client->WaitForAnswer(MQTT_PINGRESP, TMQTTClient::AnyID, t.WaitMs)) {
    throw EJobAbort("could not receive PINGRESP " + Bracket(t.ClientID));
  }
  Detail(t, "received PINGRESP");
  Reply.Success();
}

void TMQTTSvcMod::DISCONNECT(const TRequestView& Request, TReplyWriter& Reply) {
  // MQTT has no answer to DISCONNECT, so no wait time is read.
  TTarget t = Target(Request, false, 0);
  TMQTTFrame frame;
  if (!MQTT_BuildPacket_DISCONNECT(frame)) {
    throw EJobAbort("DISCONNECT frame building failed, parameter error " + Bracket(t.ClientID));
  }
  Detail(t, "sending DISCONNECT", "MQTT_Unit");
  t.Client->SendFrameData(frame);
  // The socket is not closed here. When the broker closes its side after the DISCONNECT, the
  // reader sees the end of the stream and ends the connection.
  Reply.Success();
}

void TMQTTSvcMod::SUBSCRIBE(const TRequestView& Request, TReplyWriter& Reply) {
  TTarget t = Target(Request, true, 1000);
  const long long id = MessageIDOf(Request, true);
  std::string topics = Request.Raw("SubscribeTopicList");
  if (topics.empty()) topics = t.Cfg->AutoSubscribeTopicList;
  if (topics.empty()) throw EJobAbort("SubscribeTopicList is null");
  // Done after the fallback, so the key is replaced in the configured topics as well as in the
  // request's.
  topics = WithHostName(topics);
  std::string qos = Request.Raw("SubscribeReqQoSList");
  // Falls back separately from the topics: a request may name its own topics and still take the
  // configured QoS list, and the two then have to fit together.
  if (qos.empty()) qos = t.Cfg->AutoSubscribeQoSList;
  if (qos.empty()) throw EJobAbort("SubscribeReqQoSList is null");
  auto ack = Exchange(t, "SUBSCRIBE", "SUBACK", MQTT_SUBACK, id, [&](TMQTTFrame& f, bool dup) {
    return MQTT_BuildPacket_SUBSCRIBE(f, dup, qos, topics, id);
  });
  Reply.Success();
  // Passed on as the broker granted it. A level may be lower than the one asked for, or mark a
  // refused topic, and the command still reports success.
  Reply.Node("GrantedQoSList", ack->SubackGrantedQoSList);
}

void TMQTTSvcMod::UNSUBSCRIBE(const TRequestView& Request, TReplyWriter& Reply) {
  TTarget t = Target(Request, true, 1000);
  const long long id = MessageIDOf(Request, true);
  std::string topics = Request.Raw("UnsubscribeTopicList");
  // Without a list in the request, the configured auto-subscribe topics are the ones to
  // unsubscribe.
  if (topics.empty()) topics = t.Cfg->AutoSubscribeTopicList;
  if (topics.empty()) throw EJobAbort("UnsubscribeTopicList is null");
  Exchange(t, "UNSUBSCRIBE", "UNSUBACK", MQTT_UNSUBACK, id, [&](TMQTTFrame& f, bool dup) {
    return MQTT_BuildPacket_UNSUBSCRIBE(f, dup, topics, id);
  });
  Reply.Success();
}

void TMQTTSvcMod::PUBLISH(const TRequestView& Request, TReplyWriter& Reply) {
  TTarget t = Target(Request, true, 20000);
  const int qos = static_cast<int>(Request.Int("QoS", 0, 2, 0));
  // A QoS 0 packet has no message ID on the wire, so a given 0 does no harm there.
  const long long id = MessageIDOf(Request, qos != 0);
  const bool retain = Request.Raw("Retain") == "True";
  const std::string topic = Request.Raw("Topic");
  if (topic.empty()) throw EJobAbort("Topic is null");
  const std::string payloadText = Request.Raw("Payload");
  if (payloadText.empty()) throw EJobAbort("Payload is null");
  const std::string encode = Request.ElementAttr("Payload", "encode");
  // There is no default: a payload without an encode attribute is refused like one with an unknown
  // value.
  if (encode != "string" && encode != "hex") throw EJobAbort("invalid encode");
  std::vector<std::uint8_t> payload;
  if (encode == "hex") {
    payload = MQTTHexToBuff(payloadText);
  } else {
    const std::string text = kovel::XmtReplaceXMLText(payloadText, false);
    payload.assign(text.begin(), text.end());
  }
  // Used for the single QoS 0 send and for each try in Exchange. It captures by reference, which
  // holds because every call ends before PUBLISH returns.
  auto build = [&](TMQTTFrame& f, bool dup) {
    return MQTT_BuildPacket_PUBLISH(f, dup, payload.data(), payload.size(), id, topic, qos, retain);
  };
  if (qos == 0) {
    TMQTTFrame frame;
    if (!build(frame, false)) {
      throw EJobAbort("PUBLISH frame building failed, parameter error " + Bracket(t.ClientID));
    }
    Detail(t, "sending PUBLISH");
    // QoS 0 has no acknowledgement, so success means that the packet was written to the socket,
    // not that the broker has it.
    t.Client->SendFrameData(frame);
  } else if (qos == 1) {
    Exchange(t, "PUBLISH", "PUBACK", MQTT_PUBACK, id, build);
  } else {
    // Once the PUBREC is here the broker has the message, and the PUBLISH must not be sent again;
    // from here on just the PUBREL is repeated.
    Exchange(t, "PUBLISH", "PUBREC", MQTT_PUBREC, id, build);
    bool dup = false;
    // The tries are counted anew for this half, so at the default of 20000 ms a QoS 2 publication
    // can take up to about 120 seconds: three waits for PUBREC and three for PUBCOMP.
    for (int waits = 1;; ++waits) {
      TMQTTFrame rel;
      if (!MQTT_BuildPacket_PUBREL(rel, dup, id)) {
        throw EJobAbort("PUBREL frame building failed, parameter error " + Bracket(t.ClientID));
      }
      Log("sending PUBREL " + Bracket(t.ClientID));
      t.Client->SendFrameData(rel);
      if (t.Client->WaitForAnswer(MQTT_PUBCOMP, static_cast<int>(id), t.WaitMs)) {
        Detail(t, "received PUBCOMP");
        break;
      }
      if (waits >= kMaxWaits) throw EJobAbort("could not receive PUBCOMP " + Bracket(t.ClientID));
      Log("could not receive PUBCOMP, retrying.. " + Bracket(t.ClientID));
      dup = true;
    }
  }
  Reply.Success();
}

}  // namespace castra
