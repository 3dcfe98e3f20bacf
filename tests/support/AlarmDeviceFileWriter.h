// Test support: an alarm device file, the list of devices the ALARM module
// reads when it starts, written from a list of items.
#pragma once

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "kovel/KovelNamespace.h"
#include "kovel/XmlLines.h"
#include "support/TestSupport.h"

namespace castra_test {

// One Item of the device file.
struct TAlarmItem {
  std::string Name;
  std::string Host;
  int Port = 27103;
  std::string Type = "PULSOR";
  std::string Group = "Line1";
  std::string Enabled = "True";
  std::string Alert = "False";
  std::string PortText;  // when set, written in place of Port
};

inline void WriteAlarmDeviceFile(const std::string& Path, const std::vector<TAlarmItem>& Items,
                                 const std::string& LastUpdate = "2024/01/02 03:04:05") {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "Shift_JIS";
  pugi::xml_node root = doc.append_child("Document");
  root.append_attribute("xmlns") = kovel::KOVEL_NAMESPACE;
  root.append_child("Description").text() = "alarm device file";
  root.append_child("LastUpdate").text() = LastUpdate.c_str();
  pugi::xml_node list = root.append_child("AlarmDeviceList");
  for (const TAlarmItem& i : Items) {
    pugi::xml_node item = list.append_child("Item");
    item.append_child("Enabled").text() = i.Enabled.c_str();
    item.append_child("Type").text() = i.Type.c_str();
    item.append_child("Name").text() = i.Name.c_str();
    item.append_child("Group").text() = i.Group.c_str();
    item.append_child("IsSystemAlertDevice").text() = i.Alert.c_str();
    item.append_child("HostName").text() = i.Host.c_str();
    const std::string port = i.PortText.empty() ? std::to_string(i.Port) : i.PortText;
    item.append_child("PortNumber").text() = port.c_str();
  }
  WriteFileBytes(Path, kovel::SaveBytes(doc));
}

}  // namespace castra_test
