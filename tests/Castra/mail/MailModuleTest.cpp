// The MAIL module against real mail servers: SendMail to an SMTP sink,
// whose mails Python's email package reads back; SearchMail, GetMail and
// DeleteMail on a dovecot mailbox filled with fixture mails; and a mail
// that makes the whole way from SendMail through the sink and the mailbox
// to GetMail.

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Castra/mail/MailReceived.h"
#include "Castra/mail/MailSvcMod.h"
#include "Castra/core/AppConfig.h"
#include "Castra/core/MainLoop.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/sync/NamedObjects.h"
#include "support/CastraServer.h"
#include "support/MailTestServers.h"
#include "tests/Castra/mail/MailFakePop3.h"

using namespace castra;
using castra_test::MailFixture;

namespace {

// The module's host: keeps the log lines.
class TMailTestHost : public TModuleHost {
 public:
  const TServerSettings& Config() const override { return FConfig; }
  TMainLoop& MainLoop() override { return FLoop; }
  // Takes the same lock as LogText, so a line logged from a request thread cannot change FLines
  // while a test reads it. The two texts are joined with ": ", which is why GetMailFailures looks
  // for "MAIL: SearchMail:...".
  void Log(const std::string& Module, const std::string& Text, int = 0) override {
    std::lock_guard<std::mutex> lk(FLock);
    FLines.push_back(Module + ": " + Text);
  }
  std::string OwnerName() const override { return "MailModuleTest"; }
  std::string IBLibraryPath() const override { return ""; }
  // Leaves the lines untouched and answers with a default result; the tests here read nothing back
  // from it.
  TCallResult Send(const std::string&, kovel::Lines&) override { return {}; }
  std::string LogText() {
    std::lock_guard<std::mutex> lk(FLock);
    std::string all;
    for (const auto& l : FLines) all += l + "\n";
    return all;
  }

 private:
  TServerSettings FConfig;
  TMainLoop FLoop;
  std::mutex FLock;
  std::vector<std::string> FLines;
};

// The flag picks the direction: true puts the protocol's escapes in, false takes them out.
// Requests pass their texts through Enc and replies theirs through Dec, so the tests compare plain
// text on both sides.
std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

// A MAIL request as a client builds it (texts with the protocol's escapes).
class TMailRequest {
 public:
  // Attributes come first here because the tests pass them more often than elements, but
  // BuildRequest takes Elements before Attrs, so the two change places in the call.
  explicit TMailRequest(const std::string& Command, const std::vector<kovel::TNameValue>& Attrs = {},
                        const std::vector<kovel::TNameValue>& Elements = {}) {
    kovel::LoadLines(FDoc, BuildRequest("MAIL", Command, Elements, Attrs));
  }
  // Appends without looking for an element of that name, so a second call with the same Name gives
  // two elements. Name becomes the element name unescaped and must therefore be a valid XML name;
  // the value alone is escaped.
  TMailRequest& Header(const std::string& Name, const std::string& Value) {
    Mail().child("Header").append_child(Name.c_str()).text().set(Enc(Value).c_str());
    return *this;
  }
  // Call it once per request, since a further call appends a second Body. An empty list still
  // leaves a Body with an empty Records element.
  TMailRequest& Body(const std::vector<std::string>& Lines) {
    pugi::xml_node records = Mail().append_child("Body").append_child("Records");
    for (const auto& l : Lines) records.append_child("Item").text().set(Enc(l).c_str());
    return *this;
  }
  // The list hangs directly under the root element, beside Document and not inside Mail. An empty
  // ID still becomes an Item, with empty text.
  TMailRequest& Ids(const std::vector<std::string>& Ids) {
    pugi::xml_node records = FDoc.document_element().append_child("List").append_child("Records");
    for (const auto& id : Ids) records.append_child("Item").text().set(Enc(id).c_str());
    return *this;
  }
  // The reference points into this object, so the request has to outlive whatever reads the
  // document. A temporary passed to Call lives long enough, until the end of the full expression.
  const pugi::xml_document& Doc() const { return FDoc; }

 private:
  // Finds Document/Mail or creates what is missing, so Header and Body work in either order and
  // land in the same Mail. Header is created along with Mail because pugixml ignores an append to
  // a missing node: without it the header texts would vanish without an error.
  pugi::xml_node Mail() {
    pugi::xml_node doc = FDoc.document_element().child("Document");
    if (!doc) doc = FDoc.document_element().append_child("Document");
    pugi::xml_node mail = doc.child("Mail");
    if (!mail) {
      mail = doc.append_child("Mail");
      mail.append_child("Header");
    }
    return mail;
  }
  pugi::xml_document FDoc;
};

struct TReply {
  // The reply is kept as lines, and Items and ListItems parse them anew at each call, so the
  // strings they return do not depend on a document that is gone.
  kovel::Lines Lines;
  std::string Result() const { return castra_test::ReplyResult(Lines); }
  std::string Error() const { return Dec(castra_test::ReplyNode(Lines, "ErrorText")); }
  std::string Text(const std::string& Path) const { return Dec(castra_test::DocText(Lines, Path)); }
  // The texts of the children of the element at Path.
  std::vector<std::string> Items(const std::string& Path) const {
    pugi::xml_document d;
    kovel::LoadLines(d, Lines);
    std::vector<std::string> out;
    // Takes the children whatever their names are, in document order.
    for (pugi::xml_node n : kovel::FindPath(d, Path).children()) out.push_back(Dec(n.text().get()));
    return out;
  }
  // One map of child name to text per Item of List/Records.
  std::vector<std::map<std::string, std::string>> ListItems() const {
    pugi::xml_document d;
    kovel::LoadLines(d, Lines);
    std::vector<std::map<std::string, std::string>> out;
    for (pugi::xml_node item : kovel::FindPath(d, "List/Records").children("Item")) {
      std::map<std::string, std::string> m;
      // A child that is missing gets no key, so at() in a test throws instead of passing for an
      // empty text. If a name came twice, the later text would win.
      for (pugi::xml_node f : item.children()) m[f.name()] = Dec(f.text().get());
      out.push_back(m);
    }
    return out;
  }
};

// "yyyy/mm/dd hh:nn:ss" in local time of a UTC moment.
std::string LocalStamp(int Y, int Mo, int D, int H, int Mi, int S) {
  tm t{};
  // The tm struct counts years from 1900 and months from 0, so July 2025 is stored as 125 and 6.
  t.tm_year = Y - 1900;
  t.tm_mon = Mo - 1;
  t.tm_mday = D;
  t.tm_hour = H;
  t.tm_min = Mi;
  t.tm_sec = S;
  return kovel::XmtDateTimeToStr(std::chrono::system_clock::from_time_t(timegm(&t)));
}

// The header lines of a mail text (unfolded lines as they stand).
std::vector<std::string> HeaderLines(const std::string& Text) {
  std::vector<std::string> out;
  // Without a blank line find gives npos, and substr then takes the whole text as the header.
  const std::string head = Text.substr(0, Text.find("\r\n\r\n"));
  std::size_t from = 0;
  // For "A: 1\r\nB: 2" (10 characters) from goes 0, 6, 12: the last line ends at head.size(), and
  // the step of 2 past it ends the loop. With <= an empty header gives one empty line, not none.
  while (from <= head.size()) {
    std::size_t end = head.find("\r\n", from);
    if (end == std::string::npos) end = head.size();
    out.push_back(head.substr(from, end - from));
    from = end + 2;
  }
  return out;
}

// Compares the whole line with letter case, so a header folded over several lines does not match
// its joined form.
bool HasHeader(const std::string& Text, const std::string& Line) {
  for (const auto& l : HeaderLines(Text)) {
    if (l == Line) return true;
  }
  return false;
}

class MailModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One sink and one mailbox server serve the whole suite. SetUp clears the mailbox but not the
    // sink, so a test has to note the sink's mail count first and reckon from there.
    sink_ = new castra_test::MailSmtpSink;
    pop_ = new castra_test::MailPop3Server;
  }
  static void TearDownTestSuite() {
    delete sink_;
    delete pop_;
    sink_ = nullptr;
    pop_ = nullptr;
  }
  void SetUp() override {
    pop_->Clear();
    // Settings reads the ports of both servers, so they must exist by now; SetUpTestSuite runs
    // before the first SetUp.
    Start(mod_, Settings());
  }
  void TearDown() override {
    for (TMailSvcMod* m : {&mod_, &other_}) {
      // other_ is started by some tests only, and Shutdown is meant for a module that is online.
      if (m->Online()) m->Shutdown();
    }
  }

  // Returns a fresh copy that a test can spoil in one place, such as a closed port or a wrong
  // password, before it starts other_ with it.
  static TMailSettings Settings() {
    TMailSettings s;
    s.MyMailAddress = "castra-server@example.com";
    s.Smtp.Host = "127.0.0.1";
    s.Smtp.Port = sink_->Port();
    s.Pop3.Host = "127.0.0.1";
    s.Pop3.Port = pop_->Port();
    s.Pop3.UserName = pop_->UserName();
    s.Pop3.Password = pop_->Password();
    return s;
  }
  void Start(TMailSvcMod& M, const TMailSettings& S) {
    // The counter lives as long as the process, so two starts do not share a string: the first
    // gets "MailModuleTest1", the next "MailModuleTest2", also across tests.
    static std::atomic<int> n{0};
    // The host is attached before Startup. mod_ and other_ share it, so the lines of both end up
    // in one log.
    M.AttachHost(host_);
    M.Startup(S, "MailModuleTest" + std::to_string(++n));
  }

  TReply Call(const std::string& Handler, const TMailRequest& R, TMailSvcMod* M = nullptr) {
    pugi::xml_document reply;
    TReplyWriter writer(reply);
    // The handler returns true for a refused request as well; the refusal shows in the reply's
    // Result and ErrorText. EXPECT is used because gtest's ASSERT macros do not compile in a
    // function that returns a value.
    EXPECT_TRUE((M != nullptr ? M : &mod_)->CallHandler(Handler, TRequestView(R.Doc()), writer));
    return {writer.Lines()};
  }
  // Because Header is a map, the header elements go out sorted by name and each name occurs once.
  // A Body element is added even if no lines are given.
  TReply Send(const std::map<std::string, std::string>& Header,
              const std::vector<std::string>& Body = {}, const std::vector<kovel::TNameValue>& Attrs = {},
              TMailSvcMod* M = nullptr) {
    TMailRequest r("SendMail", Attrs);
    for (const auto& [k, v] : Header) r.Header(k, v);
    r.Body(Body);
    return Call("SendMail", r, M);
  }
  // The mail the sink got last after Before mails.
  castra_test::MailSmtpSink::TMail Sent(std::size_t Before) {
    EXPECT_TRUE(sink_->WaitMails(Before + 1));
    auto mails = sink_->Mails();
    return mails.empty() ? castra_test::MailSmtpSink::TMail{} : mails.back();
  }
  TReply GetMail(const std::string& Id, bool AfterDelete = false, TMailSvcMod* M = nullptr) {
    std::vector<kovel::TNameValue> attrs;
    // Leaves the attribute out altogether when no deletion is wanted, so a plain GetMail also
    // tests the default.
    if (AfterDelete) attrs.push_back({"after_delete", "yes"});
    return Call("GetMail", TMailRequest("GetMail", attrs, {{"ID", Enc(Id)}}), M);
  }

  static castra_test::MailSmtpSink* sink_;
  static castra_test::MailPop3Server* pop_;
  // Declared before the modules that hold on to it: members are destroyed in reverse order, so the
  // host outlives them.
  TMailTestHost host_;
  TMailSvcMod mod_;
  TMailSvcMod other_;
};

castra_test::MailSmtpSink* MailModule::sink_ = nullptr;
castra_test::MailPop3Server* MailModule::pop_ = nullptr;

}  // namespace

TEST_F(MailModule, SendMailRefusesBadRequestsAndSendsNothing) {
  const std::size_t before = sink_->Mails().size();
  // Some rows mark borders: ", ," holds separators but no address, 0 and 6 lie just outside 1 to
  // 5, and the 20-digit number overflows 64 bits yet is answered as out of range, not as a
  // non-number. A lone \r or \n counts as a line break too.
  struct Case {
    std::map<std::string, std::string> Header;
    std::string Error;
    std::vector<std::string> Body = {};
  } cases[] = {
      {{{"Subject", "no recipients"}}, "Recipients are null"},
      {{{"Recipients", ", ,"}}, "Recipients are null"},
      {{{"Recipients", "a@example.com"}, {"Priority", "0"}}, "invalid priority number"},
      {{{"Recipients", "a@example.com"}, {"Priority", "6"}}, "invalid priority number"},
      {{{"Recipients", "a@example.com"}, {"Priority", "99999999999999999999"}},
       "invalid priority number"},
      {{{"Recipients", "a@example.com"}, {"Priority", "high"}},
       "'high' is not a valid integer value"},
      // Line breaks would add header lines of the request's own.
      {{{"Recipients", "a@example.com\r\nBcc: x@example.com"}}, "invalid header value"},
      {{{"Recipients", "a@example.com"}, {"From", "f@example.com\nX-Evil: 1"}},
       "invalid header value"},
      {{{"Recipients", "a@example.com"}, {"Cc", "c@example.com\r"}}, "invalid header value"},
      {{{"Recipients", "a@example.com"}, {"Bcc", "b@example.com\r\nSubject: x"}},
       "invalid header value"},
      {{{"Recipients", "a@example.com"}, {"Subject", "hello\r\n\r\nbody"}}, "invalid header value"},
      // The mail goes in ISO-2022-JP: a character CP932 lacks would arrive
      // as "?", a look-alike as another character.
      {{{"Recipients", "a@example.com"}, {"Subject", "¥100"}}, "Subject holds a character that Shift_JIS lacks (U+00A5)"},
      {{{"Recipients", "鈴木 € <a@example.com>"}}, "Recipients holds a character that Shift_JIS lacks (U+20AC)"},
      {{{"Recipients", "a@example.com"}}, "the body holds a character that Shift_JIS lacks (U+1F600)", {"ok", "a😀"}},
  };
  for (const Case& c : cases) {
    // The body is empty in most rows, so there the header alone causes the refusal.
    TReply r = Send(c.Header, c.Body);
    EXPECT_EQ(r.Result(), "Fail") << c.Error;
    EXPECT_EQ(r.Error(), c.Error);
    EXPECT_EQ(castra_test::ReplyNode(r.Lines, "ErrorCode"), "ERR01001");
  }
  // Without From and without MyMailAddress there is no sender.
  TMailSettings s = Settings();
  s.MyMailAddress = "";
  Start(other_, s);
  // The second request also has a bad priority but gets the same answer: the sender is checked
  // before the priority.
  EXPECT_EQ(Send({{"Recipients", "a@example.com"}}, {}, {}, &other_).Error(), "From is null");
  EXPECT_EQ(Send({{"Recipients", "a@example.com"}, {"Priority", "9"}}, {}, {}, &other_).Error(),
            "From is null");
  EXPECT_EQ(sink_->Mails().size(), before);
  EXPECT_EQ(host_.LogText().find("EXCEPTION"), std::string::npos);  // SendMail logs nothing
}

TEST_F(MailModule, JapaneseMailReachesAnotherReaderIntact) {
  const std::size_t before = sink_->Mails().size();
  // The quoted name "Last, First" holds a comma that must not split the recipient list, and the
  // body line that starts with a dot must come through SMTP's dot escaping with exactly one dot.
  TReply r =
      Send({{"Recipients", "山田 太郎 <yamada@example.com>, \"Last, First\" <lf@example.com>"},
            {"From", "監視サーバー <monitor@example.com>"},
            {"Cc", "cc@example.com"},
            {"Bcc", "秘密 <hidden@example.com>"},
            {"Subject", "警報：ポンプ停止 (pump 3)"},
            {"Priority", "1"}},
           {"ポンプ3が停止しました。", "ｶﾀｶﾅ半角 and ASCII", "", ".a line with a dot", "最後の行"});
  ASSERT_EQ(r.Result(), "Success") << r.Error();
  const auto mail = Sent(before);
  // The envelope: every address once, Bcc included, from the bare sender.
  EXPECT_EQ(mail.MailFrom, "monitor@example.com");
  // The order is Recipients, Cc, Bcc, with the display names stripped.
  EXPECT_EQ(mail.RcptTo, (std::vector<std::string>{"yamada@example.com", "lf@example.com",
                                                   "cc@example.com", "hidden@example.com"}));
  // Bcc goes nowhere into the text.
  EXPECT_EQ(mail.Text.find("hidden@example.com"), std::string::npos);
  // rfind with position 0 can match at the start of the line only, so this reads as "does not
  // start with Bcc".
  for (const auto& l : HeaderLines(mail.Text)) EXPECT_NE(l.rfind("Bcc", 0), 0u) << l;
  EXPECT_TRUE(HasHeader(mail.Text, "X-Priority: 1"));
  EXPECT_TRUE(HasHeader(mail.Text, "MIME-Version: 1.0"));
  EXPECT_TRUE(HasHeader(mail.Text, "Content-Type: text/plain; charset=ISO-2022-JP"));
  EXPECT_TRUE(HasHeader(mail.Text, "Content-Transfer-Encoding: 7bit"));
  // 7-bit text throughout.
  for (char c : mail.Text) ASSERT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << mail.Text;

  // The added line break lets the searches below ask for "\nSubject: " and so match a header at
  // the start of a line, even if it is the first one.
  const std::string decoded = "\n" + castra_test::PythonDecodeMail(mail.Text);
  EXPECT_NE(decoded.find("\nSubject: 警報：ポンプ停止 (pump 3)\n"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("\nFrom: 監視サーバー <monitor@example.com>\n"), std::string::npos)
      << decoded;
  EXPECT_NE(
      decoded.find("\nTo: 山田 太郎 <yamada@example.com>, \"Last, First\" <lf@example.com>\n"),
      std::string::npos)
      << decoded;
  EXPECT_NE(decoded.find("\nCc: cc@example.com\n"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("\nDate: "), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("\nMessage-ID: <"), std::string::npos) << decoded;
  // The half-width katakana that were sent come back full-width, since ISO-2022-JP has no
  // half-width ones. The empty line in the middle has to survive as well.
  EXPECT_NE(decoded.find("\n--\nポンプ3が停止しました。\nカタカナ半角 and ASCII\n\n.a line with a "
                         "dot\n最後の行\n"),
            std::string::npos)
      << decoded;
}

TEST_F(MailModule, SubjectLengthIsCheckedOnlyWhenAsked) {
  // 18 double-byte characters make a 74-character word.
  const std::string word18 = "春夏秋冬東西南北上下左右前後内外天地";
  struct Case {
    std::string Subject;
    bool Check;
    bool Sent;
  } cases[] = {
      {word18 + "x", true, true},    // 75 characters
      {word18 + "xy", true, false},  // 76
      {word18 + "xy", false, true},        {std::string(75, 'a'), true, true},
      {std::string(76, 'a'), true, false},
  };
  for (const Case& c : cases) {
    const std::size_t before = sink_->Mails().size();
    std::vector<kovel::TNameValue> attrs;
    // The check is tied to this attribute; the third row sends the same 76 characters as the
    // second, without it, and succeeds.
    if (c.Check) attrs.push_back({"length_check", "yes"});
    TReply r = Send({{"Recipients", "a@example.com"}, {"Subject", c.Subject}}, {"x"}, attrs);
    if (c.Sent) {
      EXPECT_EQ(r.Result(), "Success") << c.Subject << r.Error();
      EXPECT_TRUE(sink_->WaitMails(before + 1));
    } else {
      EXPECT_EQ(r.Error(), "invalid subject length") << c.Subject;
    }
  }
  // A long Japanese subject goes out as words of at most 75 characters on
  // folded lines, and reads back whole.
  const std::string longSubject = "長い件名：" + word18 + word18 + word18 + " end";
  const std::size_t before = sink_->Mails().size();
  ASSERT_EQ(Send({{"Recipients", "a@example.com"}, {"Subject", longSubject}}).Result(), "Success");
  const auto mail = Sent(before);
  for (const auto& l : HeaderLines(mail.Text)) {
    // Walks through the encoded words of one line. After a word, at stands on its closing "?=",
    // and the step of 2 moves past it, so its "=" cannot be taken for the start of another word.
    for (std::size_t at = l.find("=?"); at != std::string::npos; at = l.find("=?", at + 2)) {
      // Starts behind the 16 characters of "=?ISO-2022-JP?B?" to find the closing mark, not
      // something in the opening.
      const std::size_t end = l.find("?=", at + 16);
      ASSERT_NE(end, std::string::npos) << l;
      // end points at the closing "?=", so 2 is added to count the whole word: at 0 and end 72
      // would be 74 characters.
      EXPECT_LE(end + 2 - at, 75u) << l;
      at = end;
    }
  }
  EXPECT_NE(castra_test::PythonDecodeMail(mail.Text).find("\nSubject: " + longSubject + "\n"),
            std::string::npos);
}

TEST_F(MailModule, SendMailDefaults) {
  const std::size_t before = sink_->Mails().size();
  // No From, no Priority: the sender comes from MyMailAddress, both in the envelope and in the
  // From line, and no X-Priority line is written. A pure ASCII subject goes out as it is, not as
  // an encoded word.
  ASSERT_EQ(Send({{"Recipients", "a@example.com"}, {"Subject", "plain ascii"}}, {"x"}).Result(),
            "Success");
  const auto mail = Sent(before);
  EXPECT_EQ(mail.MailFrom, "castra-server@example.com");
  EXPECT_TRUE(HasHeader(mail.Text, "From: castra-server@example.com"));
  EXPECT_TRUE(HasHeader(mail.Text, "Subject: plain ascii"));
  for (const auto& l : HeaderLines(mail.Text)) EXPECT_NE(l.rfind("X-Priority", 0), 0u) << l;
}

TEST_F(MailModule, SmtpFailuresAreAnsweredAndTheModuleStays) {
  // A recipient the server turns down and, below, a server nobody runs must both come back as a
  // Fail whose text names SMTP, not as an exception out of the handler.
  const TReply refused = Send({{"Recipients", "refused@example.com"}});
  EXPECT_EQ(refused.Result(), "Fail");
  EXPECT_NE(refused.Error().find("SMTP"), std::string::npos) << refused.Error();
  TMailSettings s = Settings();
  // Stays in scope to the end of the test, so the port is held by this object while other_ tries
  // it.
  castra_test::ClosedTcpPort nobody;
  s.Smtp.Port = nobody.Port();
  Start(other_, s);
  const TReply down = Send({{"Recipients", "a@example.com"}}, {}, {}, &other_);
  EXPECT_EQ(down.Result(), "Fail");
  EXPECT_NE(down.Error().find("SMTP"), std::string::npos) << down.Error();
  EXPECT_TRUE(other_.Online());
}

TEST_F(MailModule, ReadsTheFixtureMails) {
  // An empty mailbox gives an empty list. This has to run before the fixtures are added.
  EXPECT_EQ(Call("SearchMail", TMailRequest("SearchMail")).ListItems().size(), 0u);
  // The order matters: the list is compared with expected[] by index, so a new fixture needs its
  // row at the same place.
  for (const char* f : {"iso2022jp.eml", "folded-subject.eml", "utf8-words.eml", "qp-body.eml",
                        "multipart-attachments.eml", "utf8-beyond-cp932.eml"})
    pop_->AddMail(MailFixture(f));

  struct Expect {
    std::string Id, Subject, From, To, Cc, Priority, TimeStamp;
    std::vector<std::string> Body;
    std::string Missed;
  } expected[] = {
      {"<fixture-jis@example.com>",
       "会議の資料について",
       "山田 太郎 <yamada@example.com>",
       "castra@example.com",
       "佐藤 <sato@example.com>",
       "2",
       LocalStamp(2025, 7, 1, 0, 30, 0),
       {"お疲れ様です。", "明日の会議の資料を送ります。", "よろしくお願いします。"},
       "0"},
      {"<fixture-folded@example.com>",
       "会議の資料について",
       "folder@example.com",
       "castra@example.com",
       "",
       "3",
       LocalStamp(2025, 7, 2, 10, 0, 0),
       {"折り返し"},
       "0"},
      // A UTF-8 body keeps every character, an emoji CP932 lacks too.
      {"<fixture-utf8@example.com>",
       "お知らせ：サーバー点検",
       "鈴木 <suzuki@example.com>",
       "castra@example.com",
       "高橋 <takahashi@example.com>",
       "1",
       LocalStamp(2025, 7, 2, 23, 15, 30),
       {"点検は午前2時～4時です。", "絵文字😀は置き換わります。"},
       "0"},
      {"<fixture-qp@example.com>",
       "こんにちは QP_test",
       "qp@example.com",
       "castra@example.com",
       "",
       "3",
       LocalStamp(2025, 7, 4, 3, 0, 0),
       {"こんにちは", "1+1=2 and the line goes on after a soft break", "end"},
       "0"},
      {"<fixture-multipart@example.com>",
       "Report with attachments",
       "reporter@example.com",
       "castra@example.com",
       "",
       "3",
       LocalStamp(2025, 7, 5, 9, 45, 0),
       {"報告書を添付します。", "ご確認ください。"},
       "2"},
      // UTF-8 words keep every character, those CP932 lacks or would read
      // as look-alikes too, and half-width katakana stay half-width.
      {"<fixture-utf8-beyond@example.com>",
       "¥100 ‾〜¬−‖¢£—€ 点検 😀",
       "€ｼｮｯﾌﾟ <shop@example.com>",
       "castra@example.com",
       "鈴木 <suzuki@example.com>",
       "3",
       LocalStamp(2025, 7, 6, 3, 0, 0),
       {"価格は€100、¥100です。"},
       "0"},
  };
  const TReply list = Call("SearchMail", TMailRequest("SearchMail"));
  ASSERT_EQ(list.Result(), "Success") << list.Error();
  const auto items = list.ListItems();
  // Fatal on purpose, as the loop below uses the index of items on expected[] and would run past
  // its end if the list were longer.
  ASSERT_EQ(items.size(), std::size(expected));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Expect& e = expected[i];
    EXPECT_EQ(items[i].at("ID"), e.Id);
    EXPECT_EQ(items[i].at("Subject"), e.Subject) << e.Id;
    EXPECT_EQ(items[i].at("From"), e.From) << e.Id;
    EXPECT_EQ(items[i].at("Recipients"), e.To) << e.Id;
    EXPECT_EQ(items[i].at("Priority"), e.Priority) << e.Id;
    EXPECT_EQ(items[i].at("TimeStamp"), e.TimeStamp) << e.Id;

    // Fetches the same mail by its ID and compares the shared fields again, so list and single
    // mail must agree; Cc, MissedParts and the body are checked here alone.
    const TReply got = GetMail(e.Id);
    ASSERT_EQ(got.Result(), "Success") << e.Id << ": " << got.Error();
    EXPECT_EQ(got.Text("Document/Mail/Header/Subject"), e.Subject);
    EXPECT_EQ(got.Text("Document/Mail/Header/From"), e.From);
    EXPECT_EQ(got.Text("Document/Mail/Header/Recipients"), e.To);
    EXPECT_EQ(got.Text("Document/Mail/Header/Cc"), e.Cc) << e.Id;
    EXPECT_EQ(got.Text("Document/Mail/Header/Priority"), e.Priority);
    EXPECT_EQ(got.Text("Document/Mail/Header/TimeStamp"), e.TimeStamp);
    EXPECT_EQ(got.Text("Document/Mail/Header/ID"), e.Id);
    EXPECT_EQ(got.Text("Document/Mail/Body/MissedParts"), e.Missed) << e.Id;
    EXPECT_EQ(got.Items("Document/Mail/Body/Records"), e.Body) << e.Id;
  }
  EXPECT_EQ(pop_->MailCount(), std::size(expected));  // reading deletes nothing
}

// The Date header's stamp is local time within what the clock holds; a
// year beyond it (a header may name any year up to 9999) gives no stamp
// rather than a wrapped-around date.
TEST(MailTimeStamp, DatesWithinTheClockAndBeyondIt) {
  // The upper border is that of a clock counting nanoseconds in 64 bits, which ends on 11 April
  // 2262 at 23:47:16 UTC: 23:59:59 on that day is already too late, while 2261 fits. Dates before
  // 1970 are negative but valid; the year 1000 lies below the lower border.
  const struct {
    const char* date;
    std::string want;
  } cases[] = {
      {"Tue, 1 Jul 2025 09:30:00 +0900", LocalStamp(2025, 7, 1, 0, 30, 0)},
      {"Thu, 1 Jan 1970 00:00:00 +0000", LocalStamp(1970, 1, 1, 0, 0, 0)},
      {"Sat, 1 Jan 2261 12:00:00 +0000", LocalStamp(2261, 1, 1, 12, 0, 0)},
      {"Sun, 20 Jul 1969 20:17:40 +0000", LocalStamp(1969, 7, 20, 20, 17, 40)},
      {"Mon, 1 Jan 4048 00:00:00 +0000", ""},
      {"Fri, 31 Dec 9999 23:59:59 +0000", ""},
      {"Tue, 11 Apr 2262 23:59:59 +0000", ""},
      {"Sat, 1 Jan 1000 00:00:00 +0000", ""},
      {"not a date at all", ""},
  };
  for (const auto& c : cases) {
    const kovel::Lines header{"From: a@example.com", std::string("Date: ") + c.date, ""};
    // The same date goes through MailTimeStamp, with header lines alone, and through
    // ReadMailContent, with a body behind them; both must give the same stamp.
    EXPECT_EQ(castra::mail::MailTimeStamp(header), c.want) << c.date;
    EXPECT_EQ(castra::mail::ReadMailContent({header[0], header[1], "", "body"}).TimeStamp, c.want) << c.date;
  }
}

TEST_F(MailModule, GetMailFailures) {
  pop_->AddMail(MailFixture("qp-bad.eml"));
  pop_->AddMail(MailFixture("iso2022jp.eml"));
  EXPECT_EQ(GetMail("").Error(), "ID is null");
  EXPECT_EQ(GetMail("<nothing@example.com>").Error(), "ID not found");
  EXPECT_EQ(GetMail("<FIXTURE-JIS@example.com>").Error(), "ID not found");  // letter case counts
  EXPECT_EQ(GetMail("<fixture-qp-bad@example.com>").Error(), "'$ZZ' is not a valid integer value");
  // GetMail logs nothing; SearchMail logs its failures, the password never.
  EXPECT_EQ(host_.LogText().find("EXCEPTION"), std::string::npos);
  // A mailbox of its own: dovecot holds back logins from an address that
  // failed one.
  castra_test::MailPop3Server guarded;
  TMailSettings s = Settings();
  s.Pop3.Port = guarded.Port();
  s.Pop3.Password = "not-the-password-42";
  Start(other_, s);
  // The login fails at the request, with the module already started. This call writes an EXCEPTION
  // line to the shared log, so the check that GetMail logs nothing has to stand before it.
  const TReply failed = Call("SearchMail", TMailRequest("SearchMail"), &other_);
  EXPECT_EQ(failed.Result(), "Fail");
  EXPECT_NE(failed.Error().find("POP3 PASS failed"), std::string::npos) << failed.Error();
  EXPECT_NE(host_.LogText().find("MAIL: SearchMail:*EXCEPTION* POP3 PASS failed"),
            std::string::npos)
      << host_.LogText();
  // Searches the whole log, so the password may not turn up in another line either.
  EXPECT_EQ(host_.LogText().find("not-the-password-42"), std::string::npos);
}

TEST_F(MailModule, GetMailTakesTheLastOfTwoAndDeletesWhenAsked) {
  const std::string twin1 =
      "From: a@example.com\r\nSubject: first\r\nMessage-ID: <twin@example.com>\r\n\r\none\r\n";
  const std::string twin2 =
      "From: a@example.com\r\nSubject: second\r\nMessage-ID: <twin@example.com>\r\n\r\ntwo\r\n";
  pop_->AddMail(twin1);
  pop_->AddMail(twin2);
  pop_->AddMail(MailFixture("iso2022jp.eml"));
  const TReply got = GetMail("<twin@example.com>", true);
  ASSERT_EQ(got.Result(), "Success") << got.Error();
  EXPECT_EQ(got.Text("Document/Mail/Header/Subject"), "second");
  // Of two mails with the same ID the later one was returned, and that very one is gone; the first
  // twin and the unrelated mail keep their order.
  EXPECT_EQ(pop_->MailTexts(), (std::vector<std::string>{twin1, MailFixture("iso2022jp.eml")}));

  // DeleteMail compares without letter case and ignores IDs it does not find.
  TMailRequest del("DeleteMail");
  // The upper-case ID hits the remaining twin, which GetMail would not have found that way. The
  // unknown and the empty ID neither delete anything nor turn the answer into a Fail.
  del.Ids({"<TWIN@EXAMPLE.COM>", "<missing@example.com>", ""});
  ASSERT_EQ(Call("DeleteMail", del).Result(), "Success");
  EXPECT_EQ(pop_->MailTexts(), std::vector<std::string>{MailFixture("iso2022jp.eml")});
  TMailRequest none("DeleteMail");
  none.Ids({"<missing@example.com>"});
  EXPECT_EQ(Call("DeleteMail", none).Result(), "Success");
  EXPECT_EQ(pop_->MailCount(), 1u);
}

TEST_F(MailModule, RefusedDeletionFailsGetMailAfterReading) {
  // The mailbox holds the mail that is asked for, so the error comes from the deletion and not
  // from "ID not found".
  MailFakePop3 fake({{MailFixture("iso2022jp.eml")}, true, nullptr});
  TMailSettings s = Settings();
  s.Pop3.Port = fake.Port();
  Start(other_, s);
  EXPECT_EQ(GetMail("<fixture-jis@example.com>", true, &other_).Error(), "POP3 Delete failed");
  // The session is still closed properly after the refusal. Checked before DeleteMail connects, so
  // that the last command is the one from GetMail.
  EXPECT_EQ(fake.Commands().back(), "QUIT");
  TMailRequest del("DeleteMail");
  del.Ids({"<fixture-jis@example.com>"});
  EXPECT_EQ(Call("DeleteMail", del, &other_).Error(), "POP3 Delete failed");
}

TEST_F(MailModule, AMailMakesTheWholeWay) {
  const std::size_t before = sink_->Mails().size();
  const std::vector<std::string> body = {"設備No.12 温度異常", "値：85.3℃ ①②③", "ﾊﾝｶｸ",
                                         "~tilde and \\ backslash"};
  ASSERT_EQ(Send({{"Recipients", "castra@example.com"},
                  {"From", "設備監視 <watch@example.com>"},
                  {"Subject", "温度異常のお知らせ【至急】"}},
                 body)
                .Result(),
            "Success");
  const auto mail = Sent(before);
  // Feeds the text exactly as the sink received it into the mailbox, so the module reads its own
  // output.
  pop_->AddMail(mail.Text);
  const TReply list = Call("SearchMail", TMailRequest("SearchMail"));
  ASSERT_EQ(list.ListItems().size(), 1u);
  // The request named no ID, so the one SendMail gave the mail is taken from the list.
  const std::string id = list.ListItems()[0].at("ID");
  EXPECT_EQ(list.ListItems()[0].at("Subject"), "温度異常のお知らせ【至急】");
  const TReply got = GetMail(id, true);
  ASSERT_EQ(got.Result(), "Success") << got.Error();
  EXPECT_EQ(got.Text("Document/Mail/Header/From"), "設備監視 <watch@example.com>");
  EXPECT_EQ(got.Items("Document/Mail/Body/Records"),
            (std::vector<std::string>{"設備No.12 温度異常", "値：85.3℃ ①②③", "ハンカク",
                                      "~tilde and \\ backslash"}));
  EXPECT_EQ(pop_->MailCount(), 0u);
}

TEST_F(MailModule, SendsOneMailAtATimeUnderTheSmtpLock) {
  const std::size_t before = sink_->Mails().size();
  std::vector<std::thread> clients;
  {
    // While the lock is held elsewhere, no SendMail gets through.
    platform::NamedMutex smtp(mod_.OwnerName() + "SMTPMutex");
    // A fatal check is possible here because no thread runs yet.
    ASSERT_EQ(smtp.Wait(1000), platform::WaitResult::Signalled);
    for (int i = 0; i < 4; ++i) {
      // Takes i by value, since the loop changes it while the thread may still be starting. The
      // four threads call the same mod_ at once.
      clients.emplace_back([this, i] {
        EXPECT_EQ(Send({{"Recipients", "a@example.com"}, {"Subject", "client " + std::to_string(i)}})
                      .Result(),
                  "Success");
      });
    }
    // Gives the clients time to reach the lock, so that an unchanged count means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // EXPECT and not ASSERT: leaving the test here would destroy threads that are not joined, and
    // std::thread then ends the process.
    EXPECT_EQ(sink_->Mails().size(), before);
    // Comes before the joins, as the clients wait for this lock.
    smtp.Release();
  }
  for (auto& t : clients) t.join();
  ASSERT_TRUE(sink_->WaitMails(before + 4));
  std::set<std::string> ids;
  // The wait above ensures that these four indexes exist. Which client's mail comes first is left
  // open; the set drops equal lines, so four entries mean four different IDs.
  for (std::size_t i = before; i < before + 4; ++i) {
    for (const auto& l : HeaderLines(sink_->Mails()[i].Text)) {
      if (l.rfind("Message-ID: ", 0) == 0) ids.insert(l);
    }
  }
  EXPECT_EQ(ids.size(), 4u);  // each mail its own Message-ID
}
