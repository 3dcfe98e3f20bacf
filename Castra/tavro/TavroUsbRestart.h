// Restarting the TAVRO board's USB serial device before its port is opened,
// through the kernel's USB device authorisation in sysfs.
//
// The board is named by its hardware id ("USB\VID_04D8&PID_FE92&REV_0001":
// vendor, product and revision, in hexadecimal) and by the port it serves.
// Every USB device under <sysfs>/bus/usb/devices whose idVendor, idProduct
// and bcdDevice equal the id (without regard to case) and one of whose
// interfaces holds the port's tty is de-authorised ("0" into its
// "authorized" file), which unbinds its drivers and removes the tty, and
// authorised again ("1"), which binds them afresh. Then the restart waits,
// bounded, until the port's device node is back.
//
// The port's tty is the last name its path resolves to: the configured name
// is found in the port folder as every serial port is (a udev link such as
// COM3 -> ../ttyACM0), and the link is read even while its target is gone.
//
// No matching device is no error: nothing is touched. Writing the
// authorisation needs the right to (root, or a udev rule that grants it).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace castra::devices {

class EUSBComToolsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The board's hardware id.
inline constexpr const char* kTavroHardwareId = "USB\\VID_04D8&PID_FE92&REV_0001";

struct TUsbRestartOptions {
  std::string SysfsRoot = "/sys";
  std::string PortFolder = "/dev/castra";
  // How long (ms) the device node may take to come back.
  int NodeWaitMs = 10000;
  // How long (ms) the restart waits for the node to go after the
  // de-authorisation, before it authorises again (not an error when it
  // stays).
  int GoneWaitMs = 1000;
};

// The tty name behind a configured port name (see above); "" when the name
// leads nowhere.
std::string PortTtyName(const std::string& PortName, const std::string& PortFolder);

// Restarts every matching device; returns how many. Raises
// EUSBComToolsError when the id does not read, the device list cannot be
// read, an authorisation cannot be written (a device left de-authorised is
// authorised again first), or the node does not come back in time.
int USBComDeviceRestart(const std::string& TargetHWID, const std::string& TargetCOMPort,
                        const TUsbRestartOptions& Options);

}  // namespace castra::devices
