// The serial port names a user may pick: the links in the port folder (the
// names the server's device links take, "COM3"), sorted, then the
// machine's /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* that have a driver
// behind them, sorted. A folder that cannot be read adds nothing.
#pragma once

#include <string>
#include <vector>

namespace platform::serial {

std::vector<std::string> SerialPortNames(const std::string& PortFolder, const std::string& DevFolder = "/dev",
                                         const std::string& SysTtyFolder = "/sys/class/tty");

}  // namespace platform::serial
