#include "Clients/common/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace castra::client {

namespace {

constexpr std::streamsize kIniCap = 1 << 20;
// The UTF-8 byte-order mark an editor may put before the first line.
constexpr std::string_view kMark = "\xEF\xBB\xBF";

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string KeyOf(const std::string& Section, const std::string& Key) { return Lower(Section) + "\n" + Lower(Key); }

}  // namespace

std::optional<TIniFile> TIniFile::Load(const std::string& Path) {
  struct stat st{};
  if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kIniCap) return std::nullopt;
  std::ifstream in(Path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(kIniCap), '\0');
  in.read(text.data(), kIniCap);
  text.resize(static_cast<std::size_t>(in.gcount()));
  return Parse(text);
}

TIniFile TIniFile::Parse(const std::string& Text) {
  TIniFile ini;
  std::istringstream in(Text);
  std::string line, section;
  bool first = true;
  while (std::getline(in, line)) {
    if (first && line.compare(0, kMark.size(), kMark) == 0) line.erase(0, kMark.size());
    first = false;
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      auto close = line.find(']');
      section = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    ini.FValues.emplace(KeyOf(section, Trim(line.substr(0, eq))), Trim(line.substr(eq + 1)));
  }
  return ini;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
  auto it = FValues.find(KeyOf(Section, Key));
  return it == FValues.end() ? Default : it->second;
}

long TIniFile::ReadInteger(const std::string& Section, const std::string& Key, long Default) const {
  auto it = FValues.find(KeyOf(Section, Key));
  if (it == FValues.end()) return Default;
  const std::string& v = it->second;
  std::size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  if (i >= v.size() || !std::isdigit(static_cast<unsigned char>(v[i]))) return Default;
  long value = 0;
  for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) {
    if (value > 100000000000L) return Default;  // far beyond any setting
    value = value * 10 + (v[i] - '0');
  }
  return negative ? -value : value;
}

bool TIniFile::HasKey(const std::string& Section, const std::string& Key) const {
  return FValues.count(KeyOf(Section, Key)) != 0;
}

void TIniFile::WriteString(const std::string& Path, const std::string& Section, const std::string& Key,
                           const std::string& Value) {
  if (Value.find_first_of("\r\n") != std::string::npos || Key.find_first_of("=\r\n") != std::string::npos)
    throw std::runtime_error("a settings value may not hold a line break: " + Key);
  std::vector<std::string> lines;
  struct stat st{};
  mode_t mode = 0600;
  if (::stat(Path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_size > kIniCap) throw std::runtime_error(Path + " is no settings file");
    mode = st.st_mode & 07777;
    std::ifstream in(Path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  // A byte-order mark stays where it stands, before the first line, and
  // is no part of that line's section or key.
  const bool marked = !lines.empty() && lines.front().compare(0, kMark.size(), kMark) == 0;
  if (marked) lines.front().erase(0, kMark.size());
  const std::string entry = Key + "=" + Value;
  std::string section;
  bool inSection = false, done = false;
  std::size_t sectionEnd = 0;  // one past the last non-blank line of the section
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string line = Trim(lines[i]);
    if (!line.empty() && line[0] == '[') {
      auto close = line.find(']');
      section = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = Lower(section) == Lower(Section);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (!line.empty()) sectionEnd = i + 1;
    auto eq = line.find('=');
    if (line.empty() || line[0] == ';' || line[0] == '#' || eq == std::string::npos) continue;
    if (Lower(Trim(line.substr(0, eq))) == Lower(Key)) {
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    if (sectionEnd > 0) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), entry);
    } else {
      lines.push_back("[" + Section + "]");
      lines.push_back(entry);
    }
  }
  std::string text = marked ? std::string(kMark) : std::string();
  for (const std::string& line : lines) text += line + "\r\n";
  const std::string temp = Path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + temp + ": " + std::strerror(errno));
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!written || std::rename(temp.c_str(), Path.c_str()) != 0) {
    const int why = written ? errno : saved;
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot write " + Path + ": " + std::strerror(why));
  }
}

}  // namespace castra::client
