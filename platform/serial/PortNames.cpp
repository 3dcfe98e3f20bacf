/*
 * Gathers serial port names from two folders, sorts each group by itself and returns the port
 * folder's entries ahead of the devices.
 */
#include "platform/serial/PortNames.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace platform::serial {

namespace fs = std::filesystem;

std::vector<std::string> SerialPortNames(const std::string& PortFolder, const std::string& DevFolder,
                                         const std::string& SysTtyFolder) {
  std::vector<std::string> linked, devices;
  std::error_code ec;
  for (fs::directory_iterator it(PortFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // These stay bare names such as "COM3", while the devices below become full paths such as
    // "/dev/ttyUSB0"; DevicePath takes both forms.
    if (!name.empty() && name[0] != '.') linked.push_back(name);
  }
  ec.clear();
  for (fs::directory_iterator it(DevFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("ttyS", 0) != 0 && name.rfind("ttyUSB", 0) != 0 && name.rfind("ttyACM", 0) != 0) continue;
    // A ttyS without hardware has no driver link in sysfs.
    std::error_code sec;
    // The separate error code keeps a failed lookup from ending the loop, whose condition tests
    // ec.
    if (!fs::exists(fs::path(SysTtyFolder) / name / "device" / "driver", sec)) continue;
    devices.push_back((fs::path(DevFolder) / name).string());
  }
  std::sort(linked.begin(), linked.end());
  std::sort(devices.begin(), devices.end());
  linked.insert(linked.end(), devices.begin(), devices.end());
  return linked;
}

}  // namespace platform::serial
