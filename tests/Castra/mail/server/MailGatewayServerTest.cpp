// Commands by mail on the running server: mails put into dovecot's mailbox,
// scanned by MAIL SearchAndExecMailCommands, carried out by the real USER,
// SESSION and SCRIPT services, and answered by reply mails that the SMTP
// sink receives and Python's email package reads back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kovel/Base64.h"
#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"
#include "support/CastraServer.h"
#include "support/MailTestServers.h"
#include "support/TestSupport.h"
#include "support/UserCalls.h"

namespace fs = std::filesystem;
using namespace castra_test;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

std::string Encoded(const std::string& Password) {
  std::string out;
  EXPECT_TRUE(kovel::NVEncodeString(platform::Utf8ToCp932(Password), out));
  return out;
}

// A reply mail as Python read it.
struct TReplyMail {
  std::vector<std::string> RcptTo;
  std::string Subject;
  std::vector<std::string> Body;
  std::string Text;  // as sent
};

TReplyMail ReadReply(const MailSmtpSink::TMail& Sent) {
  TReplyMail r;
  r.RcptTo = Sent.RcptTo;
  r.Text = Sent.Text;
  std::istringstream in(PythonDecodeMail(Sent.Text));
  std::string line;
  bool body = false;
  while (std::getline(in, line)) {
    if (body) {
      r.Body.push_back(line);
    } else if (line == "--") {
      body = true;
    } else if (line.rfind("Subject: ", 0) == 0) {
      r.Subject = line.substr(9);
    }
  }
  while (!r.Body.empty() && r.Body.back().empty()) r.Body.pop_back();
  return r;
}

class MailGatewayServer : public ::testing::Test {
 protected:
  void SetUp() override { StartServer({}); }

  void StartServer(const std::map<std::string, std::string>& Extra) {
    db_ = user_test::MakeUserDb(scratch_);
    CastraServer::Options o = user_test::UserOptions(db_);
    castra_test::AddMailSettings(o.Settings, sink_, *pop_);
    for (const auto& [k, v] : Extra) o.Settings[k] = v;
    server_ = std::make_unique<CastraServer>(o);
    server_->Start();
    for (const char* m : {"MAIL", "USER", "SESSION", "SCRIPT"}) {
      ASSERT_TRUE(server_->WaitModule(m, "ONLINE")) << m << "\n" << server_->StderrText();
    }
  }

  // Puts a mail into the mailbox; its Message-ID.
  std::string AddMail(const std::string& From, const std::string& Subject,
                      const std::vector<std::string>& Lines) {
    const std::string id = "<gw-" + std::to_string(++mails_) + "@example.com>";
    std::string text = "From: " + From + "\r\nTo: castra@example.com\r\nSubject: " + Subject +
                       "\r\nMessage-ID: " + id +
                       "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    for (const auto& l : Lines) text += l + "\r\n";
    pop_->AddMail(text);
    return id;
  }

  kovel::Lines Call(const std::string& Class, const std::string& Command, const Fields& Elements = {},
                    const std::vector<std::string>& Attrs = {}) {
    return server_->Call(Class, Command, Elements, Attrs);
  }
  // "Success" or "Fail:<error text>".
  static std::string Outcome(const kovel::Lines& Reply) {
    const std::string result = ReplyResult(Reply);
    return result == "Fail" ? "Fail:" + Dec(ReplyNode(Reply, "ErrorText")) : result;
  }
  std::string Scan(bool NewMailEvent = false) {
    return Outcome(Call("MAIL", "SearchAndExecMailCommands", {},
                        {std::string("new_mail_event=") + (NewMailEvent ? "yes" : "no")}));
  }
  std::string Global(const std::string& Key) {
    return Dec(ReplyNode(Call("SESSION", "GetGlobalParam", {{"Key", Enc(Key)}}), "Value"));
  }

  void CreateUser(const std::string& UID, const std::string& LoginName, const std::string& Password,
                  const std::string& ReplyTo = "") {
    Fields more = {{"Login/EncryptedPassword", Encoded(Password)}};
    if (!ReplyTo.empty()) more.emplace_back("Account/MailCommandReply", Enc(ReplyTo));
    kovel::Lines r = server_->Call(user_test::Request("CreateUser", {}, {}, user_test::UserDoc(UID, LoginName, more)));
    ASSERT_EQ(Outcome(r), "Success");
  }
  std::string Login(const std::string& LoginName, const std::string& Password) {
    kovel::Lines r = Call("USER", "LoginUser", {{"LoginName", LoginName}, {"Password", Password}});
    EXPECT_EQ(Outcome(r), "Success");
    return ReplyNode(r, "NewSessionToken");
  }
  bool SessionValid(const std::string& Token) {
    return ReplyResult(Call("SESSION", "CertifyUpdateSession", {{"SessionToken", Token}})) == "Success";
  }
  void WriteScript(const std::string& Name, const std::string& Source) {
    fs::path p = fs::path(server_->ConfigFolder()) / "Scripts" / (Name + ".lua");
    fs::create_directories(p.parent_path());
    WriteFileBytes(p, Source);
  }

  // The reply mails that came after the first Before mails, once Count are in.
  std::vector<TReplyMail> Replies(std::size_t Before, std::size_t Count) {
    EXPECT_TRUE(sink_.WaitMails(Before + Count));
    std::vector<TReplyMail> out;
    auto all = sink_.Mails();
    for (std::size_t i = Before; i < all.size(); ++i) out.push_back(ReadReply(all[i]));
    return out;
  }
  // The log lines that hold Needle.
  std::size_t LogCount(const std::string& Needle) {
    std::size_t n = 0;
    for (const auto& l : server_->Log().Lines()) n += l.find(Needle) != std::string::npos;
    return n;
  }
  // Event scripts of one scan run on the script workers in any order: waits
  // until Needle has been logged Count times (or a generous bound passed).
  bool WaitLogCount(const std::string& Needle, std::size_t Count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (LogCount(Needle) < Count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool Anywhere(const std::string& Secret) {
    for (const auto& l : server_->Log().Lines()) {
      if (l.find(Secret) != std::string::npos) return true;
    }
    for (const auto& m : sink_.Mails()) {
      if (m.Text.find(Secret) != std::string::npos || PythonDecodeMail(m.Text).find(Secret) != std::string::npos)
        return true;
    }
    return server_->StderrText().find(Secret) != std::string::npos;
  }

  FirebirdScratch scratch_;
  std::string db_;
  MailSmtpSink sink_;
  std::unique_ptr<MailPop3Server> pop_ = std::make_unique<MailPop3Server>();
  std::unique_ptr<CastraServer> server_;
  int mails_ = 0;
};

}  // namespace

TEST_F(MailGatewayServer, LoginMailsGetTheirRepliesAndThePasswordGoesNowhere) {
  CreateUser("U1", "mailuser", "pw-Secret-1");
  CreateUser("U2", "opsuser", "pw-Secret-3", "運用係 <ops@example.com>");
  AddMail("alice@example.com", "$LOGIN$", {"mailuser", "pw-Secret-1"});
  AddMail("alice@example.com", "$LOGIN$", {"", "mailuser", "wrong-Guess-2"});
  AddMail("alice@example.com", "  $LOGIN$ ", {"mailuser"});
  AddMail("alice@example.com", "$login$", {"mailuser", "pw-Secret-1"});
  AddMail("bob@example.com", "$LOGIN$", {"opsuser", "pw-Secret-3", "ignored line"});
  const std::size_t before = sink_.Mails().size();

  ASSERT_EQ(Scan(), "Success");
  auto replies = Replies(before, 4);
  ASSERT_EQ(replies.size(), 4u);

  EXPECT_EQ(replies[0].RcptTo, (std::vector<std::string>{"alice@example.com"}));
  EXPECT_EQ(replies[0].Subject, "$REPLY$ -LOGIN SUCCESS-");
  ASSERT_EQ(replies[0].Body.size(), 2u);
  EXPECT_EQ(replies[0].Body[0], "ログイン成功");
  const std::string token = replies[0].Body[1];
  EXPECT_TRUE(SessionValid(token)) << token;
  // The session names no terminal, and the mail gateway as its program.
  {
    pugi::xml_document session;
    kovel::LoadLines(session, Call("SESSION", "GetSession", {{"SessionToken", token}}));
    EXPECT_EQ(kovel::GetPathText(session, "Document/Session/TerminalName"), "");
    EXPECT_EQ(kovel::GetPathText(session, "Document/Session/ApplicationName"), "MailCommand");
  }

  EXPECT_EQ(replies[1].Subject, "$REPLY$ -LOGIN FAIL-");
  EXPECT_EQ(replies[1].Body,
            (std::vector<std::string>{"ログイン失敗", "incorrect password, user = mailuser"}));

  EXPECT_EQ(replies[2].RcptTo, (std::vector<std::string>{"alice@example.com"}));
  EXPECT_EQ(replies[2].Subject, "$REPLY$ -COMMAND FAIL-");
  EXPECT_EQ(replies[2].Body, (std::vector<std::string>{"パラメータエラー", "user and password were not specified"}));

  // The user's own reply address goes before the sender.
  EXPECT_EQ(replies[3].RcptTo, (std::vector<std::string>{"ops@example.com"}));
  EXPECT_EQ(replies[3].Subject, "$REPLY$ -LOGIN SUCCESS-");

  // Only the lower-case mail is left; the counter saw all five.
  EXPECT_EQ(pop_->MailCount(), 1u);
  EXPECT_EQ(Global("$MAILBOX_COUNT"), "5");
  EXPECT_EQ(LogCount("SearchAndExecMailCommands: Subject:$LOGIN$ From:alice@example.com"), 3u);
  EXPECT_EQ(LogCount("SendReplyMail: $REPLY$ -LOGIN SUCCESS- mail = alice@example.com msg1 = ログイン成功"), 1u);

  // Neither password nor the new token reaches a log line or a reply.
  EXPECT_FALSE(Anywhere("pw-Secret-1"));
  EXPECT_FALSE(Anywhere("wrong-Guess-2"));
  EXPECT_FALSE(Anywhere("pw-Secret-3"));
  for (const auto& l : server_->Log().Lines()) EXPECT_EQ(l.find(token), std::string::npos) << l;

  // The command itself: a failed login is still a success, without token.
  const std::size_t more = sink_.Mails().size();
  kovel::Lines r = Call("MAIL", "MailCommandLogin",
                        {{"From", "carol@example.com"}, {"LoginName", "mailuser"}, {"Password", "nope"}},
                        {"send_reply_mail=yes"});
  EXPECT_EQ(Outcome(r), "Success");
  EXPECT_EQ(ReplyNode(r, "SessionToken"), "");
  EXPECT_EQ(Replies(more, 1).at(0).Subject, "$REPLY$ -LOGIN FAIL-");
  // Without a reply address a due reply fails the command.
  r = Call("MAIL", "MailCommandLogin", {{"LoginName", "nobody"}, {"Password", "x"}}, {"send_reply_mail=yes"});
  EXPECT_EQ(Outcome(r), "Fail:reply address unknown");
}

// A sender's name keeps every character its mail gave it; the reply goes
// to its address, without a name CP932 cannot hold, rather than not at all.
TEST_F(MailGatewayServer, ASenderWhoseNameShiftJisLacksIsRepliedToAtItsAddress) {
  CreateUser("U1", "mailuser", "pw-Secret-1");
  auto word = [](const std::string& Text) {
    std::string b64;
    kovel::TBase64::Encode(Text, b64, true);
    return "=?UTF-8?B?" + b64 + "?=";
  };
  const std::string name = "€ショップ 😀";
  AddMail(word(name) + " <shop@example.com>", "$LOGIN$", {"mailuser", "pw-Secret-1"});
  AddMail(word("ショップ") + " <kana@example.com>", "$LOGIN$", {"mailuser", "pw-Secret-1"});
  const std::size_t before = sink_.Mails().size();
  ASSERT_EQ(Scan(), "Success");
  const auto replies = Replies(before, 2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].RcptTo, (std::vector<std::string>{"shop@example.com"}));
  EXPECT_EQ(replies[0].Subject, "$REPLY$ -LOGIN SUCCESS-");
  EXPECT_NE(PythonDecodeMail(replies[0].Text).find("\nTo: shop@example.com\n"), std::string::npos)
      << replies[0].Text;
  // A name CP932 holds stays in the reply's header.
  EXPECT_EQ(replies[1].RcptTo, (std::vector<std::string>{"kana@example.com"}));
  EXPECT_NE(PythonDecodeMail(replies[1].Text).find("\nTo: ショップ <kana@example.com>\n"), std::string::npos)
      << PythonDecodeMail(replies[1].Text);
  // The event log shows such a character by its code.
  EXPECT_EQ(LogCount("Subject:$LOGIN$ From:<U+20AC>ショップ <U+1F600> <shop@example.com>"), 1u);
}

TEST_F(MailGatewayServer, TheReplyAddressIsLookedUpBySessionOrLoginName) {
  CreateUser("U1", "mailuser", "pw", "ops@example.com");
  CreateUser("U2", "plain", "pw");
  const std::string token = Login("mailuser", "pw");
  struct Case {
    Fields Elements;
    std::string Outcome;
    std::string Address;
  } cases[] = {
      {{{"SessionToken", token}}, "Success", "ops@example.com"},
      {{{"LoginName", "mailuser"}}, "Success", "ops@example.com"},
      {{{"LoginName", "plain"}}, "Success", ""},
      {{{"LoginName", "nobody"}}, "Fail:UserUID not found", ""},
      {{}, "Fail:parameter error", ""},
      {{{"SessionToken", "ST00000000000000"}}, "Fail:GetSession failed, SessionToken not found", ""},
  };
  for (const Case& c : cases) {
    kovel::Lines r = Call("MAIL", "GetMailAddressBySession", c.Elements);
    EXPECT_EQ(Outcome(r), c.Outcome) << (c.Elements.empty() ? "" : c.Elements[0].second);
    if (c.Outcome == "Success") EXPECT_EQ(Dec(ReplyNode(r, "MailCommandReply")), c.Address);
  }
}

TEST_F(MailGatewayServer, ScriptMailsRunTheirScriptsWithTheirParameters) {
  CreateUser("U1", "mailuser", "pw");
  WriteScript("mail/echo",
              "log_msg('echo ' .. g_params.text, 'MailScript')\n"
              "script_result(g_taskid, 'text', g_params.text)\n"
              "script_result(g_taskid, 'note', g_params.note or '-')\n"
              "script_result(g_taskid, 'from', g_params['$FROM$'])\n"
              "script_result(g_taskid, 'replyto', g_params['$REPLYTO$'])\n");
  const std::string token = Login("mailuser", "pw");
  const std::string token2 = Login("mailuser", "pw");
  // Runs, without a reply and without logging out.
  AddMail("bob@example.com", "$SCRIPT$", {token, "mail/echo", "$NO_REPLY$", "text first", "$NO_LOGOUT$"});
  // Runs with markup in a value, a parameter parted by full-width blanks
  // and lines that are no parameter; replies and logs out.
  AddMail("bob@example.com", "$SCRIPT$",
          {"", token, "mail/echo", "text <b>a&b</b> 100% [x]", "note　全角　の値", "ab", "xyz"});
  // The session is gone now.
  AddMail("bob@example.com", "$SCRIPT$", {token, "mail/echo", "text late"});
  // SCRIPT refuses a name that leaves the script folder.
  AddMail("bob@example.com", "$SCRIPT$", {token2, "../outside", "$NO_LOGOUT$"});
  AddMail("bob@example.com", "$SCRIPT$", {token2});
  const std::size_t before = sink_.Mails().size();

  ASSERT_EQ(Scan(), "Success");
  auto replies = Replies(before, 4);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(LogCount("echo first"), 1u);

  EXPECT_EQ(replies[0].Subject, "$REPLY$ -SCRIPT SUCCESS-");
  EXPECT_EQ(replies[0].Body, (std::vector<std::string>{"スクリプト実行成功", "text <b>a&b</b> 100% [x]",
                                                       "note 全角 の値", "from bob@example.com",
                                                       "replyto bob@example.com"}));
  EXPECT_EQ(replies[1].Subject, "$REPLY$ -SESSION FAIL-");
  ASSERT_EQ(replies[1].Body.size(), 2u);
  EXPECT_EQ(replies[1].Body[0], "セッション検証失敗");
  EXPECT_FALSE(replies[1].Body[1].empty());
  EXPECT_EQ(replies[2].Subject, "$REPLY$ -SCRIPT FAIL-");
  EXPECT_EQ(replies[2].Body, (std::vector<std::string>{"スクリプト実行失敗", "invalid script name"}));
  EXPECT_EQ(replies[3].Subject, "$REPLY$ -COMMAND FAIL-");
  EXPECT_EQ(replies[3].Body,
            (std::vector<std::string>{"パラメータエラー", "session_token and script_name had not been specified"}));

  EXPECT_FALSE(SessionValid(token));
  EXPECT_TRUE(SessionValid(token2));
  EXPECT_EQ(pop_->MailCount(), 0u);
}

TEST_F(MailGatewayServer, SessionMailsFillThePool) {
  AddMail("carol@example.com", "$SESSION$", {"ST000000000000A1"});
  AddMail("dave@example.com", "$SESSION$", {"ST000000000000D1", "ignored"});
  AddMail("Carol <carol@example.com>", "$SESSION$", {"ST000000000000A2"});
  AddMail("carol@example.com", "$SESSION$", {"ST000000000000A3"});
  AddMail("erin@example.com", "$SESSION$", {"", "$NO_REPLY$"});
  const std::size_t before = sink_.Mails().size();
  ASSERT_EQ(Scan(), "Success");
  auto replies = Replies(before, 1);
  EXPECT_EQ(replies.at(0).RcptTo, (std::vector<std::string>{"erin@example.com"}));
  EXPECT_EQ(replies.at(0).Body, (std::vector<std::string>{"パラメータエラー", "session_token had not been specified"}));

  // The later mail of a sender wins, and moves its entry to the end.
  kovel::Lines r = Call("MAIL", "GetPooledSession", {{"From", "carol@example.com"}});
  ASSERT_EQ(Outcome(r), "Success");
  EXPECT_EQ(Dec(ReplyNode(r, "SessionToken")), "ST000000000000A3");
  EXPECT_EQ(ReplyNode(r, "LastUpdate").size(), 19u);
  auto list = [&] {
    std::vector<std::string> out;
    for (const auto& row : user_test::Rows(Call("MAIL", "ListPooledSession")))
      out.push_back(Dec(user_test::Field(row, "From")) + "=" + Dec(user_test::Field(row, "SessionToken")));
    return out;
  };
  EXPECT_EQ(list(), (std::vector<std::string>{"dave@example.com=ST000000000000D1",
                                              "Carol <carol@example.com>=ST000000000000A2",
                                              "carol@example.com=ST000000000000A3"}));
  EXPECT_EQ(LogCount("UpdatePooledSession: session list revised, from = carol@example.com"), 1u);

  // Another letter case is the same sender; tokens stay out of the log.
  ASSERT_EQ(Outcome(Call("MAIL", "UpdatePooledSession", {{"From", "CAROL@example.com"}, {"SessionToken", "ST00000000000099"}})),
            "Success");
  EXPECT_EQ(list().back(), "CAROL@example.com=ST00000000000099");
  EXPECT_EQ(list().size(), 3u);
  EXPECT_FALSE(Anywhere("ST000000000000A3"));

  struct Case {
    const char* Command;
    Fields Elements;
    std::vector<std::string> Attrs;
    std::string Outcome;
  } cases[] = {
      {"UpdatePooledSession", {{"From", "x@example.com"}}, {}, "Fail:parameter error"},
      {"UpdatePooledSession", {{"SessionToken", "ST1"}}, {}, "Fail:parameter error"},
      {"GetPooledSession", {}, {}, "Fail:parameter error"},
      {"GetPooledSession", {{"From", "nobody@example.com"}}, {}, "Fail:session not found"},
      {"DeletePooledSession", {{"From", "nobody@example.com"}}, {}, "Fail:session not found"},
      {"DeletePooledSession", {}, {}, "Fail:parameter error"},
      {"DeletePooledSession", {{"From", "DAVE@example.com"}}, {}, "Success"},
      {"GetPooledSession", {{"From", "dave@example.com"}}, {}, "Fail:session not found"},
      {"DeletePooledSession", {}, {"delete_all=yes"}, "Success"},
      {"GetPooledSession", {{"From", "carol@example.com"}}, {}, "Fail:session not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(Call("MAIL", c.Command, c.Elements, c.Attrs)), c.Outcome) << c.Command;
  }
  EXPECT_TRUE(list().empty());
}

TEST_F(MailGatewayServer, TheScanStopsAtItsFirstFailureAndLeavesTheMailsAfterIt) {
  AddMail("carol@example.com", "$SESSION$", {"ST000000000000A1"});
  // No token, and no sender to tell so.
  AddMail("", "$SESSION$", {});
  AddMail("dave@example.com", "$SESSION$", {"ST000000000000D1"});
  EXPECT_EQ(Scan(), "Fail:reply address unknown");
  // The first command was carried out and the failing mail is gone; the
  // last one waits for the next scan.
  EXPECT_EQ(pop_->MailCount(), 1u);
  EXPECT_EQ(Outcome(Call("MAIL", "GetPooledSession", {{"From", "carol@example.com"}})), "Success");
  EXPECT_EQ(Outcome(Call("MAIL", "GetPooledSession", {{"From", "dave@example.com"}})),
            "Fail:session not found");
  EXPECT_EQ(Scan(), "Success");
  EXPECT_EQ(pop_->MailCount(), 0u);
  EXPECT_EQ(Outcome(Call("MAIL", "GetPooledSession", {{"From", "dave@example.com"}})), "Success");
}

TEST_F(MailGatewayServer, TheCountersAndTheNewMailEvent) {
  WriteScript("MAIL_NEW_MAIL",
              "log_msg('NEWMAIL ' .. g_params['$ID$'] .. ' [' .. g_params['$SUBJECT$'] .. '] ' .. "
              "g_params['$MAILBOX$'] .. ' ' .. g_params['$FROM$'] .. ' ' .. g_params['$PRIORITY$'] .. ' ' .. "
              "g_params['$TIMESTAMP$'] .. ' len=' .. #g_params['$SCANTIMESTAMP$'], 'MailEvent')\n");
  ASSERT_EQ(Scan(true), "Success");
  EXPECT_EQ(Global("$MAILBOX_COUNT"), "0");

  const std::string a = AddMail("alice@example.com", "  hello <there> ", {"body"});
  const std::string b = AddMail("bob@example.com", "$login$", {"x"});
  ASSERT_EQ(Scan(true), "Success");
  EXPECT_EQ(Global("$MAILBOX_COUNT"), "2");
  ASSERT_TRUE(WaitLogCount("NEWMAIL ", 2));
  ASSERT_TRUE(server_->Log().WaitFor("NEWMAIL " + b));
  EXPECT_EQ(LogCount("NEWMAIL " + a + " [hello <there>] 2 alice@example.com 3 "), 1u);
  EXPECT_EQ(LogCount(" len=19"), 2u);

  // The next scan runs it for the new mail only; one without the event
  // leaves the list of mails seen as it was.
  ASSERT_EQ(Scan(false), "Success");
  const std::string c = AddMail("carol@example.com", "third", {"body"});
  ASSERT_EQ(Scan(true), "Success");
  ASSERT_TRUE(server_->Log().WaitFor("NEWMAIL " + c));
  EXPECT_EQ(LogCount("NEWMAIL " + a), 1u);
  EXPECT_EQ(LogCount("NEWMAIL "), 3u);

  // Cleared, the list makes the next scan run it for every mail again.
  ASSERT_EQ(Outcome(Call("MAIL", "ClearPreviousMailIDList")), "Success");
  ASSERT_EQ(Scan(true), "Success");
  ASSERT_TRUE(WaitLogCount("NEWMAIL ", 6));
  ASSERT_TRUE(server_->Log().WaitFor("NEWMAIL " + c + " [third] 3"));
  EXPECT_EQ(LogCount("NEWMAIL " + a), 2u);
  EXPECT_EQ(Global("$MAILBOX_COUNT"), "3");

  // A mailbox that cannot be listed counts an error per scan and leaves
  // the mail count as it was.
  pop_.reset();
  const std::string failed = Scan();
  EXPECT_EQ(failed.rfind("Fail:SearchMail failed, ", 0), 0u) << failed;
  EXPECT_EQ(Global("$MAIL_SEARCH_ERROR_COUNT"), "1");
  EXPECT_NE(Scan(), "Success");
  EXPECT_EQ(Global("$MAIL_SEARCH_ERROR_COUNT"), "2");
  EXPECT_EQ(Global("$MAILBOX_COUNT"), "3");
}

namespace {

// The server with SERIAL's fax program: a recorder in the place of
// sendfax, which keeps its arguments and the body file it was given.
class MailGatewayFax : public MailGatewayServer {
 protected:
  void SetUp() override {
    StartServer({{"Class/Serial/FaxCommand", "/usr/bin/python3 " CASTRA_TOOLS_DIR "/fax-recorder.py --record " +
                                                 Record() + " --body {BodyFile} -n {RecipientFax}"}});
    ASSERT_TRUE(server_->WaitModule("SERIAL", "ONLINE"));
    fs::create_directories(server_->ConfigFolder() + "/Temp");
  }
  std::string Record() const { return dir_.Path() + "/record"; }
  // The recorder's lines: process id, body in hexadecimal, arguments.
  std::vector<std::string> Recorded() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFileBytes(Record()));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  static std::string Hex(const std::string& Bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : Bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

  TempDir dir_;
};

}  // namespace

TEST_F(MailGatewayFax, FaxMailsGoToTheFaxProgram) {
  CreateUser("U1", "faxuser", "pw");
  const std::string token = Login("faxuser", "pw");
  AddMail("frank@example.com", "$FAX$",
          {"", token, "", "03-1234-5678", "Dear Sir,", "", "The pump <3> has stopped.", "$NO_LOGOUT$"});
  // A number the program could take for an option is refused by SERIAL.
  AddMail("frank@example.com", "$FAX$", {token, "-oEvil", "text"});
  AddMail("frank@example.com", "$FAX$", {token});
  // The session ended with the mail before.
  AddMail("frank@example.com", "$FAX$", {token, "0312345678", "text"});
  const std::size_t before = sink_.Mails().size();

  ASSERT_EQ(Scan(), "Success");
  auto replies = Replies(before, 4);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].Subject, "$REPLY$ -FAX SUBMIT SUCCESS-");
  EXPECT_EQ(replies[0].Body, (std::vector<std::string>{"FAX送信ジョブ受付成功"}));
  EXPECT_EQ(replies[1].Subject, "$REPLY$ -FAX SUBMIT FAIL-");
  EXPECT_EQ(replies[1].Body, (std::vector<std::string>{"FAX送信ジョブ受付失敗", "RecipientFax parameter error"}));
  EXPECT_EQ(replies[2].Subject, "$REPLY$ -COMMAND FAIL-");
  EXPECT_EQ(replies[2].Body, (std::vector<std::string>{"パラメータエラー",
                                                       "session_token and recipient_fax_number had not been specified"}));
  EXPECT_EQ(replies[3].Subject, "$REPLY$ -SESSION FAIL-");

  // The one fax that went out: its number one argument, its text with the
  // paragraph kept, in CP932 with CR LF.
  std::vector<std::string> rec = Recorded();
  ASSERT_GE(rec.size(), 3u);
  EXPECT_EQ(rec[1], Hex("Dear Sir,\r\n\r\nThe pump <3> has stopped.\r\n"));
  auto n = std::find(rec.begin(), rec.end(), "-n");
  ASSERT_NE(n, rec.end());
  EXPECT_EQ(*(n + 1), "03-1234-5678");
  EXPECT_FALSE(SessionValid(token));
}
