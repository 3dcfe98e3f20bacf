// MQTT's section of the configuration file, Class/MQTT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Castra/core/SettingsSection.h"

namespace castra {

struct TMqttSettings {
  bool AutoOnline = false;
  // While the module is offline, its requests go to RepeaterHost.
  bool UseRepeater = false;
  std::string RepeaterHost;
  int32_t KeepAliveTimer = 0;
  // The largest packet a broker may send (bytes, fixed header included)
  // and how many received publications wait for their scripts at most.
  int32_t MaxPacketSize = 0;
  int32_t PublishQueueLimit = 0;
  // EndPointList as fourteen parallel lists, one entry per broker end
  // point; WillMessage is stored escaped in the file.
  std::vector<std::string> Title_List;
  std::vector<std::string> ClientID_List;
  std::vector<std::string> BrokerHostName_List;
  std::vector<std::string> PortNumber_List;
  std::vector<std::string> AutoSubscribeTopicList_List;
  std::vector<std::string> AutoSubscribeQoSList_List;
  std::vector<std::string> UserName_List;
  std::vector<std::string> Password_List;
  std::vector<std::string> WillTopic_List;
  std::vector<std::string> WillMessage_List;
  std::vector<std::string> WillQoS_List;
  std::vector<std::string> WillRetain_List;
  std::vector<std::string> RecvBuffInit_List;
  std::vector<std::string> DetailLog_List;

  static const TSettingsSection& Section();
};

}  // namespace castra
