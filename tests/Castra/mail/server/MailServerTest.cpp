// MAIL on the running server, over the wire in Shift_JIS documents: a
// Japanese mail sent through the SMTP sink, put into dovecot's mailbox,
// listed, read and deleted again, with the module's settings from the
// configuration file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/MailTestServers.h"
#include "tools/ChildProcess.h"

using namespace castra_test;

namespace {

std::string Esc(const std::string& s) {
  return kovel::XmlEscape(kovel::XmtReplaceXMLText(s, true));
}
std::string Unesc(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

kovel::Lines SendMailRequest(const std::vector<std::pair<std::string, std::string>>& Header,
                             const std::vector<std::string>& Body, const kovel::Lines& Attrs = {}) {
  kovel::Lines q;
  kovel::BuildCmdSkel2("MAIL", "SendMail", q, Attrs);
  kovel::Lines block{"<Document>", "<Mail>", "<Header>"};
  for (const auto& [k, v] : Header) block.push_back("<" + k + ">" + Esc(v) + "</" + k + ">");
  block.insert(block.end(), {"</Header>", "<Body>", "<Records>"});
  for (const auto& l : Body) block.push_back("<Item>" + Esc(l) + "</Item>");
  block.insert(block.end(), {"</Records>", "</Body>", "</Mail>", "</Document>"});
  kovel::AppendXMLList(block, q);
  return q;
}

std::vector<std::string> Children(const kovel::Lines& Reply, const std::string& Path) {
  pugi::xml_document d;
  kovel::LoadLines(d, Reply);
  std::vector<std::string> out;
  for (pugi::xml_node n : kovel::FindPath(d, Path).children()) out.push_back(n.child_value());
  return out;
}

}  // namespace

TEST(MailServer, AJapaneseMailMakesTheWholeWayThroughTheServer) {
  MailSmtpSink sink;
  MailPop3Server pop;
  CastraServer::Options o;
  castra_test::AddMailSettings(o.Settings, sink, pop);
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.WaitModule("MAIL", "ONLINE"));
  EXPECT_TRUE(s.Log().WaitFor("MAIL startup..."));

  const std::string subject = "【通知】第3ポンプ停止";
  const std::vector<std::string> body = {"第3ポンプが停止しました。", "確認してください。",
                                         "ｿﾌﾄｳｪｱ"};
  kovel::Lines reply = s.Call(SendMailRequest({{"Recipients", "運転員 <operator@example.com>"},
                                               {"Bcc", "log@example.com"},
                                               {"Subject", subject},
                                               {"Priority", "2"}},
                                              body));
  ASSERT_EQ(ReplyResult(reply), "Success") << Unesc(ReplyNode(reply, "ErrorText"));
  ASSERT_TRUE(sink.WaitMails(1));
  const MailSmtpSink::TMail sent = sink.Mails()[0];
  EXPECT_EQ(sent.MailFrom, "castra@example.com");
  EXPECT_EQ(sent.RcptTo, (std::vector<std::string>{"operator@example.com", "log@example.com"}));
  const std::string decoded = PythonDecodeMail(sent.Text);
  EXPECT_NE(decoded.find("Subject: " + subject + "\n"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("--\n第3ポンプが停止しました。\n確認してください。\nソフトウェア\n"),
            std::string::npos)
      << decoded;

  pop.AddMail(sent.Text);
  reply = s.Call("MAIL", "SearchMail");
  ASSERT_EQ(ReplyResult(reply), "Success") << Unesc(ReplyNode(reply, "ErrorText"));
  EXPECT_EQ(Unesc(DocText(reply, "List/Records/Item/Subject")), subject);
  EXPECT_EQ(Unesc(DocText(reply, "List/Records/Item/From")), "castra@example.com");
  EXPECT_EQ(DocText(reply, "List/Records/Item/Priority"), "2");
  const std::string id = Unesc(DocText(reply, "List/Records/Item/ID"));
  ASSERT_FALSE(id.empty());

  reply =
      s.Call("MAIL", "GetMail", {{"ID", kovel::XmtReplaceXMLText(id, true)}}, {"after_delete=yes"});
  ASSERT_EQ(ReplyResult(reply), "Success") << Unesc(ReplyNode(reply, "ErrorText"));
  EXPECT_EQ(Unesc(DocText(reply, "Document/Mail/Header/Subject")), subject);
  EXPECT_EQ(Unesc(DocText(reply, "Document/Mail/Header/Recipients")),
            "運転員 <operator@example.com>");
  EXPECT_EQ(Children(reply, "Document/Mail/Body/Records"),
            (std::vector<std::string>{"第3ポンプが停止しました。", "確認してください。",
                                      "ソフトウェア"}));
  EXPECT_EQ(pop.MailCount(), 0u);

  reply = s.Call("MAIL", "GetMail", {{"ID", kovel::XmtReplaceXMLText(id, true)}});
  EXPECT_EQ(Unesc(ReplyNode(reply, "ErrorText")), "ID not found");
  // The mailbox password reaches no log line.
  for (const std::string& line : s.Log().Lines())
    EXPECT_EQ(line.find(pop.Password()), std::string::npos);
  EXPECT_EQ(s.StderrText().find(pop.Password()), std::string::npos);
}

// SendMail refuses a request in one order: a priority that is no number,
// then no recipients, then a priority outside 1 to 5, then the subject's
// length; a refused request opens no SMTP session.
TEST(MailServer, SendMailRefusesInOrderWithoutOpeningASession) {
  MailSmtpSink sink;
  CastraServer::Options o;
  o.Settings["Class/Mail/AutoOnline"] = "True";
  o.Settings["Class/Mail/MyMailAddress"] = "castra@example.com";
  o.Settings["Class/Mail/SMTPServerHost"] = "127.0.0.1";
  o.Settings["Class/Mail/SMTPServerPort"] = std::to_string(sink.Port());
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.WaitModule("MAIL", "ONLINE"));

  const std::string longSubject(76, 's');
  const struct {
    std::vector<std::pair<std::string, std::string>> Header;
    bool LengthCheck;
    std::string Error;
  } cases[] = {
      {{{"Priority", "9"}}, false, "Recipients are null"},
      {{{"Recipients", ""}, {"Priority", "0"}, {"Subject", longSubject}}, true, "Recipients are null"},
      {{{"Priority", "99999999999999999999"}}, false, "Recipients are null"},
      {{{"Priority", "high"}}, false, "'high' is not a valid integer value"},
      {{{"Recipients", "a@example.com"}, {"Priority", "9"}, {"Subject", longSubject}}, true,
       "invalid priority number"},
      {{{"Recipients", "a@example.com"}, {"Subject", longSubject}}, true, "invalid subject length"},
  };
  for (const auto& c : cases) {
    kovel::Lines reply = s.Call(SendMailRequest(
        c.Header, {"body"}, c.LengthCheck ? kovel::Lines{"length_check=yes"} : kovel::Lines{}));
    EXPECT_EQ(ReplyResult(reply), "Fail") << c.Error;
    EXPECT_EQ(Unesc(ReplyNode(reply, "ErrorText")), c.Error);
    EXPECT_EQ(ReplyNode(reply, "ErrorCode"), "ERR01001") << c.Error;
  }
  EXPECT_EQ(sink.Sessions(), 0u);
  EXPECT_TRUE(sink.Mails().empty());

  // The sink does count a session: the same request with its recipient goes out.
  kovel::Lines reply = s.Call(SendMailRequest({{"Recipients", "a@example.com"}}, {"body"}));
  ASSERT_EQ(ReplyResult(reply), "Success") << Unesc(ReplyNode(reply, "ErrorText"));
  ASSERT_TRUE(sink.WaitMails(1));
  EXPECT_EQ(sink.Sessions(), 1u);
}

// A mailbox anyone can send to decides how much a listing would hold: a
// hostile POP3 server serves 2000 mails whose From, To and Subject lines
// hold 60000 characters each. The list stops at its byte budget (8 MiB of
// header texts) and, for small mails, at Class/Mail/SearchListLimit; a cut
// list says BreakList and is logged once, and no further header is read.
TEST(MailServer, AHostileMailboxListingIsCutAndSaysSo) {
  const std::string script = std::string(CASTRA_SOURCE_DIR) + "/tests/support/hostile_pop3.py";
  castra_test::TChildProcess pop({"/usr/bin/python3", script, "2000x60000", "60x100", "50x100"});
  const std::string port = pop.WaitLine("port ");
  ASSERT_FALSE(port.empty()) << "the hostile POP3 server did not start";
  CastraServer::Options o;
  o.Settings["Class/Mail/AutoOnline"] = "True";
  o.Settings["Class/Mail/POPServerHost"] = "127.0.0.1";
  o.Settings["Class/Mail/POPServerPort"] = port.substr(5);
  o.Settings["Class/Mail/POPUserName"] = "castra";
  o.Settings["Class/Mail/POPPassword"] = "secret";
  o.Settings["Class/Mail/SearchListLimit"] = "50";
  CastraServer s(o);
  s.Start();
  ASSERT_TRUE(s.WaitModule("MAIL", "ONLINE"));

  const struct {
    std::size_t mails;
    std::size_t listed;  // 0: cut by the byte budget, however many that is
    bool cut;
  } cases[] = {{2000, 0, true}, {60, 50, true}, {50, 50, false}};
  const std::size_t itemBytes = 3 * (60000 + 12) - 12 + std::string("<0@hostile.example>").size();
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    kovel::Lines reply = s.Call("MAIL", "SearchMail");
    ASSERT_EQ(ReplyResult(reply), "Success") << Unesc(ReplyNode(reply, "ErrorText"));
    const std::size_t items = Children(reply, "List/Records").size();
    if (c.listed == 0) {
      EXPECT_GT(items, 10u);
      EXPECT_LE(items * itemBytes, 8u * 1024 * 1024 + 8 * 1024);
      EXPECT_GT((items + 1) * (itemBytes + 64), 8u * 1024 * 1024);
    } else {
      EXPECT_EQ(items, c.listed) << k;
    }
    EXPECT_EQ(ReplyNode(reply, "BreakList"), c.cut ? "True" : "") << k;
    // The session ended at the cut: at most one header read beyond it.
    const std::string session = pop.WaitLine("session " + std::to_string(k));
    ASSERT_FALSE(session.empty()) << k;
    EXPECT_LE(std::stoul(session.substr(session.find('=') + 1)), items + 1) << session;
    if (c.cut) {
      EXPECT_TRUE(s.Log().WaitFor("SearchMail:*WARNING* the list is cut at " + std::to_string(items) + " of " +
                                  std::to_string(c.mails) + " mails"))
          << k;
    }
  }
  std::size_t warnings = 0;
  for (const std::string& line : s.Log().Lines()) warnings += line.find("SearchMail:*WARNING*") != std::string::npos;
  EXPECT_EQ(warnings, 2u);
}
