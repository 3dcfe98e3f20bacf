// The POP3 client against dovecot (login, count, header and whole mail,
// dot-unstuffing, deletions that commit only with QUIT) and against a
// scripted peer for what a sound server never does: lines without end,
// mails without end, silence and a trickle.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "Castra/mail/MailPop3Client.h"
#include "support/CastraServer.h"
#include "support/MailTestServers.h"
#include "tests/Castra/mail/MailFakePop3.h"

using castra::mail::EMailPop3Error;
using castra::mail::TMailPop3Client;
using castra::mail::TMailPop3Settings;
using namespace std::chrono_literals;

namespace {

// The number N goes into both the subject and the Message-ID, so a test can tell from the lines it
// reads back which mail it got. The empty line after the Message-ID ends the header.
std::string Mail(int N, const std::string& Body = "body") {
  return "From: a@example.com\r\nSubject: mail " + std::to_string(N) + "\r\nMessage-ID: <" +
         std::to_string(N) + "@example.com>\r\n\r\n" + Body + "\r\n";
}

TMailPop3Settings To(const castra_test::MailPop3Server& S) {
  TMailPop3Settings s;
  s.Host = "127.0.0.1";
  s.Port = S.Port();
  s.UserName = S.UserName();
  s.Password = S.Password();
  return s;
}

// The scripted peers accept whatever they are sent, so any user name and password will do.
TMailPop3Settings ToFake(const MailFakePop3& F) {
  TMailPop3Settings s;
  s.Host = "127.0.0.1";
  s.Port = F.Port();
  s.UserName = "u";
  s.Password = "p";
  return s;
}

// Gives an empty string when F throws nothing. A search for the expected text then finds nothing
// and the check fails, so a missing error can't pass for the right one. Exceptions of other types
// go through and fail the test.
std::string ErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EMailPop3Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(MailPop3Client, ReadsAndDeletesInADovecotMailbox) {
  castra_test::MailPop3Server server;
  server.AddMail(Mail(1));
  // Three body lines begin with a dot, which POP3 doubles on the wire. The lone "." matters most:
  // taken as it stands, it would end the mail before "end".
  server.AddMail(Mail(2, ".hidden dot\r\n..\r\n.\r\nend"));
  server.AddMail(Mail(3));

  TMailPop3Client pop(To(server));
  pop.Connect();
  ASSERT_EQ(pop.MessageCount(), 3);
  kovel::Lines lines;
  ASSERT_TRUE(pop.RetrieveHeader(2, lines));
  // The empty line that closes the header is part of the result.
  EXPECT_EQ(lines, (kovel::Lines{"From: a@example.com", "Subject: mail 2",
                                 "Message-ID: <2@example.com>", ""}));
  ASSERT_TRUE(pop.RetrieveRaw(2, lines));
  EXPECT_EQ(lines,
            (kovel::Lines{"From: a@example.com", "Subject: mail 2", "Message-ID: <2@example.com>",
                          "", ".hidden dot", "..", ".", "end"}));
  EXPECT_FALSE(pop.RetrieveRaw(9, lines));  // refused; the session goes on
  EXPECT_TRUE(pop.Delete(1));
  EXPECT_FALSE(pop.Delete(9));
  EXPECT_EQ(server.MailCount(), 3u);  // nothing happens before QUIT
  pop.Disconnect();
  EXPECT_EQ(server.MailCount(), 2u);

  // A session that breaks leaves its deletions undone.
  TMailPop3Settings small = To(server);
  // The From and Subject lines take 21 and 17 bytes with their line ends, 38 together, so the
  // limit of 40 is passed within the Message-ID line.
  small.MaxMailBytes = 40;
  TMailPop3Client broken(small);
  broken.Connect();
  // Numbers start again at 1 in a new session: mail 1 is gone, so this marks the former mail 2,
  // and the read below asks for the former mail 3.
  EXPECT_TRUE(broken.Delete(1));
  EXPECT_NE(ErrorOf([&] { broken.RetrieveRaw(2, lines); }).find("larger than 40 bytes"),
            std::string::npos);
  EXPECT_FALSE(broken.Connected());
  broken.Disconnect();
  EXPECT_EQ(server.MailCount(), 2u);
}

TEST(MailPop3Client, LoginFailuresNameNoPassword) {
  castra_test::MailPop3Server server;
  TMailPop3Settings s = To(server);
  s.Password = "wrong-secret-xyz";
  const std::string e = ErrorOf([&] { TMailPop3Client(s).Connect(); });
  EXPECT_NE(e.find("POP3 PASS failed"), std::string::npos) << e;
  // This would also hold for an empty text; the check before it proves that there was an error.
  EXPECT_EQ(e.find("wrong-secret-xyz"), std::string::npos) << e;

  s = To(server);
  castra_test::ClosedTcpPort nobody;
  s.Port = nobody.Port();
  EXPECT_NE(ErrorOf([&] { TMailPop3Client(s).Connect(); }).find("could not connect"),
            std::string::npos);
  s = To(server);
  // Sent as it is, the line break would end the USER command and make DELE 1 a command of its own.
  s.UserName = "castra\r\nDELE 1";
  EXPECT_NE(ErrorOf([&] { TMailPop3Client(s).Connect(); }).find("line break"), std::string::npos);
}

TEST(MailPop3Client, MisbehavingPeersAreCutOff) {
  struct Case {
    const char* Name;
    std::function<void(int)> Peer;
    std::function<void(TMailPop3Settings&)> Limit;
    const char* Error;
  };
  const std::string greeting = "+OK fake\r\n";
  // Greets, answers USER and PASS with +OK, then waits for the next command, so that the
  // misbehaviour starts only in the reply to it.
  auto login = [&](int fd) {
    MailFakePop3::SendAll(fd, greeting);
    std::string l;
    for (int i = 0; i < 2 && MailFakePop3::ReadLine(fd, l); ++i)
      MailFakePop3::SendAll(fd, "+OK\r\n");
    MailFakePop3::ReadLine(fd, l);  // the command under test
  };
  const Case cases[] = {
      {"a line without end",
       [&](int fd) {
         login(fd);
         MailFakePop3::SendAll(fd, "+OK\r\n" + std::string(200000, 'x'));
       },
       [](TMailPop3Settings& s) { s.MaxLineBytes = 4096; }, "a line is longer than 4096 bytes"},
      {"a mail without end",
       [&](int fd) {
         login(fd);
         // An announced size is never believed; the lines just keep coming.
         std::string chunk = "+OK 99999999999 octets\r\n";
         // Up to about 2 MB in lines of 1002 bytes; the limit of 65536 is passed at about the
         // 66th. Sending fails once the client has hung up, which ends the loop early.
         for (int i = 0; i < 2000 && MailFakePop3::SendAll(fd, chunk); ++i)
           chunk = std::string(1000, 'y') + "\r\n";
       },
       [](TMailPop3Settings& s) { s.MaxMailBytes = 64 * 1024; },
       "a mail is larger than 65536 bytes"},
      {"silence",
       [&](int fd) {
         login(fd);
         // Outlasts the read timeout of 300 ms with the connection still open, so the client meets
         // silence and not a closed connection.
         std::this_thread::sleep_for(1500ms);
       },
       [](TMailPop3Settings& s) { s.IoTimeoutMs = 300; }, "read timed out"},
      {"a trickle",
       [&](int fd) {
         login(fd);
         MailFakePop3::SendAll(fd, "+OK\r\n");
         // One byte every 50 ms is 20 bytes a second for about 2 s. Data keeps arriving, so it is
         // the limit on the whole session that must end this.
         for (int i = 0; i < 40 && MailFakePop3::SendAll(fd, "z"); ++i)
           std::this_thread::sleep_for(50ms);
       },
       [](TMailPop3Settings& s) {
         s.SessionGraceMs = 600;
         s.MinBytesPerSecond = 1000;
       },
       "the session took too long"},
  };
  for (const Case& c : cases) {
    MailFakePop3 fake({{}, false, c.Peer});
    TMailPop3Settings s = ToFake(fake);
    c.Limit(s);
    TMailPop3Client pop(s);
    // Stands outside ErrorOf: the login has to succeed even under the tightened limits.
    pop.Connect();
    kovel::Lines lines;
    const auto start = std::chrono::steady_clock::now();
    const std::string e = ErrorOf([&] { pop.RetrieveRaw(1, lines); });
    EXPECT_NE(e.find(c.Error), std::string::npos) << c.Name << ": " << e;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.Name;
    // Nothing of a mail that was cut off may reach the caller.
    EXPECT_TRUE(lines.empty()) << c.Name;
    EXPECT_FALSE(pop.Connected()) << c.Name;
  }
}

TEST(MailPop3Client, EverySessionEndsWithQuit) {
  MailFakePop3 fake({{Mail(1)}, true, nullptr});
  {
    // The inner block destroys the client before the peer's list of commands is read.
    TMailPop3Client pop(ToFake(fake));
    pop.Connect();
    EXPECT_FALSE(pop.Delete(1));  // refused, and the object goes without Disconnect
  }
  const auto commands = fake.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "QUIT");
}
