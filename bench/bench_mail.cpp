// MAIL: SendMail in mails per second to a local SMTP sink (1 and 4 clients
// at once; the SMTP lock sends one mail at a time), SearchMail over a
// dovecot mailbox of 100 and 1,000 mails, and the Japanese code
// conversions in bytes per second. The module runs in this process; the
// sink (python3-aiosmtpd) and dovecot are started here, as the tests do.
#include <benchmark/benchmark.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "Castra/mail/MailHeaderText.h"
#include "Castra/mail/MailJConvert.h"
#include "Castra/mail/MailSvcMod.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"
#include "support/MailTestServers.h"

namespace {

using namespace castra;

// pugixml's set() stores a string as given, so the value held in the request tree is what
// XmtReplaceXMLText returns, not the raw text.
std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }

// A mail request document as clients send it.
pugi::xml_document SendMailRequest() {
  // BuildRequest supplies the command skeleton as lines. The mail is then added under its root as
  // Document/Mail, with a Header and a Body of 20 Item records.
  pugi::xml_document doc;
  kovel::LoadLines(doc, BuildRequest("MAIL", "SendMail"));
  pugi::xml_node mail = doc.document_element().append_child("Document").append_child("Mail");
  pugi::xml_node header = mail.append_child("Header");
  header.append_child("Recipients")
      .text()
      .set(Enc("運転員 <operator@example.com>, cc@example.com").c_str());
  header.append_child("Bcc").text().set("log@example.com");
  header.append_child("Subject").text().set(Enc("【警報】第3ポンプ停止 pump 3 stopped").c_str());
  pugi::xml_node records = mail.append_child("Body").append_child("Records");
  for (int i = 0; i < 20; ++i)
    records.append_child("Item").text().set(
        Enc("第3ポンプが停止しました。確認してください。line " + std::to_string(i)).c_str());
  return doc;
}

pugi::xml_document PlainRequest(const char* Command) {
  pugi::xml_document doc;
  kovel::LoadLines(doc, BuildRequest("MAIL", Command));
  return doc;
}

// Calls the handler by name in this process, so the time holds no request transport. The reply
// document is dropped after its status is read, and a status other than "Success" counts as
// failure.
bool Run(TMailSvcMod& Mod, const char* Handler, const pugi::xml_document& Request) {
  pugi::xml_document reply;
  TReplyWriter writer(reply);
  Mod.CallHandler(Handler, TRequestView(Request), writer);
  return writer.Status() == "Success";
}

// Member order matters: both servers are constructed before the constructor body asks for their
// ports. On destruction the body shuts the module down first, while Sink and Pop still exist.
struct TMailBench {
  castra_test::MailSmtpSink Sink;
  castra_test::MailPop3Server Pop;
  TMailSvcMod Mod;
  TMailBench() {
    TMailSettings s;
    s.MyMailAddress = "castra@example.com";
    s.Smtp.Host = "127.0.0.1";
    s.Smtp.Port = Sink.Port();
    s.Pop3.Host = "127.0.0.1";
    s.Pop3.Port = Pop.Port();
    s.Pop3.UserName = Pop.UserName();
    s.Pop3.Password = Pop.Password();
    Mod.Startup(s, "MailBench");
  }
  ~TMailBench() { Mod.Shutdown(); }
};

// Built at the first call and then shared by the benchmarks and their threads; C++ makes that
// first initialisation thread-safe. A run filtered to the code conversions never gets here, so it
// starts neither server.
TMailBench& Bench() {
  static TMailBench b;
  return b;
}

void BM_SendMail(benchmark::State& state) {
  TMailBench& b = Bench();
  static const pugi::xml_document request = SendMailRequest();
  // Each benchmark thread has its own count, and the library adds the threads' counters together
  // for the report.
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (!Run(b.Mod, "SendMail", request)) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
// The iteration count holds per thread: 200 mails with one client, 800 with four. Wall time is
// used because CPU time would leave out the waits for the lock and the sink.
BENCHMARK(BM_SendMail)->Threads(1)->Threads(4)->UseRealTime()->Iterations(200);

void BM_SearchMail(benchmark::State& state) {
  TMailBench& b = Bench();
  const int mails = static_cast<int>(state.range(0));
  // The library may call this function several times while it looks for an iteration count, and
  // the mailbox outlives each call. Without the clearing, mails would pile up beyond the stated
  // number.
  b.Pop.Clear();
  const std::string fixture = castra_test::MailFixture("iso2022jp.eml");
  for (int i = 0; i < mails; ++i) {
    std::string text = fixture;
    const std::string id = "<fixture-jis@example.com>";
    // Gives each copy a Message-ID of its own. The fixture must contain the id searched for, as
    // replace() throws out_of_range when find() returns npos.
    text.replace(text.find(id), id.size(), "<bench-" + std::to_string(i) + "@example.com>");
    b.Pop.AddMail(text);
  }
  static const pugi::xml_document request = PlainRequest("SearchMail");
  Run(b.Mod, "SearchMail", request);  // dovecot indexes the new mails once
  for (auto _ : state) {
    if (!Run(b.Mod, "SearchMail", request)) state.SkipWithError("SearchMail failed");
  }
  // An item is a mail in the mailbox, not a search: 3 searches over 1000 mails count as 3000
  // items.
  state.SetItemsProcessed(state.iterations() * mails);
}
BENCHMARK(BM_SearchMail)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 64 KiB of Japanese text in Shift_JIS, with half-width katakana.
const std::string& SjisText() {
  // Whole lines are appended, so the text runs past 64 KiB by less than one line, never cuts a
  // two-byte character and ends in CRLF.
  static const std::string text = [] {
    std::string line =
        platform::Utf8ToCp932("第3ポンプが停止しました。確認してください。ﾃｽﾄ ASCII text 123\r\n");
    std::string t;
    while (t.size() < 64 * 1024) t += line;
    return t;
  }();
  return text;
}

template <class F>
void Convert(benchmark::State& state, const std::string& Input, F Fn) {
  for (auto _ : state) benchmark::DoNotOptimize(Fn(Input));
  // The rate counts input bytes. Base64 turns 3 bytes into 4, so encoding and decoding the same
  // text are measured over different lengths.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Input.size()));
}

void BM_InCodeCheck(benchmark::State& s) {
  // Half-width katakana alone never decide the code: the whole text is read.
  static const std::string kana = [] {
    // Five bytes a turn: 13,108 turns give 65,540 bytes.
    std::string t;
    while (t.size() < 64 * 1024) t += "\xb1\xb2\xb3\xb4\xb5";
    return t;
  }();
  Convert(s, kana, [](const std::string& t) { return mail::InCodeCheck(t); });
}
void BM_sjis2jis83(benchmark::State& s) {
  Convert(s, SjisText(), [](const std::string& t) { return mail::sjis2jis83(t); });
}
void BM_jis2sjis(benchmark::State& s) {
  // The input for the way back is made once, outside the timed loop, by the forward conversion.
  static const std::string jis = mail::sjis2jis83(SjisText());
  Convert(s, jis, [](const std::string& t) { return mail::jis2sjis(t); });
}
void BM_sjis2euc(benchmark::State& s) {
  Convert(s, SjisText(), [](const std::string& t) { return mail::sjis2euc(t); });
}
void BM_euc2sjis(benchmark::State& s) {
  static const std::string euc = mail::sjis2euc(SjisText());
  Convert(s, euc, [](const std::string& t) { return mail::euc2sjis(t); });
}
void BM_EncodeBase64(benchmark::State& s) {
  Convert(s, SjisText(), [](const std::string& t) { return mail::EncodeBase64(t); });
}
void BM_DecodeBase64(benchmark::State& s) {
  static const std::string b64 = mail::EncodeBase64(SjisText());
  Convert(s, b64, [](const std::string& t) { return mail::DecodeBase64(t); });
}
void BM_CreateHeaderString(benchmark::State& s) {
  Convert(s, SjisText(), [](const std::string& t) { return mail::CreateWireHeaderString(t); });
}
void BM_DecodeHeaderString(benchmark::State& s) {
  static const std::string words = mail::CreateWireHeaderString(SjisText());
  Convert(s, words, [](const std::string& t) { return mail::DecodeHeaderString(t); });
}
void BM_DecodeQuotedPrintable(benchmark::State& s) {
  static const std::string qp = [] {
    std::string out;
    // The unsigned type is needed: with a signed char, bytes from 0x80 up would be negative, fail
    // the comparison and go out unescaped.
    for (unsigned char c : SjisText()) {
      static const char* hex = "0123456789ABCDEF";
      // Only high bytes and the equals sign are escaped, so CRLF stays as a line end. The
      // Shift_JIS pair 83 7C becomes "=83|", since its second byte is plain ASCII.
      if (c >= 0x80 || c == '=') {
        out += '=';
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }();
  // The split into lines is part of the timed work, so this rate covers building the list as well
  // as decoding it.
  Convert(s, qp, [](const std::string& t) {
    kovel::Lines lines;
    std::size_t from = 0;
    while (from < t.size()) {
      std::size_t end = t.find("\r\n", from);
      if (end == std::string::npos) end = t.size();
      lines.push_back(t.substr(from, end - from));
      // Steps over the CRLF. After a last line without one, this lands beyond the end and the loop
      // stops.
      from = end + 2;
    }
    mail::DecodeQuotedPrintable(lines);
    return lines.size();
  });
}
BENCHMARK(BM_InCodeCheck);
BENCHMARK(BM_sjis2jis83);
BENCHMARK(BM_jis2sjis);
BENCHMARK(BM_sjis2euc);
BENCHMARK(BM_euc2sjis);
BENCHMARK(BM_EncodeBase64);
BENCHMARK(BM_DecodeBase64);
BENCHMARK(BM_CreateHeaderString);
BENCHMARK(BM_DecodeHeaderString);
BENCHMARK(BM_DecodeQuotedPrintable);

}  // namespace

BENCHMARK_MAIN();
