// The gateway's text forms: the parameter parser, the JSON writer and its
// escape coding, the callback name test, and the URL and header forms of
// the HTTP client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Castra/webproxy/HttpFetch.h"
#include "Castra/http/HttpServer.h"
#include "Castra/webproxy/HttpUrlParams.h"
#include "Castra/webproxy/JsonWriter.h"
#include "Castra/webproxy/WebProxyMod.h"
#include "platform/text/Utf8.h"

using namespace castra::http;
using namespace castra::webproxy;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// ParseURLParams fills two parallel lists, and this joins them by index, keeping order and
// repeated keys. An EUrlDecodeError passes through to the caller, which the refusal tests rely on.
Pairs Parse(const std::string& Text) {
  std::vector<std::string> k, v;
  ParseURLParams(Text, k, v);
  Pairs out;
  for (size_t i = 0; i < k.size(); ++i) out.emplace_back(k[i], v[i]);
  return out;
}

}  // namespace

// A pair is split at its first "=", so "b==x=" gives the value "=x=", and a piece without "=" is
// dropped. Trimming comes before decoding. "+" becomes a blank, "%%" a percent sign, and keys that
// differ in case stay apart.
TEST(UrlParams, SplitsTrimsAndDecodesEveryPair) {
  struct Case {
    const char* text;
    Pairs want;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"  a = 1 & noequals & b==x= ", {{"a", "1"}, {"b", "=x="}}},
      {"=v&k=", {{"", "v"}, {"k", ""}}},
      {"k=a+b%20c%%d&k=second", {{"k", "a b c%d"}, {"k", "second"}}},
      {"name=%E6%97%A5%E6%9C%AC", {{"name", "日本"}}},
      {"K=1&k=2", {{"K", "1"}, {"k", "2"}}},
      {"", {}},
      // Characters Shift_JIS lacks, and those it would write as a
      // look-alike, stay themselves.
      {"c1=%C2%85&y=%C2%A5100&e=%E2%82%AC%F0%9F%98%80",
       {{"c1", "\xC2\x85"}, {"y", "\xC2\xA5" "100"}, {"e", "\xE2\x82\xAC\xF0\x9F\x98\x80"}}},
      // DEL, TAB and LF are text; blanks a "%20" gives are not trimmed.
      {"d=a%7Fb&t=%09x%0A&s=%20%20", {{"d", "a\x7F" "b"}, {"t", "\tx\n"}, {"s", "  "}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.want) << c.text;
}

// The last short pair shows that parsing goes on past two long ones, and the size of the second
// value shows that it was not cut.
TEST(UrlParams, TakesPairsAndValuesBeyondTwoThousandCharacters) {
  std::string filler(5000, 'x');
  Pairs got = Parse("a=" + filler + "&b=" + filler + "&c=last");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].second.size(), 5000u);
  EXPECT_EQ(got[2], (std::pair<std::string, std::string>{"c", "last"}));
}

// A "%" needs two hex digits after it, in keys as in values: the cases have none, one, or letters
// that are not hex. Only "%%" is exempt, as the first test shows.
TEST(UrlParams, BadPercentSequenceRaises) {
  for (const char* text : {"a=%", "a=%4", "a=%zz", "%G1=x"}) {
    EXPECT_THROW(Parse(text), EUrlDecodeError) << text;
  }
}

// A key or value that decodes to no text a request document can carry is
// refused by name, never cut at a zero byte or passed on as "?".
TEST(UrlParams, KeysAndValuesThatAreNoTextAreRefusedByName) {
  // Two checks are told apart by their messages. "%EF%BF%BF" is well-formed UTF-8 for U+FFFF,
  // which XML excludes, while a coded surrogate ("%ED%A0%80") or an overlong form ("%C0%AF") is
  // not UTF-8 at all. When the name itself is bad, the message says "a parameter name" instead of
  // quoting it.
  const std::string notXml = ", a character XML does not allow";
  struct Case {
    const char* text;
    std::string message;
  } cases[] = {
      {"key=k&value=ab%00cd", "value parameter holds U+0000" + notXml},
      {"value=a%01b", "value parameter holds U+0001" + notXml},
      {"message=a%1Bb", "message parameter holds U+001B" + notXml},
      {"value=%EF%BF%BF", "value parameter holds U+FFFF" + notXml},
      {"bad=%FF", "bad parameter holds bytes that are no UTF-8"},
      {"k=%E6%97", "k parameter holds bytes that are no UTF-8"},
      {"k=%ED%A0%80", "k parameter holds bytes that are no UTF-8"},
      {"a%00b=v", "a parameter name holds U+0000" + notXml},
      {"%C0%AF=v", "a parameter name holds bytes that are no UTF-8"},
  };
  for (const auto& c : cases) {
    try {
      // The result is dropped because only the exception matters; reaching the next line is the
      // failure.
      Parse(c.text);
      ADD_FAILURE() << c.text << ": no error";
    } catch (const EUrlDecodeError& e) {
      EXPECT_EQ(e.what(), c.message) << c.text;
    }
  }
}

// The order of these lines matters: Take removes the pair it returns, so the same Get("x") gives
// "1" before it and "2" after it. One x is left, and Keys still lists it.
TEST(UrlParams, FirstMatchAndTake) {
  TUrlParams p("callback=cb&x=1&session=S&x=2");
  EXPECT_EQ(p.Get("x"), "1");
  EXPECT_EQ(p.Take("x").value(), "1");
  EXPECT_EQ(p.Get("x"), "2");
  EXPECT_FALSE(p.Find("missing"));
  EXPECT_EQ(p.Get("missing", "def"), "def");
  EXPECT_EQ(p.Keys(), (std::vector<std::string>{"callback", "session", "x"}));
}

TEST(JsonWriter, EscapesEveryStringToPlainAscii) {
  EXPECT_EQ(JsonEscape("a\tb\xE6\x97\xA5"), "a\\tb\\u65E5");
  EXPECT_EQ(JsonEscape("\b\f\n\r\x01"), "\\b\\f\\n\\r\\u0001");
  EXPECT_EQ(JsonEscape("say \"hi\" \\ bye"), "say \\\"hi\\\" \\\\ bye");
  EXPECT_EQ(JsonEscape("\xC2\xA7"), "\\u00A7");
  // Characters Shift_JIS lacks are written as themselves, one beyond
  // U+FFFF as its surrogate pair; bytes that are no character as "?".
  EXPECT_EQ(JsonEscape("\xC3\xA9\xC2\xA5\xE2\x80\x94"), "\\u00E9\\u00A5\\u2014");
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to D800 give D83D, and its
  // lower ten, 0x200, added to DC00 give DE00. The quote after it must still be escaped.
  EXPECT_EQ(JsonEscape("\xF0\x9F\x98\x80\"x"), "\\uD83D\\uDE00\\\"x");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  EXPECT_EQ(JsonEscape("a\xFF" "b"), "a?b");
}

namespace {

std::string Utf8Of(unsigned cp) {
  std::string s;
  platform::AppendUtf8(s, cp);
  return s;
}

}  // namespace

// Every character below U+10000 (surrogates are no characters) and some
// beyond it, alone and between a quote and a backslash, goes through
// JsonEscape into one JSON array that Python's strict parser reads back:
// each string must be the character itself, whether Shift_JIS holds it or
// not, and never anything that ends the string early.
TEST(JsonWriter, EveryCharacterParsesStrictlyAsItself) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/castra-json-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string json = std::string(dir) + "/all.json", out = std::string(dir) + "/cps.txt";
  std::vector<unsigned> cps;
  {
    // The stream lives in its own block so that it is closed, and the file complete, before Python
    // opens it.
    std::ofstream f(json, std::ios::binary);
    f << '[';
    std::vector<unsigned> all;
    for (unsigned cp = 0; cp < 0x10000; ++cp) {
      // Leaving out D800 to DFFF gives 63,488 characters, and the five added below make 63,493.
      if (cp < 0xD800 || cp >= 0xE000) all.push_back(cp);
    }
    for (unsigned cp : {0x10000u, 0x1F600u, 0x20B9Fu, 0xE0041u, 0x10FFFFu}) all.push_back(cp);
    for (unsigned cp : all) {
      // The quote and the backslash are neighbours that a wrong escape would disturb: if the
      // character swallowed or merged with one of them, the script's checks of the first and last
      // character would fail.
      const std::string text = JsonEscape("\"" + Utf8Of(cp) + "\\");
      for (char c : text) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << std::hex << cp << ": " << text;
      // An empty cps marks the first element, which takes no comma, so push_back must come after
      // this write. The order of cps is also what pairs output lines with characters later.
      f << (cps.empty() ? "\"" : ",\"") << text << '"';
      cps.push_back(cp);
    }
    f << ']';
  }
  // The script strips the quote and the backslash and prints the code points between them in hex,
  // one line for each string. Its output is plain ASCII whatever the locale.
  const std::string cmd =
      "python3 -c 'import json,sys\n"
      "for s in json.load(open(sys.argv[1], encoding=\"ascii\")):\n"
      " assert s[0] == \"\\\"\" and s[-1] == \"\\\\\", s\n"
      " print(\" \".join(\"%x\" % ord(c) for c in s[1:-1]))' " +
      json + " > " + out;
  // A parse error or a failed assert in the script gives a nonzero exit status, and the test stops
  // before it reads partial output.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "the strict parser refused the escapes";
  std::ifstream got(out);
  std::string line;
  std::size_t n = 0;
  for (; std::getline(got, line) && n < cps.size(); ++n) {
    const unsigned cp = cps[n];
    const unsigned back = static_cast<unsigned>(std::stoul(line.empty() ? "ffffffff" : line, nullptr, 16));
    // stoul stops at the first blank, so a character that came back as two would otherwise be
    // judged by its first number alone.
    ASSERT_EQ(line.find(' '), std::string::npos) << std::hex << cp << " came back as " << line;
    EXPECT_EQ(back, cp) << std::hex << "U+" << cp << " came back as U+" << back;
  }
  // The loop also ends when the output runs out, so this count is what catches missing lines.
  EXPECT_EQ(n, cps.size());
  // The files go first, because rmdir removes only an empty directory.
  std::remove(json.c_str());
  std::remove(out.c_str());
  ::rmdir(dir);
}

TEST(JsonWriter, ObjectsKeepMemberOrderAndBareValuesOnlyWhenScalar) {
  TJsonObject o;
  // Bare leaves off the quotes only for a JSON scalar. Other text, the empty string included,
  // falls back to a quoted string, so script text handed to Bare stays data.
  o.String("Result", "Success").String("ErrorText", "").Bare("N", "-12.5e3").Bare("B", "true");
  o.Bare("Text", "1);alert(1);(").Bare("Empty", "");
  EXPECT_EQ(o.Text(), "{\"Result\":\"Success\",\"ErrorText\":\"\",\"N\":-12.5e3,\"B\":true,"
                      "\"Text\":\"1);alert(1);(\",\"Empty\":\"\"}");
  TJsonObject perm, top;
  perm.String("AllowLogin", "Yes").String("WebLogin", "No");
  top.String("Result", "Success").Object("Permission", perm, true);
  EXPECT_EQ(top.Text(false, true), "{\"Result\":\"Success\",\"Permission\":{ \"AllowLogin\":\"Yes\",\"WebLogin\":\"No\" } }");
  // The callback name wraps the JSON as a call; an empty name gives the JSON back unchanged.
  EXPECT_EQ(JsonP("cb_1", "{}"), "cb_1({});");
  EXPECT_EQ(JsonP("", "{}"), "{}");
}

TEST(JsonWriter, ScalarsAndCallbackNames) {
  for (const char* s : {"0", "-1", "12.5", "1e9", "1E-2", "true", "null"}) EXPECT_TRUE(IsJsonScalar(s)) << s;
  // These follow the JSON grammar, not what C's number parsing takes: no leading zero or plus
  // sign, digits on both sides of the point, lower-case words and no trailing blank.
  for (const char* s : {"", "01", "1.", ".5", "+1", "1e", "True", "1 ", "0x10", "NaN"})
    EXPECT_FALSE(IsJsonScalar(s)) << s;
  EXPECT_TRUE(ConsistsOfAsciiCharsOnly(""));
  EXPECT_TRUE(ConsistsOfAsciiCharsOnly("jQuery_123"));
  // Letters, digits and "_" pass. Dots and brackets do not, so a callback such as "a.b" is refused
  // although it is valid JavaScript.
  for (const char* s : {"a.b", "a[0]", "a(", "a b", "日本"}) EXPECT_FALSE(ConsistsOfAsciiCharsOnly(s)) << s;
}

TEST(HttpClientForms, FormCodingOfQueryValues) {
  EXPECT_EQ(UrlFormEncode("a b@!$'()*-._~"), "a+b@!$'()*-._%7E");
  EXPECT_EQ(UrlFormEncode("日"), "%E6%97%A5");
  // "=", "&" and "/" are coded, so a value cannot end its pair or start another one.
  EXPECT_EQ(UrlFormEncode("k=v&x/y"), "k%3Dv%26x%2Fy");
}

TEST(HttpClientForms, HeaderItemsWithLineBreaksOrColonsAreRefused) {
  EXPECT_EQ(HeaderLine("X-Test", "a: b"), "X-Test: a: b");
  // A colon is refused in a name but allowed in a value, as the line above shows. The explicit
  // length 2 keeps the zero byte, which a plain literal would lose.
  for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"X-A:", "1"}, {"X-A", "1\r\nX-Injected: 1"}, {"X-A", std::string("1\0", 2)},
           {"X A", "1"}, {"X\nA", "1"}, {"", "1"}}) {
    EXPECT_THROW(HeaderLine(k, v), EFetchError) << k << "|" << v;
  }
}

TEST(HttpClientForms, UrlsAreBuiltByTheUrlApi) {
  EXPECT_EQ(BuildHttpUrl("example.com", 8080, "/a/b", "x=1&y=2"), "http://example.com:8080/a/b?x=1&y=2");
  // A path that holds a query keeps it; the parameters follow a second "?".
  EXPECT_EQ(BuildHttpUrl("h", 80, "/p?a=1", "b=2"), "http://h:80/p?a=1?b=2");
  // A path without a leading slash gets one, and the blank and line break are percent-coded, so
  // they cannot end the request line.
  EXPECT_EQ(BuildHttpUrl("h", 80, "p q\r\n", ""), "http://h:80/p%20q%0d%0a");
  // Unlike a path, a host is refused and not escaped: "/", "?" or "@" in it would move the point
  // where the host ends and change the server reached.
  for (const char* host : {"evil.com/x?", "a b", "h\r\nX: 1", "user@h"}) {
    EXPECT_THROW(BuildHttpUrl(host, 80, "/", ""), EFetchError) << host;
  }
}

TEST(HttpClientForms, HostLists) {
  // Commas, semicolons and blanks all separate, runs of them give no empty entries, and names are
  // lower-cased.
  EXPECT_EQ(ParseHostList(" A.example, b.example;c "),
            (std::vector<std::string>{"a.example", "b.example", "c"}));
  EXPECT_TRUE(ParseHostList("").empty());
}

TEST(HttpServerForms, PathDecodingAndParameterText) {
  EXPECT_EQ(UrlPathDecode("/a%20b/%E6%97%A5"), "/a b/日");
  // A malformed sequence stays as written here, while the parameter parser raises an error for the
  // same text.
  EXPECT_EQ(UrlPathDecode("/50%/x%zz%4"), "/50%/x%zz%4");
  EXPECT_EQ(UrlPathDecode("/a%00b"), std::string("/a\0b", 4));
  THttpRequest r;
  EXPECT_EQ(r.ParamText(), "");
  r.Query = "q=1";
  EXPECT_EQ(r.ParamText(), "q=1");
  r.Body = "b=2";
  // The body comes before the query, so in a first-match look-up such as TUrlParams a body value
  // would win over a query value of the same name.
  EXPECT_EQ(r.ParamText(), "b=2&q=1");
}

TEST(RelayCipher, RoundTripAndRefusals) {
  using castra::TWebProxyMod;
  std::string plain = "<Message>日本</Message>";
  std::string wire = TWebProxyMod::EncryptString(plain);
  EXPECT_EQ(wire.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(TWebProxyMod::DecryptString(wire), plain);
  EXPECT_EQ(TWebProxyMod::DecryptString(wire + "\r\n"), plain);
  // Eight bytes of plain text take a whole block of padding more.
  std::string eight = TWebProxyMod::EncryptString("12345678");
  // Eight bytes of text and eight of padding make 16, and Base64 writes each started group of
  // three as four characters: 6 times 4 is 24.
  EXPECT_EQ(eight.size(), 24u);  // 16 bytes in Base64
  // The refusals cover empty input, characters outside Base64, valid Base64 of three bytes, which
  // is no whole block, and a real message whose last four characters were replaced at the same
  // length.
  for (const std::string& bad : {std::string(""), std::string("@@@@"), std::string("QUJD"),
                                 wire.substr(0, wire.size() - 4) + "&x=1"}) {
    EXPECT_THROW(TWebProxyMod::DecryptString(bad), castra::EJobAbort) << bad;
  }
}
