// The device list edits Vesper makes, without a server: the dialog's
// fields as the device file's texts, devices found by position, and the
// positions and records that are not there give clear errors.
#include <gtest/gtest.h>

#include "Clients/Vesper/DeviceList.h"
#include "Clients/Vesper/DeviceSettings.h"
#include "support/TestSupport.h"

using namespace vesper;

namespace {

// A list as GetAlarmDeviceList gives it, with the named devices.
TAlarmDeviceList Cached(const std::vector<std::string>& Names) {
  TAlarmDeviceList l;
  l.LastUpdate = "S1";
  for (const std::string& n : Names) {
    TAlarmDevice d;
    d.Name = n;
    d.UID = "U-" + n;
    d.Source = static_cast<int>(l.Devices.size());
    l.Devices.push_back(d);
  }
  return l;
}

std::vector<std::string> Names(const TAlarmDeviceList& List) {
  std::vector<std::string> out;
  for (const TAlarmDevice& d : List.Devices) out.push_back(d.Name);
  return out;
}

}  // namespace

TEST(VesperDeviceList, TheDialogsFieldsBecomeTheFilesTexts) {
  TDeviceFields f;
  f.TypeIndex = 0;
  f.Enabled = false;
  f.SystemAlert = false;
  f.Name = "A&B<C>";
  f.Group = "工場";
  f.HostName = "host";
  f.Port = 65535;
  const TAlarmDeviceList added = WithDeviceAdded(Cached({"first"}), f);
  ASSERT_EQ(added.Devices.size(), 2u);
  EXPECT_EQ(added.LastUpdate, "S1");
  const TAlarmDevice& d = added.Devices[1];
  EXPECT_EQ(d.Source, -1);  // a new Item
  EXPECT_EQ(std::vector<std::string>({d.Enabled, d.Type, d.Name, d.Group, d.IsSystemAlertDevice, d.HostName,
                                      d.PortNumber}),
            std::vector<std::string>({"False", "RUNDLE", "A&B<C>", "工場", "False", "host", "65535"}));
  // A type index out of range is the dialog's first choice.
  f.TypeIndex = 7;
  EXPECT_EQ(WithDeviceAdded(Cached({}), f).Devices[0].Type, "VUROVURE");
}

TEST(VesperDeviceList, ChangesAddressDevicesByPosition) {
  const TAlarmDeviceList cached = Cached({"a", "b", "c", "d"});
  TDeviceFields f;
  f.Name = "B2";
  const TAlarmDeviceList changed = WithDeviceChanged(cached, 1, f);
  EXPECT_EQ(Names(changed), (std::vector<std::string>{"a", "B2", "c", "d"}));
  EXPECT_EQ(changed.Devices[1].Source, 1);  // its Item, with what else it holds
  const TAlarmDeviceList removed = WithDevicesRemoved(cached, {0, 2});
  EXPECT_EQ(Names(removed), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(removed.Devices[1].Source, 3);
  // Positions that are not there.
  EXPECT_EQ(castra_test::ErrorOf([&] { WithDeviceChanged(cached, 4, f); }), "device 5 not found");
  EXPECT_EQ(castra_test::ErrorOf([&] { WithDevicesRemoved(cached, {1, 9}); }), "device 10 not found");
  EXPECT_THROW(WithDeviceChanged(cached, -1, f), EDeviceListError);
}

TEST(VesperDeviceList, ARecordReadIntoTheDialog) {
  TDeviceFields previous;
  previous.TypeIndex = 1;
  TAlarmDevice r;
  r.Enabled = "true";
  r.Type = "OTHER";
  r.Name = "n";
  r.Group = "g";
  r.IsSystemAlertDevice = "True";
  r.HostName = "h";
  r.PortNumber = "27113";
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
