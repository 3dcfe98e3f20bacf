#include "Castra/masters/MasterFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "kovel/FileUtils.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"
#include "platform/text/Utf8.h"

namespace castra {

namespace {

size_t CountQuestionMarks(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '?'));
}

// True when CP932 holds every character of the UTF-8 text.
bool FitsCp932(const std::string& utf8) {
  bool ascii = std::all_of(utf8.begin(), utf8.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii || CountQuestionMarks(platform::Utf8ToCp932(utf8)) == CountQuestionMarks(utf8);
}

// Names cannot take character references: refuse what CP932 cannot hold.
void CheckNames(const pugi::xml_node& node) {
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element || n.type() == pugi::node_pi) {
      if (!FitsCp932(n.name())) {
        throw std::runtime_error(std::string("the name ") + n.name() +
                                 " cannot be written in Shift_JIS");
      }
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        if (!FitsCp932(a.name())) {
          throw std::runtime_error(std::string("the name ") + a.name() +
                                   " cannot be written in Shift_JIS");
        }
      }
      CheckNames(n);
    }
  }
}

// UTF-8 to CP932, one character at a time, with a character reference for
// every character CP932 lacks; bytes that are no character become '?', as
// they do in the conversion of the whole text.
std::string ToCp932WithReferences(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      i++;
      continue;
    }
    char32_t cp = 0;
    const size_t len = platform::Utf8CharAt(text, i, cp);
    if (len == 0) {
      out += '?';
      i += platform::Utf8CharAt(text, i, cp, platform::TBadUtf8::Replace);
      continue;
    }
    std::string conv = platform::Utf8ToCp932(std::string_view(text).substr(i, len));
    if (conv == "?") {
      char ref[16];
      std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(cp));
      out += ref;
    } else {
      out += conv;
    }
    i += len;
  }
  return out;
}

}  // namespace

void LoadMasterFile(const std::string& Path, pugi::xml_document& Doc) {
  std::string bytes;
  try {
    bytes = kovel::XmtReadFile(Path);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("could not open the master file: ") + e.what());
  }
  kovel::LoadBytes(Doc, bytes);
}

std::string MasterFileBytes(const pugi::xml_document& Doc) {
  std::string text = kovel::SaveText(Doc);
  if (!platform::IsShiftJisName(kovel::DocumentEncoding(Doc))) return text;
  std::string cp = platform::Utf8ToCp932(text);
  if (CountQuestionMarks(cp) == CountQuestionMarks(text)) return cp;
  // Something did not fit: names must, texts get character references.
  CheckNames(Doc);
  return ToCp932WithReferences(text);
}

void SaveMasterFile(const std::string& Path, const pugi::xml_document& Doc) {
  try {
    kovel::XmtWriteFileAtomically(Path, MasterFileBytes(Doc));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("could not save the master file: ") + e.what());
  }
}

}  // namespace castra
