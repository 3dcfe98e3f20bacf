#include "Castra/convert/ConvertCodePage.h"

#include <iconv.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/text/Utf8.h"

namespace castra {

namespace {

// One conversion descriptor per direction and thread: iconv_t keeps shift
// state and may not be shared between threads.
class TIconv {
 public:
  TIconv(const char* To, const char* From) : FCd(iconv_open(To, From)) {
    if (FCd == reinterpret_cast<iconv_t>(-1)) {
      throw ECodePageError(std::string("iconv cannot convert from ") + From + " to " + To);
    }
  }
  ~TIconv() { iconv_close(FCd); }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;

  // Converts In; returns false at the first sequence that cannot be
  // converted, with Failed set to its offset in In.
  bool Convert(std::string_view In, std::string& Out, size_t& Failed) {
    iconv(FCd, nullptr, nullptr, nullptr, nullptr);
    Out.assign(In.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(In.data());
    size_t inLeft = In.size();
    size_t done = 0;
    while (inLeft > 0) {
      char* out = Out.data() + done;
      size_t outLeft = Out.size() - done;
      size_t r = iconv(FCd, &in, &inLeft, &out, &outLeft);
      done = Out.size() - outLeft;
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        Out.resize(Out.size() * 2);
        continue;
      }
      Failed = In.size() - inLeft;
      return false;
    }
    Out.resize(done);
    return true;
  }

 private:
  iconv_t FCd;
};

TIconv& ToCp932() {
  thread_local TIconv cd("CP932", "UTF-8");
  return cd;
}

TIconv& FromCp932() {
  thread_local TIconv cd("UTF-8", "CP932");
  return cd;
}

// The character at Utf8[At]; U+FFFD for bytes that are no character.
char32_t CharAt(std::string_view Utf8, size_t At) {
  char32_t c = platform::kReplacementChar;
  if (At < Utf8.size()) platform::Utf8CharAt(Utf8, At, c, platform::TBadUtf8::Replace);
  return c;
}

std::string CodePointText(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

}  // namespace

std::string Utf8ToCp932Strict(std::string_view Utf8, std::string_view What) {
  std::string out;
  size_t failed = 0;
  if (!ToCp932().Convert(Utf8, out, failed)) {
    throw ECodePageError(std::string(What) + " holds a character that Shift_JIS lacks (" +
                         CodePointText(CharAt(Utf8, failed)) + ")");
  }
  return out;
}

std::string Cp932ToUtf8Strict(std::string_view Cp932) {
  std::string out;
  size_t failed = 0;
  if (!FromCp932().Convert(Cp932, out, failed)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "the text is not Shift_JIS at byte %zu", failed + 1);
    throw ECodePageError(buf);
  }
  return out;
}

bool Cp932Has(char32_t Ch) {
  static const std::unique_ptr<std::bitset<0x10000>> table = [] {
    auto t = std::make_unique<std::bitset<0x10000>>();
    TIconv cd("CP932", "UTF-32LE");
    std::string out;
    size_t failed = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
      if (c >= 0xD800 && c < 0xE000) continue;
      const char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8), 0, 0};
      if (cd.Convert(std::string_view(in, 4), out, failed)) t->set(c);
    }
    return t;
  }();
  return Ch < 0x10000 && table->test(Ch);
}

}  // namespace castra
