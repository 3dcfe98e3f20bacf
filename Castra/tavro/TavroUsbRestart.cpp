/*
 * Switches a USB device off and on again through its sysfs authorized file, chosen by hardware id
 * and by the tty it serves. USBComDeviceRestart parses the id, resolves the port name to a tty
 * with PortTtyName, and collects the devices that match both before it writes anything. Each one
 * then gets 0 and 1 in turn, and a final bounded wait looks for the port's node. The helpers share
 * no state.
 */
#include "Castra/tavro/TavroUsbRestart.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "kovel/StringLists.h"
#include "platform/serial/SerialPort.h"

namespace castra::devices {

namespace fs = std::filesystem;

namespace {

struct THardwareId {
  std::string Vendor, Product, Revision;  // upper case
};

// Accepts upper case digits only, which is enough because ParseHardwareId passes text already put
// through XmtUpperCase.
bool IsHex4(const std::string& T) {
  if (T.size() != 4) return false;
  for (char c : T) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// "USB\VID_xxxx&PID_xxxx&REV_xxxx", any letter case.
THardwareId ParseHardwareId(const std::string& Id) {
  const std::string u = kovel::XmtUpperCase(Id);
  THardwareId h;
  static constexpr std::string_view kVid = "USB\\VID_", kPid = "&PID_", kRev = "&REV_";
  // The whole length is fixed first (8 + 4 + 5 + 4 + 5 + 4 = 30 characters), so the substr and
  // compare calls below cannot run past the end.
  bool ok = u.size() == kVid.size() + 4 + kPid.size() + 4 + kRev.size() + 4 && u.starts_with(kVid);
  if (ok) {
    std::size_t at = kVid.size();
    h.Vendor = u.substr(at, 4);
    at += 4;
    ok = u.compare(at, kPid.size(), kPid) == 0;
    at += kPid.size();
    h.Product = u.substr(at, 4);
    at += 4;
    ok = ok && u.compare(at, kRev.size(), kRev) == 0;
    h.Revision = u.substr(at + kRev.size(), 4);
  }
  if (!ok || !IsHex4(h.Vendor) || !IsHex4(h.Product) || !IsHex4(h.Revision)) {
    throw EUSBComToolsError("invalid hardware id " + Id);
  }
  return h;
}

// The first line of a sysfs attribute, trimmed; false when it cannot be read.
bool ReadAttr(const fs::path& File, std::string& Value) {
  std::ifstream in(File);
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  // An empty attribute only sets failbit, so it counts as read and gives an empty Value, which
  // then equals no hardware id.
  if (in.bad()) return false;
  Value = kovel::XmtUpperCase(kovel::XmtTrim(line));
  return true;
}

void WriteAttr(const fs::path& File, const char* Value) {
  // Without O_CREAT a missing attribute is an error, not a new file, and O_NOFOLLOW refuses a link
  // as the last name.
  const int fd = ::open(File.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    throw EUSBComToolsError("could not write " + File.string() + ": " + std::strerror(errno));
  }
  const std::size_t len = std::strlen(Value);
  const ssize_t n = ::write(fd, Value, len);
  // Saved before close, which may change errno; a short write leaves no errno of its own, hence
  // EIO below.
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(len)) {
    throw EUSBComToolsError("could not write " + File.string() + ": " + std::strerror(n < 0 ? err : EIO));
  }
}

// True when one of the device's interfaces holds the tty: USB ACM puts it
// under <interface>/tty/<name>, the USB serial drivers at <interface>/<name>.
bool ServesTty(const fs::path& Device, const std::string& DeviceName, const std::string& Tty) {
  std::error_code ec;
  for (fs::directory_iterator it(Device, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Interface folders are named after the device: for device 1-2 the entry 1-2:1.0 counts, while
    // a child device such as 1-2.3 does not.
    if (!name.starts_with(DeviceName + ":")) continue;
    std::error_code e1, e2;
    if (fs::exists(it->path() / "tty" / Tty, e1) || fs::exists(it->path() / Tty, e2)) return true;
  }
  return false;
}

bool NodePresent(const std::string& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0;
}

// Waits until Present() equals Want or Ms have passed; true when it did.
bool WaitNode(const std::string& Path, bool Want, int Ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms < 0 ? 0 : Ms);
  for (;;) {
    // The state is tested before the deadline, so a wait of 0 ms still looks once.
    if (NodePresent(Path) == Want) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string PortTtyName(const std::string& PortName, const std::string& PortFolder) {
  fs::path path;
  try {
    path = platform::serial::DevicePath(PortName, PortFolder);
  } catch (const std::exception&) {
    return "";
  }
  // Follows links by reading them, so a link whose target is gone still
  // names it.
  for (int hop = 0; hop < 40; hop++) {
    // Forty hops at most, so links that point at each other cannot loop forever.
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    // A relative target is taken from the link's own folder: /dev/castra/COM3 -> ../ttyACM0 gives
    // /dev/ttyACM0, and the name returned is ttyACM0.
    path = target.is_absolute() ? target : (path.parent_path() / target).lexically_normal();
  }
  return path.filename().string();
}

int USBComDeviceRestart(const std::string& TargetHWID, const std::string& TargetCOMPort,
                        const TUsbRestartOptions& Options) {
  const THardwareId id = ParseHardwareId(TargetHWID);
  const std::string tty = PortTtyName(TargetCOMPort, Options.PortFolder);
  if (tty.empty()) throw EUSBComToolsError("invalid port name " + TargetCOMPort);
  const fs::path devices = fs::path(Options.SysfsRoot) / "bus" / "usb" / "devices";

  std::vector<fs::path> matching;
  std::error_code ec;
  fs::directory_iterator it(devices, ec);
  if (ec) throw EUSBComToolsError("could not read " + devices.string() + ": " + ec.message());
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(':') != std::string::npos) continue;  // an interface, not a device
    std::string vendor, product, revision;
    if (!ReadAttr(it->path() / "idVendor", vendor) || !ReadAttr(it->path() / "idProduct", product) ||
        !ReadAttr(it->path() / "bcdDevice", revision)) {
      continue;
    }
    if (vendor != id.Vendor || product != id.Product || revision != id.Revision) continue;
    if (!ServesTty(it->path(), name, tty)) continue;
    matching.push_back(it->path());
  }
  if (matching.empty()) return 0;

  const std::string node = platform::serial::DevicePath(TargetCOMPort, Options.PortFolder);
  for (const fs::path& device : matching) {
    WriteAttr(device / "authorized", "0");
    // A node that stays does not stop the restart: the device has to be authorised again either
    // way.
    WaitNode(node, false, Options.GoneWaitMs);
    try {
      WriteAttr(device / "authorized", "1");
    } catch (const EUSBComToolsError& e) {
      throw EUSBComToolsError(std::string(e.what()) + "; " + device.filename().string() + " stays switched off");
    }
  }
  if (!WaitNode(node, true, Options.NodeWaitMs)) {
    throw EUSBComToolsError("the port " + TargetCOMPort + " did not come back within " +
                            std::to_string(Options.NodeWaitMs) + " ms");
  }
  return static_cast<int>(matching.size());
}

}  // namespace castra::devices
