// The board's USB restart against a fake sysfs tree: USB devices with
// their ids, interfaces and ttys, and a small "kernel" that removes the
// port's node when a device is de-authorised and brings it back when it is
// authorised again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castra/tavro/TavroUsbRestart.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace castra::devices;
using namespace std::chrono_literals;

namespace {

std::string Read(const fs::path& File) {
  std::ifstream in(File);
  std::string s;
  std::getline(in, s);
  return s;
}

class TavroUsbRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    options.SysfsRoot = sysfs.Path();
    options.PortFolder = ports.Path();
    options.NodeWaitMs = 3000;
    fs::create_directories(devices());
    fs::create_directories(dev.Path());
  }
  void TearDown() override {
    stop = true;
    if (kernel.joinable()) kernel.join();
  }
  fs::path devices() const { return fs::path(sysfs.Path()) / "bus" / "usb" / "devices"; }

  // A USB device NAME with the ids, whose interface holds TTY (as USB ACM
  // puts it, or as the USB serial drivers do); "authorized" holds Auth.
  void Device(const std::string& Name, const std::string& Vid, const std::string& Pid, const std::string& Rev,
              const std::string& Tty, bool Acm = true, const char* Auth = "untouched") {
    const fs::path d = fs::path(sysfs.Path()) / "devices" / Name;
    const fs::path iface = d / (Name + ":1.0");
    fs::create_directories(Acm ? iface / "tty" / Tty : iface / Tty);
    std::ofstream(d / "idVendor") << Vid << "\n";
    std::ofstream(d / "idProduct") << Pid << "\n";
    std::ofstream(d / "bcdDevice") << Rev << "\n";
    if (Auth != nullptr) std::ofstream(d / "authorized") << Auth << "\n";
    fs::create_directory_symlink(d, devices() / Name);
    fs::create_directory_symlink(iface, devices() / (Name + ":1.0"));
  }
  // The device node TTY and the port folder's link COM5 to it.
  void Node(const std::string& Tty) {
    std::ofstream(fs::path(dev.Path()) / Tty) << "";
    fs::create_symlink(fs::path(dev.Path()) / Tty, fs::path(ports.Path()) / "COM5");
  }
  // The kernel: "0" in Device's authorized file removes the node, "1"
  // brings it back after Delay (never with Delay < 0).
  void Kernel(const std::string& Device, const std::string& Tty, std::chrono::milliseconds Delay) {
    const fs::path auth = fs::path(sysfs.Path()) / "devices" / Device / "authorized";
    std::string first = Read(auth);  // before the restart begins
    kernel = std::thread([this, auth, first, Tty, Delay] {
      const fs::path node = fs::path(dev.Path()) / Tty;
      std::string last = first;
      while (!stop) {
        std::string now = Read(auth);
        if (!now.empty() && now != last) {  // empty: caught between truncation and write
          {
            std::lock_guard<std::mutex> lk(m);
            seen.push_back(now);
          }
          if (now == "0") fs::remove(node);
          if (now == "1" && Delay.count() >= 0) {
            std::this_thread::sleep_for(Delay);
            std::ofstream(node) << "";
          }
          last = now;
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lk(m);
    return seen;
  }

  castra_test::TempDir sysfs, ports, dev;
  TUsbRestartOptions options;
  std::thread kernel;
  std::atomic<bool> stop{false};
  std::mutex m;
  std::vector<std::string> seen;
};

TEST_F(TavroUsbRestart, OnlyTheBoardOnThePortIsRestartedAndItsNodeAwaited) {
  Device("1-1", "04d8", "fe92", "0001", "ttyACM0", true, "1");
  Device("1-2", "04D8", "FE92", "0001", "ttyACM1");      // the same board on another port
  Device("1-3", "0403", "6001", "0600", "ttyACM0", false);  // another device (cannot be: same tty)
  Device("2-1", "04d8", "fe92", "0002", "ttyACM0");      // another revision
  Node("ttyACM0");
  Kernel("1-1", "ttyACM0", 150ms);
  EXPECT_EQ(PortTtyName("COM5", ports.Path()), "ttyACM0");
  EXPECT_EQ(PortTtyName("com5", ports.Path()), "ttyACM0");
  EXPECT_EQ(USBComDeviceRestart("usb\\vid_04d8&pid_fe92&rev_0001", "COM5", options), 1);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"0", "1"}));
  EXPECT_TRUE(fs::exists(fs::path(ports.Path()) / "COM5"));
  for (const char* other : {"1-2", "1-3", "2-1"}) {
    EXPECT_EQ(Read(fs::path(sysfs.Path()) / "devices" / other / "authorized"), "untouched") << other;
  }
}

TEST_F(TavroUsbRestart, AUsbSerialDriversTtyIsFoundToo) {
  Device("3-4", "04d8", "fe92", "0001", "ttyUSB0", false, "1");
  Node("ttyUSB0");
  Kernel("3-4", "ttyUSB0", 0ms);
  EXPECT_EQ(USBComDeviceRestart(kTavroHardwareId, "COM5", options), 1);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"0", "1"}));
}

TEST_F(TavroUsbRestart, NoMatchingDeviceIsNoError) {
  Device("1-2", "04d8", "fe92", "0001", "ttyACM1");
  Node("ttyACM0");
  EXPECT_EQ(USBComDeviceRestart(kTavroHardwareId, "COM5", options), 0);
  EXPECT_EQ(Read(fs::path(sysfs.Path()) / "devices" / "1-2" / "authorized"), "untouched");
}

TEST_F(TavroUsbRestart, ALinkWhoseNodeIsGoneStillNamesItsTty) {
  fs::create_symlink("../dev/ttyACM7", fs::path(ports.Path()) / "COM5");
  EXPECT_EQ(PortTtyName("COM5", ports.Path()), "ttyACM7");
  EXPECT_EQ(PortTtyName("/dev/ttyS3", ports.Path()), "ttyS3");
  EXPECT_EQ(PortTtyName("../x", ports.Path()), "");
}

TEST_F(TavroUsbRestart, FailuresSayWhat) {
  auto error = [&](const std::string& Hwid) {
    return castra_test::ErrorOf([&] { USBComDeviceRestart(Hwid, "COM5", options); });
  };
  Node("ttyACM0");
  EXPECT_EQ(error("USB\\VID_04D8&PID_FE92"), "invalid hardware id USB\\VID_04D8&PID_FE92");
  // A device whose authorisation cannot be written.
  Device("1-1", "04d8", "fe92", "0001", "ttyACM0", true, nullptr);
  EXPECT_NE(error(kTavroHardwareId).find("could not write " + sysfs.Path() + "/bus/usb/devices/1-1/authorized"),
            std::string::npos);
  // A node that does not come back.
  std::ofstream(fs::path(sysfs.Path()) / "devices" / "1-1" / "authorized") << "1\n";
  Kernel("1-1", "ttyACM0", -1ms);
  options.NodeWaitMs = 300;
  EXPECT_EQ(error(kTavroHardwareId), "the port COM5 did not come back within 300 ms");
  // No sysfs at all.
  options.SysfsRoot = sysfs.Path() + "/none";
  EXPECT_NE(error(kTavroHardwareId).find("could not read " + sysfs.Path() + "/none/bus/usb/devices"),
            std::string::npos);
}

}  // namespace
