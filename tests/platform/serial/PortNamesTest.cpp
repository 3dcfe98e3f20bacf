// The port names offered to a user: the port folder's links first, then
// the machine's serial devices that have a driver, each group sorted.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/serial/PortNames.h"
#include "support/CastraServer.h"

namespace fs = std::filesystem;

TEST(SerialPortNames, LinksFirstThenDevicesWithADriver) {
  castra_test::TempDir dir;
  const fs::path root = dir.Path();
  fs::create_directories(root / "castra");
  fs::create_directories(root / "dev");
  for (const char* link : {"COM3", "COM10", "ZB"}) fs::create_symlink("/dev/null", root / "castra" / link);
  for (const char* dev : {"ttyUSB0", "ttyS1", "ttyS0", "ttyACM0", "tty0", "sda"}) {
    fs::create_symlink("/dev/null", root / "dev" / dev);
  }
  // Drivers behind ttyS1, ttyUSB0 and ttyACM0; ttyS0 is a port without hardware.
  for (const char* dev : {"ttyS1", "ttyUSB0", "ttyACM0", "tty0", "sda"})
    fs::create_directories(root / "sys" / dev / "device" / "driver");
  fs::create_directories(root / "sys" / "ttyS0" / "device");

  const auto names = platform::serial::SerialPortNames((root / "castra").string(), (root / "dev").string(),
                                                       (root / "sys").string());
  const std::string dev = (root / "dev").string() + "/";
  EXPECT_EQ(names, (std::vector<std::string>{"COM10", "COM3", "ZB", dev + "ttyACM0", dev + "ttyS1", dev + "ttyUSB0"}));
  // Folders that are not there add nothing.
  EXPECT_TRUE(platform::serial::SerialPortNames((root / "none").string(), (root / "none").string(),
                                                (root / "none").string())
                  .empty());
}
