// The device list documents Vesper builds, without a server: typed texts
// with markup reach the request intact, records are found by position,
// and records and replies that do not read give clear errors.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "Clients/Vesper/DeviceList.h"
#include "Clients/Vesper/DeviceSettings.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/TestSupport.h"

using namespace vesper;

namespace {

// A GetAlarmDeviceList reply with the named devices (one run-time field
// each, as with_cache adds them).
kovel::Lines Cached(const std::vector<std::string>& Names) {
  kovel::Lines reply;
  kovel::BuildReplySkel("1", reply);
  pugi::xml_document doc;
  kovel::LoadLines(doc, reply);
  pugi::xml_node list = doc.document_element().append_child("Document").append_child("AlarmDeviceList");
  for (const std::string& n : Names) {
    pugi::xml_node i = list.append_child("Item");
    i.append_child("Enabled").text() = "True";
    i.append_child("Type").text() = "PULSOR";
    i.append_child("Name").text() = n.c_str();
    i.append_child("PortNumber").text() = "27103";
    i.append_child("UID").text() = ("U-" + n).c_str();
  }
  return kovel::SaveLines(doc);
}

// The names in the request's AlarmDeviceList, and the request's stamp.
std::vector<std::string> Names(const kovel::Lines& Request, std::string* Stamp = nullptr) {
  pugi::xml_document doc;
  kovel::LoadLines(doc, Request);
  if (Stamp != nullptr) *Stamp = kovel::GetPathText(doc, "Request/LastUpdate");
  std::vector<std::string> out;
  for (pugi::xml_node i : kovel::FindPath(doc, "Document/AlarmDeviceList").children("Item"))
    out.push_back(i.child("Name").text().get());
  return out;
}

}  // namespace

TEST(VesperDeviceList, TypedTextsReachTheRequestAsTyped) {
  TDeviceFields f;
  f.TypeIndex = 0;
  f.Enabled = false;
  f.SystemAlert = false;
  f.Group = "A&B <line> \"q\" 'a' ]]> 工場";
  f.HostName = "host&<>";
  f.Port = 65535;
  for (const std::string name : {"plain", "A&B<C>", "</Name><Injected/>", "@#38; ok", "tab\tand\nnewline\x01"}) {
    SCOPED_TRACE(name);
    f.Name = name;
    const kovel::Lines request = AddDeviceRequest(Cached({"first"}), "2024/01/02 03:04:05", f);
    pugi::xml_document doc;
    kovel::LoadLines(doc, request);
    EXPECT_EQ(kovel::GetPathText(doc, "Request/Command"), "ReplaceAlarmDeviceList");
    EXPECT_STREQ(kovel::FindPath(doc, "Request/Command").attribute("delete_cache").value(), "yes");
    EXPECT_EQ(kovel::GetPathText(doc, "Request/LastUpdate"), "2024/01/02 03:04:05");
    pugi::xml_node list = kovel::FindPath(doc, "Document/AlarmDeviceList");
    pugi::xml_node added = list.last_child();
    EXPECT_EQ(std::string(list.first_child().child("Name").text().get()), "first");
    EXPECT_EQ(added.child("Name").text().get(), DocumentText(name));
    std::string order;
    for (pugi::xml_node e : added.children()) order += std::string(e.name()) + "=" + e.text().get() + ";";
    EXPECT_EQ(order, "Enabled=False;Type=RUNDLE;Name=" + DocumentText(name) +
                         ";Group=A&B <line> \"q\" 'a' ]]> 工場;IsSystemAlertDevice=False;HostName=host&<>;"
                         "PortNumber=65535;");
  }
  // Control characters are dropped, nothing else.
  EXPECT_EQ(DocumentText("tab\tand\nnewline\x01"), "tabandnewline");
}

TEST(VesperDeviceList, ChangesAddressRecordsByPosition) {
  const kovel::Lines cached = Cached({"a", "b", "c", "d"});
  TDeviceFields f;
  f.Name = "B2";
  std::string stamp;
  EXPECT_EQ(Names(ModifyDeviceRequest(cached, "S1", 1, f), &stamp),
            (std::vector<std::string>{"a", "B2", "c", "d"}));
  EXPECT_EQ(stamp, "S1");
  EXPECT_EQ(Names(RemoveDevicesRequest(cached, "S1", {0, 2})), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(Names(AddDeviceRequest(Cached({}), "", f)), std::vector<std::string>{"B2"});
  // Positions that are not there, and a cached list that does not parse.
  EXPECT_EQ(castra_test::ErrorOf([&] { ModifyDeviceRequest(cached, "S1", 4, f); }), "device 5 not found");
  EXPECT_EQ(castra_test::ErrorOf([&] { RemoveDevicesRequest(cached, "S1", {1, 9}); }), "device 10 not found");
  EXPECT_THROW(AddDeviceRequest({"<Message>", "<Document><AlarmDeviceList>"}, "S1", f), kovel::EXMLDocError);
  EXPECT_THROW(ReadDeviceRecords({"not xml <"}), kovel::EXMLDocError);
}

TEST(VesperDeviceList, ARecordReadIntoTheDialog) {
  TDeviceFields previous;
  previous.TypeIndex = 1;
  TDeviceRecord r{"true", "OTHER", "n", "g", "True", "h", "27113", "", ""};
  TDeviceFields f = FieldsOf(r, previous);
  EXPECT_FALSE(f.Enabled);      // only "True" ticks the box
  EXPECT_EQ(f.TypeIndex, 1);    // an unknown type keeps the previous choice
  EXPECT_TRUE(f.SystemAlert);
  EXPECT_EQ(f.Port, 27113);
  r.Type = "RUNDLE";
  EXPECT_EQ(FieldsOf(r, previous).TypeIndex, 0);
  for (const char* bad : {"", "27a", " 1", "1.5", "99999999999"}) {
    r.PortNumber = bad;
    EXPECT_THROW(FieldsOf(r, previous), EDeviceListError) << bad;
  }
}

TEST(VesperDeviceList, AddressesAndSettingValues) {
  const struct {
    const char* Text;
    bool Ok;
  } addresses[] = {{"192.168.1.10", true}, {"0.0.0.0", true},    {"255.255.255.255", true},
                   {"256.1.1.1", false},   {"1.2.3", false},     {"1.2.3.4.5", false},
                   {"1..3.4", false},      {"1.2.3.4 ", false},  {"01234.1.1.1", false},
                   {"host.local", false},  {"", false},          {"1.2.3.-4", false}};
  for (const auto& a : addresses) EXPECT_EQ(IsDottedIPv4(a.Text), a.Ok) << a.Text;
  EXPECT_EQ(HexConfigValue("03"), 3);
  EXPECT_EQ(HexConfigValue("ff"), 255);
  EXPECT_EQ(castra_test::ErrorOf([] { HexConfigValue("XY"); }), "'$XY' is not a valid integer value");
  EXPECT_THROW(HexConfigValue(""), ESettingValue);
  EXPECT_EQ(ADConvertByte(true, 2), 5);
  EXPECT_EQ(ADConvertByte(false, 3), 6);
}
