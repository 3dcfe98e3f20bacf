/*
 * Creates, loads and saves the alarm device file and turns a loaded document into device records.
 * A new file comes from a built-in template that is parsed, stamped and written through the same
 * save as later changes. The records go one way only: their UIDs are made at each reading and are
 * not put into the document, so a UID does not outlast the table it was made for.
 */
#include "Castra/alarm/AlarmDeviceFile.h"

#include <chrono>

#include "Castra/core/JobAbort.h"
#include "kovel/IntText.h"
#include "kovel/FileUtils.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlFile.h"
#include "kovel/XmlLines.h"

namespace castra {

const kovel::Lines& DefaultAlarmDeviceFile() {
  static const kovel::Lines lines = {
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>",
      std::string("<Document xmlns=\"") + kovel::KOVEL_NAMESPACE + "\">",
      "  <Description>alarm device file</Description>",
      "  <LastUpdate></LastUpdate>",
      "  <AlarmDeviceList>",
      "    <Item>",
      "      <Enabled>False</Enabled>",
      "      <Type>PULSOR</Type>",
      "      <Name>Default ALARM</Name>",
      "      <Group>Server</Group>",
      "      <IsSystemAlertDevice>True</IsSystemAlertDevice>",
      "      <HostName>192.168.0.200</HostName>",
      "      <PortNumber>27103</PortNumber>",
      "    </Item>",
      "  </AlarmDeviceList>",
      "</Document>",
  };
  return lines;
}

void CreateDefaultAlarmDeviceFile(const std::string& Path) {
  pugi::xml_document doc;
  kovel::LoadLines(doc, DefaultAlarmDeviceFile());
  // The template's LastUpdate is empty and gets its time here. The save below is given no mark, so
  // it does not depend on which file was at Path before.
  kovel::SetPathText(doc, "LastUpdate", kovel::XmtDateTimeToStr(std::chrono::system_clock::now()));
  SaveAlarmDeviceFile(Path, doc);
}

void LoadAlarmDeviceFile(const std::string& Path, pugi::xml_document& Doc, kovel::TFileMark* Mark) {
  kovel::LoadBytes(Doc, kovel::XmtReadFile(Path, Mark));
}

void SaveAlarmDeviceFile(const std::string& Path, const pugi::xml_document& Doc, const kovel::TFileMark* Expected) {
  kovel::XmtWriteFileAtomically(Path, kovel::SaveFileBytes(Doc), 0644, Expected);
}

std::vector<TAlarmDeviceRecord> ReadAlarmDevices(const pugi::xml_document& Doc,
                                             const std::function<void(const std::string&)>& Warn) {
  std::vector<TAlarmDeviceRecord> devices;
  pugi::xml_node list = Doc.document_element().child("AlarmDeviceList");
  // Every element in the list is taken as an item, whatever its tag; comments and loose text are
  // passed over.
  for (pugi::xml_node item = list.first_child(); item; item = item.next_sibling()) {
    if (item.type() != pugi::node_element) continue;
    const std::string name = item.child("Name").text().get();
    // A missing element reads as empty text, so an item without Enabled is skipped too.
    if (std::string(item.child("Enabled").text().get()) != "True" || name.empty()) continue;
    bool seen = false;
    // Only records already accepted are compared, so a disabled item does not use up its name for
    // a later enabled one.
    for (const auto& d : devices) seen = seen || SameAlarmText(d.Name, name);
    if (seen) {
      if (Warn) Warn("*WARNING* Device name " + name + " has already been used.");
      continue;
    }
    TAlarmDeviceRecord d;
    d.UID = kovel::XmtNewUIDStr("AR");
    d.DeviceType = item.child("Type").text().get();
    d.Name = name;
    d.Group = item.child("Group").text().get();
    const std::string alert = item.child("IsSystemAlertDevice").text().get();
    // Only the first letter decides: "True" and "true" both give true, and a missing element gives
    // false. Enabled above is stricter.
    d.IsSystemAlertDevice = !alert.empty() && (alert[0] == 'T' || alert[0] == 't');
    d.HostName = item.child("HostName").text().get();
    // A bad port ends the whole reading, not just this item. Disabled and repeated items have been
    // skipped by now, so their ports do not matter.
    d.PortNumber = kovel::ReadInt32Or<EJobAbort>(item.child("PortNumber").text().get(), kovel::TIntGrammar::Dollar);
    devices.push_back(std::move(d));
  }
  return devices;
}

const std::vector<const char*>& AlarmCacheElements() {
  static const std::vector<const char*> names = {"UID", "LostConnection", "CurrentMasterAlarm",
                                                 "PreviousMasterAlarm"};
  return names;
}

}  // namespace castra
