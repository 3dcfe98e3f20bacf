// The server configuration of an MQTT test: end points under
// Class/MQTT/EndPointList, every element written, and any other settings.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/TestSupport.h"

namespace castra_test {

// One configured end point (WillMessage as plain text; the file holds it
// escaped).
struct MqttEndPointSpec {
  std::string Title, ClientID, Host = "127.0.0.1", Port, TopicList, QoSList, User, Password, WillTopic,
      WillMessage, WillQoS = "0", WillRetain = "False", RecvBuffInit = "1024", DetailLog = "False";
};

// Writes Home/Norvane/NVAppService.xml (Shift_JIS, as the server writes
// it): each setting path ("ServiceMain/PortNumber", "Class/MQTT/AutoOnline")
// with its text, then the end points.
inline void WriteMqttConfig(const std::string& Home, const std::vector<MqttEndPointSpec>& EndPoints,
                            const std::map<std::string, std::string>& Settings = {}) {
  const std::filesystem::path folder = std::filesystem::path(Home) / "Norvane";
  std::filesystem::create_directories(folder);
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Document");
  root.append_attribute("xmlns") = kovel::KOVEL_NAMESPACE;
  for (const auto& [path, text] : Settings) kovel::SetPathText(doc, path, text);
  kovel::EnsurePath(doc, "Class/MQTT");
  pugi::xml_node list = kovel::FindPath(doc, "Class/MQTT").append_child("EndPointList");
  for (const auto& e : EndPoints) {
    pugi::xml_node i = list.append_child("Item");
    const std::pair<const char*, std::string> fields[] = {
        {"Title", e.Title},
        {"ClientID", e.ClientID},
        {"BrokerHostName", e.Host},
        {"PortNumber", e.Port},
        {"AutoSubscribeTopicList", e.TopicList},
        {"AutoSubscribeQoSList", e.QoSList},
        {"UserName", e.User},
        {"Password", e.Password},
        {"WillTopic", e.WillTopic},
        {"WillMessage", kovel::XmtReplaceXMLText(e.WillMessage, true)},
        {"WillQoS", e.WillQoS},
        {"WillRetain", e.WillRetain},
        {"RecvBuffInit", e.RecvBuffInit},
        {"DetailLog", e.DetailLog}};
    for (const auto& [name, text] : fields) i.append_child(name).text() = text.c_str();
  }
  kovel::SetDocumentEncoding(doc, "Shift_JIS");
  WriteFileBytes(folder / "NVAppService.xml", kovel::SaveBytes(doc));
}

}  // namespace castra_test
