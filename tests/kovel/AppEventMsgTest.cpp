// The event log sender, received by a real UDP socket on 127.0.0.1.

#include "kovel/AppEventMsg.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kovel/EventLog.h"
#include "platform/text/Cp932.h"
#include "support/TestSupport.h"

namespace {

using namespace kovel;

// A log receiver on an ephemeral port of 127.0.0.1.
class Receiver {
 public:
  Receiver() {
    fd_ = castra_test::OpenLoopbackUdp(port_);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int big = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  }
  ~Receiver() { close(fd_); }
  int port() const { return port_; }

  // One datagram, exactly as sent; "" after five quiet seconds.
  std::string Next() {
    std::string buf(65536, '\0');
    const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The seven fields: split at the first six colons, the rest is the text.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  std::size_t from = 0;
  for (int i = 0; i < 6; ++i) {
    const std::size_t colon = line.find(':', from);
    if (colon == std::string::npos) return f;
    f.push_back(line.substr(from, colon - from));
    from = colon + 1;
  }
  f.push_back(line.substr(from));
  return f;
}

std::string Host() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

class AppEventMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sender_.StartupWinSock();
    sender_.EnableSender();
  }
  void TearDown() override {
    sender_.DisableSender();
    sender_.FinishWinSock();
  }
  Receiver rx_;
  TAppEventMsg sender_{rx_.port(), "127.0.0.1"};
};

TEST_F(AppEventMsgTest, DatagramCarriesSevenFields) {
  sender_.LogMsg("monitor tick", "Main", 7, 0);
  const std::string line = rx_.Next();
  EXPECT_EQ(line.find('\0'), std::string::npos);
  EXPECT_NE(line.back(), '\n');
  const auto f = Fields(line);
  ASSERT_EQ(f.size(), 7u) << line;
  EXPECT_TRUE(std::regex_match(f[0], std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}\.\d{2}\.\d{2})")))
      << f[0];
  EXPECT_TRUE(std::regex_match(f[1], std::regex("0|[1-9][0-9]{0,4}"))) << f[1];
  EXPECT_LT(std::stoi(f[1]), 99999);
  EXPECT_EQ(f[2], Host());
  EXPECT_EQ(f[3], "Main");
  EXPECT_EQ(f[4], "7");
  EXPECT_EQ(f[5], "0");
  EXPECT_EQ(f[6], "monitor tick");
  EXPECT_NE(line.find(":Main:7:0:monitor tick"), std::string::npos);
}

// A text from outside (a LogMessage request, a sender's host name) that
// holds a line end or another control character cannot forge a second
// line in the log service's file.
TEST_F(AppEventMsgTest, ControlCharactersNeverReachTheDatagram) {
  const struct {
    const char* module;
    const char* text;
  } cases[] = {
      {"BASIC", "first\r\n2026/01/01 00.00.00:1:host:BASIC:0:0:forged"},
      {"BA\nSIC", "tab\there"},
      {"BASIC", "bell\a escape\x1b nul-free"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    sender_.LogMsg(c.text, c.module, 0, 0);
    const std::string line = rx_.Next();
    ASSERT_FALSE(line.empty());
    for (unsigned char ch : line) EXPECT_GE(ch, 0x20) << line;
  }
}

TEST_F(AppEventMsgTest, TextIsCp932AndCutAt200Bytes) {
  const std::string kana = "\xE3\x81\x82";  // U+3042, two bytes in CP932
  std::string kanaRun;
  for (int i = 0; i < 100; ++i) kanaRun += kana;
  struct Case {
    std::string text;      // as given (UTF-8)
    std::string expected;  // the text field as received (CP932)
  };
  const Case cases[] = {
      {std::string(199, 'a'), std::string(199, 'a')},
      {std::string(200, 'b'), std::string(197, 'b') + "..."},
      {std::string(5000, 'c'), std::string(197, 'c') + "..."},
      {"a:b::c: d", "a:b::c: d"},  // colons belong to the text
      {"", ""},
      {"\xE6\x97\xA5\xE6\x9C\xAC", platform::Utf8ToCp932("\xE6\x97\xA5\xE6\x9C\xAC")},
      // A character CP932 lacks, a look-alike one too, is told by its code.
      {"\xC2\xA5" "100 \xE2\x82\xAC \xE6\x97\xA5", "<U+00A5>100 <U+20AC> \x93\xFA"},
      // 2 + 200 bytes: byte 197 would split a character, so one less stays
      {"xy" + kanaRun, platform::Utf8ToCp932("xy" + kanaRun.substr(0, 97 * 3)) + "..."},
      // 1 + 200 bytes: the cut falls between characters
      {"x" + kanaRun, platform::Utf8ToCp932("x" + kanaRun.substr(0, 98 * 3)) + "..."},
  };
  for (const Case& c : cases) {
    sender_.LogMsg(c.text, "MOD", 0, 0);
    const auto f = Fields(rx_.Next());
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[6], c.expected) << c.text.substr(0, 20);
    EXPECT_LE(f[6].size(), 200u);
  }
}

TEST_F(AppEventMsgTest, HugeModuleNameNeverOverflowsTheLine) {
  sender_.LogMsg("kept whole", std::string(5000, 'M'), 0, 0);
  const std::string line = rx_.Next();
  EXPECT_EQ(line.size(), 2000u);
  const auto f = Fields(line);
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[6], "kept whole");
  EXPECT_EQ(f[3].find_first_not_of('M'), std::string::npos);
}

TEST_F(AppEventMsgTest, ThreadsShareOneSender) {
  constexpr int kThreads = 4, kLines = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        sender_.LogMsg("thread " + std::to_string(t) + " line " + std::to_string(i), "T", 0, 0);
    });
  std::set<std::string> texts;
  for (int i = 0; i < kThreads * kLines; ++i) {
    const auto f = Fields(rx_.Next());
    ASSERT_EQ(f.size(), 7u);
    texts.insert(f[6]);
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      EXPECT_TRUE(texts.count("thread " + std::to_string(t) + " line " + std::to_string(i)));
}

TEST_F(AppEventMsgTest, LogFrontWritesTheUsualForms) {
  SetEventLogSender(&sender_);
  LogError("CONFIG", "WriteConfig", "disk full");
  LogException("USER", "LoginUser", "bad thing: really", 7);
  LogWarning("BASIC", "UseCacheDocument", "WaitForSingleObject() timeout");
  SetEventLogSender(nullptr);
  const char* expected[][3] = {
      {"CONFIG", "0", "WriteConfig:*ERROR* disk full"},
      {"USER", "7", "LoginUser:*EXCEPTION* bad thing: really"},
      {"BASIC", "0", "UseCacheDocument:*WARNING* WaitForSingleObject() timeout"},
  };
  for (const auto& e : expected) {
    const auto f = Fields(rx_.Next());
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[3], e[0]);
    EXPECT_EQ(f[4], e[1]);
    EXPECT_EQ(f[5], "0");
    EXPECT_EQ(f[6], e[2]);
  }

  // Without a sender the line goes to standard error, in its echo form.
  ::testing::internal::CaptureStderr();
  LogError("CONFIG", "ReadConfig", "no sender");
  EXPECT_TRUE(std::regex_match(::testing::internal::GetCapturedStderr(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[CONFIG\] )"
                                          R"(ReadConfig:\*ERROR\* no sender\n)")));
}

TEST(AppEventMsg, Failures) {
  TAppEventMsg byName(2056, "localhost");  // the address is never resolved
  try {
    byName.EnableSender();
    ADD_FAILURE() << "a host name was taken as an address";
  } catch (const EAppEventMsg& e) {
    EXPECT_STREQ(e.what(), "Invalid target address. localhost");
  }

  TAppEventMsg notEnabled(2056, "127.0.0.1");
  try {
    notEnabled.LogMsg("x", "M", 0, 0);
    ADD_FAILURE() << "sent without a socket";
  } catch (const EAppEventMsg& e) {
    EXPECT_EQ(std::string(e.what()).rfind("SendTo failed. stat = ", 0), 0u) << e.what();
  }

  // Nobody listens: the datagram is fire-and-forget, and no error.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  TAppEventMsg nobody(ntohs(a.sin_port), "127.0.0.1");
  nobody.EnableSender();
  EXPECT_NO_THROW(for (int i = 0; i < 3; ++i) nobody.LogMsg("into the void", "M", 0, 0));
  nobody.DisableSender();
}

}  // namespace
