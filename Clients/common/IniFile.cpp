#include "Clients/common/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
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

// The byte-order marks at the start of Text (an editor may have saved a
// file twice over with one): how many bytes they take.
std::size_t MarksAt(std::string_view Text) {
  std::size_t n = 0;
  while (Text.substr(n, kMark.size()) == kMark) n += kMark.size();
  return n;
}

// The name of the section a "[Name]" line opens (Line trimmed); nullopt for
// any other line.
std::optional<std::string> SectionOf(const std::string& Line) {
  if (Line.empty() || Line[0] != '[') return std::nullopt;
  const auto close = Line.find(']');
  return Trim(Line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

}  // namespace

std::optional<TIniFile> TIniFile::Load(const std::string& Path) {
  const std::optional<std::string> text = ReadBytes(Path);
  if (!text) return std::nullopt;
  return Parse(*text);
}

std::optional<std::string> TIniFile::ReadBytes(const std::string& Path) {
  struct stat st{};
  if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kIniCap) return std::nullopt;
  std::ifstream in(Path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(kIniCap), '\0');
  in.read(text.data(), kIniCap);
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

TIniFile TIniFile::Parse(const std::string& Text) {
  TIniFile ini;
  std::istringstream in(Text.substr(MarksAt(Text)));
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (const auto name = SectionOf(line)) {
      section = *name;
      ini.FSections.insert(Lower(section));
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

bool TIniFile::HasSection(const std::string& Section) const { return FSections.count(Lower(Section)) != 0; }

void TIniFile::WriteString(const std::string& Path, const std::string& Section, const std::string& Key,
                           const std::string& Value) {
  if (Value.find_first_of("\r\n") != std::string::npos || Key.find_first_of("=\r\n") != std::string::npos)
    throw std::runtime_error("a settings value may not hold a line break: " + Key);
  std::string old;
  struct stat st{};
  mode_t mode = 0600;
  if (::stat(Path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_size > kIniCap) throw std::runtime_error(Path + " is no settings file");
    mode = st.st_mode & 07777;
    std::ifstream in(Path, std::ios::binary);
    old.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The byte-order marks stay where they stand, before the first line,
  // and are no part of that line's section or key.
  const std::size_t marks = MarksAt(old);
  // Each line with its own end ("\r\n", "\n", or none for a last line
  // without one), so that every line but the key's stands as it was.
  struct TLine {
    std::string Text, End;
  };
  std::vector<TLine> lines;
  for (std::size_t at = marks; at < old.size();) {
    const std::size_t lf = old.find('\n', at);
    std::string text = old.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
    std::string end = lf == std::string::npos ? "" : "\n";
    if (!end.empty() && !text.empty() && text.back() == '\r') {
      text.pop_back();
      end = "\r\n";
    }
    lines.push_back({std::move(text), std::move(end)});
    at = lf == std::string::npos ? old.size() : lf + 1;
  }
  // A line the writer adds ends as the file's first line does (CR LF in a
  // new file, as the Windows profile functions write).
  std::string newEnd = "\r\n";
  for (const TLine& l : lines) {
    if (l.End.empty()) continue;
    newEnd = l.End;
    break;
  }
  const std::string entry = Key + "=" + Value;
  bool inSection = false, done = false;
  std::size_t sectionEnd = 0;  // one past the last non-blank line of the section
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string line = Trim(lines[i].Text);
    if (const auto name = SectionOf(line)) {
      inSection = Lower(*name) == Lower(Section);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (!line.empty()) sectionEnd = i + 1;
    auto eq = line.find('=');
    if (line.empty() || line[0] == ';' || line[0] == '#' || eq == std::string::npos) continue;
    if (Lower(Trim(line.substr(0, eq))) == Lower(Key)) {
      lines[i].Text = entry;
      done = true;
    }
  }
  if (!done) {
    std::vector<TLine> added;
    if (sectionEnd == 0) added.push_back({"[" + Section + "]", newEnd});
    added.push_back({entry, newEnd});
    const std::size_t at = sectionEnd > 0 ? sectionEnd : lines.size();
    // A line without its end gets one where a line follows it.
    if (at > 0 && lines[at - 1].End.empty()) lines[at - 1].End = newEnd;
    // Added last, the entry ends as the last line did: without an end
    // where the file had none.
    if (at == lines.size() && !lines.empty() && old.back() != '\n') added.back().End.clear();
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
  }
  std::string text = old.substr(0, marks);
  for (const TLine& line : lines) text += line.Text + line.End;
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
