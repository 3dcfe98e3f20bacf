/*
 * Describes the "MQTT" settings section as a table that ties setting names to members of
 * TMqttSettings. Section joins the single values and their defaults with the per-endpoint table
 * from ItemList.
 */
#include "Castra/mqtt/MqttSettings.h"

namespace castra {

namespace {

// Each pair binds a name to a member pointer, so the table needs no settings object to exist.
TSettingList<TMqttSettings> ItemList() {
  return {
    "EndPointList",
    "ClientID",
    "WillMessage",
    {
        {"Title", &TMqttSettings::Title_List},
        {"ClientID", &TMqttSettings::ClientID_List},
        {"BrokerHostName", &TMqttSettings::BrokerHostName_List},
        {"PortNumber", &TMqttSettings::PortNumber_List},
        {"AutoSubscribeTopicList", &TMqttSettings::AutoSubscribeTopicList_List},
        {"AutoSubscribeQoSList", &TMqttSettings::AutoSubscribeQoSList_List},
        {"UserName", &TMqttSettings::UserName_List},
        {"Password", &TMqttSettings::Password_List},
        {"WillTopic", &TMqttSettings::WillTopic_List},
        {"WillMessage", &TMqttSettings::WillMessage_List},
        {"WillQoS", &TMqttSettings::WillQoS_List},
        {"WillRetain", &TMqttSettings::WillRetain_List},
        {"RecvBuffInit", &TMqttSettings::RecvBuffInit_List},
        {"DetailLog", &TMqttSettings::DetailLog_List},
    }};
}

}  // namespace

const TSettingsSection& TMqttSettings::Section() {
  using S = TMqttSettings;
  // Built on the first call, with ItemList run just once, and shared by later callers through the
  // returned reference. Defaults are given as text, whatever the setting holds.
  static const TSettingsSectionOf<S> section("MQTT", {
      {"AutoOnline", &S::AutoOnline, "True"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"KeepAliveTimer", &S::KeepAliveTimer, "60"},
      {"MaxPacketSize", &S::MaxPacketSize, "1048576"},
      {"PublishQueueLimit", &S::PublishQueueLimit, "1000"},
  }, ItemList());
  return section;
}

}  // namespace castra
