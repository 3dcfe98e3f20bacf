// Yelland: runs one script on the server from the command line. It logs
// the user in, runs the script with the key and value lists of its INI
// file and logs out again, all through the command library; the exit code
// says whether the script ran.
//
//   Yelland [SCRIPT_NAME [HostName [UserName [Password]]]]
//
// The settings come from "Yelland.ini" beside the program file (section
// [Yelland]), the command line overriding the first four. The INI file is
// read as UTF-8, or, when it is no UTF-8, as Shift_JIS (CP932), the code
// page in which Windows reads and saves INI files; one that is neither is
// refused, naming the first byte that is no character of each. The INI
// file may hold a password, so a new one is made readable by its owner
// only, and one that holds a password and that others can read is
// refused. A setting that is no UTF-8 text (an argument), or that holds
// characters CP932 (the library's code page) cannot hold, is refused
// before the login.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Clients/Wendrik/Wendrik.h"
#include "Clients/common/ClientSeams.h"
#include "Clients/common/IniFile.h"
#include "platform/text/Cp932.h"

namespace {

constexpr const char* IniName = "Yelland.ini";
constexpr const char* Section = "Yelland";

// The settings in the order of the INI file, with their defaults.
const std::array<std::pair<const char*, const char*>, 6> Keys = {{{"ScriptName", ""},
                                                                  {"HostName", "localhost"},
                                                                  {"UserName", ""},
                                                                  {"Password", ""},
                                                                  {"KeyList", ""},
                                                                  {"ValList", ""}}};

void Say(const std::string& Line) { std::printf("%s\n", Line.c_str()); }

int Usage(const std::string& Error) {
  Say("*ERROR* " + Error);
  Say("usage: ");
  Say("   Yelland [ <SCRIPT_NAME> [ <HostName> [ <UserName> [ <Password> ]]]]");
  return 1;
}

// The folder of this program's file, with a trailing slash.
std::string ProgramFolder() {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return "./";
  std::string p(path.data(), static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/') + 1);
}

// "0x8F at offset 12": the byte at At of Text.
std::string ByteAt(std::string_view Text, std::size_t At) {
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(Text[At])));
  return byte + std::string(" at offset ") + std::to_string(At);
}

// The INI file's text in UTF-8: Bytes as they are where they are UTF-8,
// else read as Shift_JIS (CP932). Empty, with Why, when they are neither.
// (Shift_JIS text that is also well-formed UTF-8 by chance is read as
// UTF-8; real Japanese text in Shift_JIS is not.)
std::optional<std::string> IniText(const std::string& Bytes, std::string& Why) {
  const std::size_t noUtf8 = platform::Utf8FaultAt(Bytes);
  if (noUtf8 == std::string_view::npos) return Bytes;
  std::string text;
  std::size_t noCp932 = std::string_view::npos;
  if (platform::Cp932ToUtf8Exact(Bytes, text, noCp932)) return text;
  Why = std::string(IniName) + " is neither UTF-8 (byte " + ByteAt(Bytes, noUtf8) + ") nor Shift_JIS (byte " +
        ByteAt(Bytes, noCp932) + ")";
  return std::nullopt;
}

// A new INI file with the defaults, readable by its owner only. A folder
// that takes no file leaves the defaults in force.
void CreateIni(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = std::string("[") + Section + "]\n";
  for (const auto& [key, def] : Keys) text += std::string(key) + "=" + def + "\n";
  const ssize_t put = ::write(fd, text.data(), text.size());
  (void)put;
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 5) {
    return Usage("invalid parameter(s)");
  }

  std::map<std::string, std::string> settings;
  for (const auto& [key, def] : Keys) settings[key] = def;
  const std::string ini = ProgramFolder() + IniName;
  // A file without the section holds none of the settings: an empty one
  // says so.
  bool sectionMissing = false;
  // The kit's reader: names without regard to letter case, the first of a
  // name counts, and a byte-order mark before the first line is skipped.
  if (const auto bytes = castra::client::TIniFile::ReadBytes(ini)) {
    std::string why;
    const std::optional<std::string> text = IniText(*bytes, why);
    if (!text) {
      Say("*ERROR* " + why);
      return 1;
    }
    const auto file = castra::client::TIniFile::Parse(*text);
    sectionMissing = !file.HasSection(Section);
    for (const auto& [key, def] : Keys) settings[key] = file.ReadString(Section, key, def);
    struct stat st {};
    if (!settings["Password"].empty() && ::stat(ini.c_str(), &st) == 0 &&
        (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
      Say(std::string("*ERROR* ") + IniName + " is readable by others");
      return 1;
    }
  } else {
    CreateIni(ini);
  }

  const char* names[] = {"ScriptName", "HostName", "UserName", "Password"};
  for (int i = 1; i < argc; ++i) settings[names[i - 1]] = argv[i];
  for (const char* name : names) {
    if (!settings[name].empty()) continue;
    return Usage(std::string(name) + " is null" +
                 (sectionMissing ? std::string(" (") + IniName + " has no [" + Section + "] section)" : ""));
  }

  // The library takes CP932 texts; this program's arguments are UTF-8, and
  // so is the INI file's text once read. An argument that is no UTF-8 text
  // says so. A setting with characters CP932 cannot hold would reach the
  // server with "?" or a look-alike ("¥" as "\") in their place: it is
  // refused, its characters named (but for the password's). The login
  // name and the password are compared with what a Japanese Windows
  // keyboard types, so a look-alike goes as Windows writes it ("¥" as the
  // yen key's 0x5C), as it always did.
  auto lookAlikes = [](std::string_view Key) {
    return Key == "UserName" || Key == "Password" ? platform::TLookAlikes::AsWindows
                                                  : platform::TLookAlikes::Refused;
  };
  for (const auto& [key, def] : Keys) {
    const bool secret = std::string(key) == "Password";
    if (const std::size_t at = platform::Utf8FaultAt(settings[key]); at != std::string_view::npos) {
      Say(std::string("*ERROR* ") + key + " is no UTF-8 text" +
          (secret ? "" : " (byte " + ByteAt(settings[key], at) + ")"));
      return 1;
    }
    const std::string lost = platform::Cp932Unmappable(settings[key], lookAlikes(key));
    if (lost.empty()) continue;
    Say(std::string("*ERROR* ") + key + " holds characters CP932 cannot hold" +
        (secret ? "" : ": " + lost));
    return 1;
  }
  auto cp932 = [&](const char* Key) { return platform::Utf8ToCp932(settings[Key], lookAlikes(Key)); };
  const std::string script = cp932("ScriptName");
  const std::string host = cp932("HostName");
  const std::string user = cp932("UserName");
  const std::string password = cp932("Password");
  const std::string keys = cp932("KeyList");
  const std::string values = cp932("ValList");
  const auto port = static_cast<uint16_t>(castra::client::ServerPort());

  std::array<char, 257> token{};
  if (SX_LoginUser(host.c_str(), port, user.c_str(), password.c_str(), token.data(),
                   static_cast<int32_t>(token.size())) != 0) {
    Say("*ERROR* SX_LoginUser failed");
    return 1;
  }
  const int16_t rc =
      SX_script_exec(token.data(), host.c_str(), port, script.c_str(), keys.c_str(), values.c_str());
  SX_LogoutUser(host.c_str(), port, user.c_str(), token.data());
  if (rc != 0) {
    Say("*ERROR* SX_script_exec failed");
    return 1;
  }
  return 0;
}
