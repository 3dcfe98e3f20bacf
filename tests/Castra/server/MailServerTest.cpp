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

using namespace castra_test;

namespace {

// Two layers, and their order matters: the text replacement that Unesc reverses is made first,
// then the result is escaped for XML, because SendMailRequest pastes it straight into lines of
// markup.
std::string Esc(const std::string& s) {
  return kovel::XmlEscape(kovel::XmtReplaceXMLText(s, true));
}
// Reverses only the inner replacement, not the XML escaping.
std::string Unesc(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

// Builds the request as text lines: the command skeleton goes into q first, then the document
// block is added to it. Header names are written as they are and must be valid element names; only
// the values pass through Esc. Each body line becomes one Item.
kovel::Lines SendMailRequest(const std::vector<std::pair<std::string, std::string>>& Header,
                             const std::vector<std::string>& Body) {
  kovel::Lines q;
  kovel::BuildCmdSkel2("MAIL", "SendMail", q, {});
  kovel::Lines block{"<Document>", "<Mail>", "<Header>"};
  for (const auto& [k, v] : Header) block.push_back("<" + k + ">" + Esc(v) + "</" + k + ">");
  block.insert(block.end(), {"</Header>", "<Body>", "<Records>"});
  for (const auto& l : Body) block.push_back("<Item>" + Esc(l) + "</Item>");
  block.insert(block.end(), {"</Records>", "</Body>", "</Mail>", "</Document>"});
  kovel::AppendXMLList(block, q);
  return q;
}

// Parses the reply afresh and returns the text of each child in document order, without Unesc. A
// null node has no children, so a path that is not found gives an empty list and the comparison
// fails cleanly.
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
  // Both mail servers must exist before this, as the settings are made from them. Being declared
  // before the CastraServer, they are also destroyed after it.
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
  // The envelope holds the bare address without the display name, and the Bcc address follows as a
  // recipient of its own.
  EXPECT_EQ(sent.RcptTo, (std::vector<std::string>{"operator@example.com", "log@example.com"}));
  const std::string decoded = PythonDecodeMail(sent.Text);
  EXPECT_NE(decoded.find("Subject: " + subject + "\n"), std::string::npos) << decoded;
  // The third line was sent in half-width katakana and is expected back in full-width, here and
  // again when the mail is read from the mailbox.
  EXPECT_NE(decoded.find("--\n第3ポンプが停止しました。\n確認してください。\nソフトウェア\n"),
            std::string::npos)
      << decoded;

  // The mailbox gets exactly the text the sink received, so the listing and reading below work on
  // a mail the server itself wrote.
  pop.AddMail(sent.Text);
  reply = s.Call("MAIL", "SearchMail");
  ASSERT_EQ(ReplyResult(reply), "Success") << Unesc(ReplyNode(reply, "ErrorText"));
  EXPECT_EQ(Unesc(DocText(reply, "List/Records/Item/Subject")), subject);
  EXPECT_EQ(Unesc(DocText(reply, "List/Records/Item/From")), "castra@example.com");
  EXPECT_EQ(DocText(reply, "List/Records/Item/Priority"), "2");
  // The ID is decoded here and encoded again for each GetMail. Without one the later requests
  // would mean nothing, hence the fatal check.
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
  // after_delete=yes must have emptied the mailbox by now; the same ID asked for again then gives
  // an error.
  EXPECT_EQ(pop.MailCount(), 0u);

  reply = s.Call("MAIL", "GetMail", {{"ID", kovel::XmtReplaceXMLText(id, true)}});
  EXPECT_EQ(Unesc(ReplyNode(reply, "ErrorText")), "ID not found");
  // The mailbox password reaches no log line.
  for (const std::string& line : s.Log().Lines())
    EXPECT_EQ(line.find(pop.Password()), std::string::npos);
  // Checked last, so that the log and the error output cover every mailbox request above.
  EXPECT_EQ(s.StderrText().find(pop.Password()), std::string::npos);
}
