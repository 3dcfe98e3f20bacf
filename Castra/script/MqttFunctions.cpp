// Script functions for MQTT's broker end points: the end point list, a
// title turned into its client id, the connection opened and closed,
// CONNECT, DISCONNECT, PINGREQ, SUBSCRIBE, UNSUBSCRIBE and PUBLISH (text or
// hex payload), and topic_to_tbl, which splits a topic on this side.
//
// These functions only check and shape: MQTT does the protocol work and
// waits for the broker. A failed request is logged as
// "<function>:*ERROR* " and the service's text, any other failure as
// "<function>:*EXCEPTION* " and its text; both answer false.
//
// A message id is refused before anything is sent when it is not a number,
// and when it is 0 for a packet that carries one (SUBSCRIBE, UNSUBSCRIBE,
// PUBLISH at QoS 1 or 2): a broker drops the connection on id 0.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Castra/script/DelimitedText.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"

namespace castra::script {

namespace {

constexpr const char* kMqtt = "MQTT";

const char* TrueFalse(bool On) { return On ? "True" : "False"; }

kovel::TNameValue ClientID(const TScriptCallFrame& F) { return {"ClientID", F.Escape(F.Text(1))}; }

// The MessageID element of argument i: empty when absent (MQTT then takes
// the end point's next id), else the number's decimal text.
std::string MessageID(const TScriptCallFrame& F, int i, bool Carried) {
  if (!F.Given(i) || lua_isnil(F.L(), i)) return {};
  if (!lua_isnumber(F.L(), i)) throw ELUASessionCtrlError("MessageID error");
  const std::int32_t id = F.Int(i);
  if (id == 0 && Carried) throw ELUASessionCtrlError("MessageID error");
  return std::to_string(id);
}

// Sends Command with its elements (and wait_time when given); on success
// Done pushes the results, on failure the call is logged and false answered.
template <class TDone>
int Request(TScriptCallFrame& F, const char* Command, const char* WaitTime,
            const std::vector<kovel::TNameValue>& Elements, TDone Done) {
  kovel::TSubRequest q(kMqtt, Command);
  if (WaitTime != nullptr) q.Attr("wait_time", WaitTime);
  q.Elems(Elements);
  kovel::TSubReply r = F.Call(q);
  if (!r.Ok) return F.FailedCall(r);
  return Done(r);
}

int Request(TScriptCallFrame& F, const char* Command, const char* WaitTime,
            const std::vector<kovel::TNameValue>& Elements) {
  return Request(F, Command, WaitTime, Elements, [&](const kovel::TSubReply&) { return F.PushTrue(); });
}

CASTRA_SCRIPT_FUNCTION(mqtt_find_endpoint) {
  F.ExpectCount(1);
  return Request(F, "FindEndPoint", nullptr, {{"TitleOrClientID", F.Escape(F.Text(1))}},
                 [&](const kovel::TSubReply& r) { return F.PushTrue(r.Node("ClientID")); });
}

CASTRA_SCRIPT_FUNCTION(mqtt_open) {
  F.ExpectCount(1);
  return Request(F, "CreateEndPoint", nullptr, {ClientID(F)});
}

CASTRA_SCRIPT_FUNCTION(mqtt_close) {
  F.ExpectCount(1);
  return Request(F, "RemoveEndPoint", nullptr, {ClientID(F)});
}

// mqtt_connect(id[, clean session = true]): true and the return code.
CASTRA_SCRIPT_FUNCTION(mqtt_connect) {
  F.ExpectCount(1, 2);
  const bool clean = !F.Given(2) || F.Flag(2);
  return Request(F, "CONNECT", "1000", {ClientID(F), {"CleanSession", TrueFalse(clean)}},
                 [&](const kovel::TSubReply& r) {
                   const std::int32_t code = kovel::ReadInt32Or<ELUASessionCtrlError>(
                       r.Node("ConnectReturnCode"), kovel::TIntGrammar::Dollar);
                   F.BeginResults();
                   F.PushTrue();
                   F.PushInt(code);
                   return 2;
                 });
}

CASTRA_SCRIPT_FUNCTION(mqtt_disconnect) {
  F.ExpectCount(1);
  return Request(F, "DISCONNECT", nullptr, {ClientID(F)});
}

CASTRA_SCRIPT_FUNCTION(mqtt_ping) {
  F.ExpectCount(1);
  return Request(F, "PINGREQ", "1000", {ClientID(F)});
}

// mqtt_subscribe(id[, topics, qos list[, message id]]): true and the
// granted QoS list. A topic list comes only with its QoS list.
CASTRA_SCRIPT_FUNCTION(mqtt_subscribe) {
  if (F.Count() != 1 && F.Count() != 3 && F.Count() != 4) F.CountError();
  const std::string id = MessageID(F, 4, true);
  return Request(F, "SUBSCRIBE", "1000",
                 {ClientID(F), {"MessageID", id}, {"SubscribeTopicList", F.Escape(F.Text(2))},
                  {"SubscribeReqQoSList", F.Text(3)}},
                 [&](const kovel::TSubReply& r) { return F.PushTrue(r.Node("GrantedQoSList")); });
}

// mqtt_unsubscribe(id[, topics[, message id]]).
CASTRA_SCRIPT_FUNCTION(mqtt_unsubscribe) {
  F.ExpectCount(1, 3);
  const std::string id = MessageID(F, 3, true);
  return Request(F, "UNSUBSCRIBE", "1000",
                 {ClientID(F), {"MessageID", id}, {"UnsubscribeTopicList", F.Escape(F.Text(2))}});
}

// The PUBLISH of mqtt_publish and mqtt_publish_hex: (id, topic, payload[,
// qos = 0[, retain = false[, message id]]]).
int Publish(TScriptCallFrame& F, const std::string& Payload, const char* Encode) {
  F.ExpectCount(3, 6);
  const std::int32_t qos = F.Int(4);
  const std::string id = MessageID(F, 6, qos != 0);
  kovel::TSubRequest q(kMqtt, "PUBLISH");
  q.Attr("wait_time", "20000")
      .Elems({ClientID(F), {"MessageID", id}, {"Topic", F.Escape(F.Text(2))}})
      .Elem("Payload", Payload, {{"encode", Encode}})
      .Elems({{"Retain", TrueFalse(F.Flag(5))}, {"QoS", std::to_string(qos)}});
  kovel::TSubReply r = F.Call(q);
  if (!r.Ok) return F.FailedCall(r);
  return F.PushTrue();
}

CASTRA_SCRIPT_FUNCTION(mqtt_publish) { return Publish(F, F.Escape(F.Text(3)), "string"); }

// The hex text goes as it is; MQTT checks its form.
CASTRA_SCRIPT_FUNCTION(mqtt_publish_hex) { return Publish(F, F.Plain(3), "hex"); }

// The fields of an end point in the order of the results.
enum class TKind { Flag, Text, Escaped, Number };
struct TField {
  const char* Name;
  TKind Kind;
};
constexpr std::array<TField, 16> kEndPointFields = {{
    {"Enable", TKind::Flag},
    {"SocketReady", TKind::Flag},
    {"Title", TKind::Text},
    {"ClientID", TKind::Text},
    {"BrokerHostName", TKind::Text},
    {"PortNumber", TKind::Number},
    {"AutoSubscribeTopicList", TKind::Text},
    {"AutoSubscribeQoSList", TKind::Text},
    {"UserName", TKind::Text},
    {"Password", TKind::Text},
    {"WillTopic", TKind::Text},
    {"WillMessage", TKind::Escaped},
    {"WillQoS", TKind::Number},
    {"WillRetain", TKind::Flag},
    {"RecvBuffInit", TKind::Number},
    {"DetailLog", TKind::Flag},
}};

// mqtt_all_list(): true and sixteen arrays, one entry per end point. A
// number that does not read is given as 0, and the call logs one warning
// naming each such value.
CASTRA_SCRIPT_FUNCTION(mqtt_all_list) {
  F.ExpectCount(0);
  kovel::TSubReply r = F.Call(kovel::TSubRequest(kMqtt, "GetEndPointList"));
  if (!r.Ok) throw ELUASessionCtrlError("GetEndPointList failed, " + r.RawErrorText);
  std::array<std::vector<std::string>, kEndPointFields.size()> texts;
  for (pugi::xml_node item = r.Path("Document/EndPointList").first_child(); item; item = item.next_sibling()) {
    if (item.type() != pugi::node_element) continue;
    for (std::size_t k = 0; k < kEndPointFields.size(); ++k) {
      texts[k].push_back(item.child(kEndPointFields[k].Name).text().get());
    }
  }
  std::string unreadable;
  lua_State* L = F.L();
  F.PushTrue();
  for (std::size_t k = 0; k < kEndPointFields.size(); ++k) {
    const TField& field = kEndPointFields[k];
    lua_createtable(L, static_cast<int>(texts[k].size()), 0);
    int i = 0;
    for (const std::string& text : texts[k]) {
      switch (field.Kind) {
        case TKind::Flag:
          lua_pushboolean(L, text == "True" ? 1 : 0);
          break;
        case TKind::Text:
          F.PushText(text);
          break;
        case TKind::Escaped:
          F.PushText(kovel::XmtReplaceXMLText(text, false));
          break;
        case TKind::Number: {
          std::int32_t v = 0;
          if (!kovel::TryReadInt32(text, kovel::TIntGrammar::Dollar, v)) {
            v = 0;
            unreadable += (unreadable.empty() ? "" : ", ") + std::string(field.Name) + " '" + text + "' of [" +
                          texts[3][static_cast<std::size_t>(i)] + "]";
          }
          lua_pushinteger(L, v);
          break;
        }
      }
      lua_rawseti(L, -2, ++i);
    }
  }
  if (!unreadable.empty()) F.Log(std::string(F.Name()) + ":*WARNING* not a number, given as 0: " + unreadable);
  return 1 + static_cast<int>(kEndPointFields.size());
}

// topic_to_tbl(topic): the topic's levels, split at "/" and at blanks and
// control characters; a level in double quotes may hold either. Empty
// levels leave no gap.
CASTRA_SCRIPT_FUNCTION(topic_to_tbl) {
  F.ExpectCount(1);
  std::vector<std::string> levels;
  for (std::string& part : SplitDelimited(F.Text(1), '/')) {
    bool blank = true;
    for (unsigned char c : part) blank = blank && c <= ' ';
    if (!blank) levels.push_back(std::move(part));
  }
  F.PushList(levels);
  return 1;
}

}  // namespace

const std::vector<TScriptFunction>& ScriptMqttFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"mqtt_all_list", &mqtt_all_list},       {"mqtt_find_endpoint", &mqtt_find_endpoint},
      {"mqtt_open", &mqtt_open},               {"mqtt_close", &mqtt_close},
      {"mqtt_connect", &mqtt_connect},         {"mqtt_disconnect", &mqtt_disconnect},
      {"mqtt_ping", &mqtt_ping},               {"mqtt_subscribe", &mqtt_subscribe},
      {"mqtt_unsubscribe", &mqtt_unsubscribe}, {"mqtt_publish", &mqtt_publish},
      {"mqtt_publish_hex", &mqtt_publish_hex}, {"topic_to_tbl", &topic_to_tbl},
  };
  return table;
}

}  // namespace castra::script
