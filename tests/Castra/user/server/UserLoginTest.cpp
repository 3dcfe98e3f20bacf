// USER LoginUser and LogoutUser on the real server: the steps of a login
// and their error codes, the session it opens in SESSION, the time stamps
// it leaves in the user document, logout by name or token, and that no
// password or token reaches the event log or a message backup file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/FieldWidths.h"
#include "support/Simultaneous.h"
#include "support/UserCalls.h"
#include "kovel/NVEncodeString.h"
#include "platform/firebird/FbConnection.h"
#include "platform/firebird/FbStatement.h"
#include "platform/firebird/FbTransaction.h"

using namespace castra_test;
using namespace user_test;

namespace {

std::string Encoded(const std::string& Password) {
  std::string out;
  EXPECT_TRUE(kovel::NVEncodeString(platform::Utf8ToCp932(Password), out));
  return out;
}

// "yyyy/mm/dd" of today plus Days.
std::string Day(int Days) {
  std::time_t t = std::time(nullptr) + Days * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y/%m/%d", &tm);
  return buf;
}

// "yyyy/mm/dd hh:nn:ss" in local time, as seconds since the epoch.
std::time_t Seconds(const std::string& Stamp) {
  std::tm tm{};
  if (strptime(Stamp.c_str(), "%Y/%m/%d %H:%M:%S", &tm) == nullptr) return 0;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// What USER's warnings about logins without a password tell: the lines
// and the logins they count (a line each, and those it says were left
// out).
struct TOpenLoginsTold {
  int Lines = 0;
  int Logins = 0;
};

TOpenLoginsTold OpenLoginsTold(const std::vector<std::string>& Messages) {
  const std::string own = "LoginUser:*WARNING* the user has no password; any password is accepted, user = ";
  const std::string more = "LoginUser:*WARNING* ";
  TOpenLoginsTold told;
  for (const std::string& m : Messages) {
    if (m.rfind(own, 0) == 0) {
      ++told.Lines;
      ++told.Logins;
      const std::size_t open = m.find(" (", own.size());
      if (open != std::string::npos && m.find(" more such login", open) != std::string::npos) {
        told.Logins += std::stoi(m.substr(open + 2));
      }
    } else if (m.rfind(more, 0) == 0 && m.size() > more.size() && std::isdigit(static_cast<unsigned char>(m[more.size()])) &&
               m.find(" without a password not logged, the last of user = ") != std::string::npos) {
      ++told.Lines;
      told.Logins += std::stoi(m.substr(more.size()));
    }
  }
  return told;
}

class UserLogin : public UserServerFixture {
 protected:
  kovel::Lines Login(const std::string& Name, const std::string& Password, Fields More = {},
                     const std::string& FromHost = "") {
    Fields e = {{"LoginName", Name}, {"Password", Password}, {"ApplicationName", "Farrow"}};
    e.insert(e.end(), More.begin(), More.end());
    kovel::Lines req = Request("LoginUser", e);
    if (!FromHost.empty()) kovel::SetRequestHeaderSender(FromHost, "00-00-00-00-00-01", req);
    return Call(req);
  }
  kovel::Lines Session(const std::string& Command, const Fields& Elements = {},
                       const std::vector<std::string>& Attrs = {}) {
    kovel::Lines req;
    kovel::BuildCmdSkel2("SESSION", Command, req, Attrs);
    for (const auto& [k, v] : Elements) kovel::AddRequestNode(k, v, req);
    return Call(req);
  }
  size_t Sessions() { return Rows(Session("ListAllSessions", {}, {"short_list=yes"})).size(); }
  // One SQL statement on the server's USER.IB, committed.
  void Sql(const std::string& Text) { FirebirdScratch::Exec(db_, Text); }
};

TEST_F(UserLogin, LoginOpensASessionAndStampsTheDocument) {
  Create(UserDoc("U1", "tanaka", {{"Account/UserID", "id1"}, {"Account/ReferenceID", "ref1"},
                                  {"Account/WebProxyAppServer", "web1"}, {"Account/Partition", "P1"},
                                  {"Login/EncryptedPassword", Encoded("s3cret-pw")}}));
  kovel::Lines first = Login("tanaka", "s3cret-pw", {}, "PC1");
  ASSERT_EQ(ReplyResult(first), "Success") << ErrorOf(first);
  EXPECT_EQ(ReplyNode(first, "UID"), "U1");
  EXPECT_EQ(ReplyNode(first, "LoginName"), "tanaka");
  EXPECT_EQ(ReplyNode(first, "Partition"), "P1");
  EXPECT_EQ(ReplyNode(first, "PrevLoginTimeStamp"), "");
  const std::string token = ReplyNode(first, "NewSessionToken");
  ASSERT_EQ(token.size(), 16u);

  kovel::Lines session = Session("GetSession", {{"SessionToken", token}});
  ASSERT_EQ(ReplyResult(session), "Success");
  EXPECT_EQ(DocText(session, "Document/Session/LoginName"), "tanaka");
  EXPECT_EQ(DocText(session, "Document/Session/UserUID"), "U1");
  EXPECT_EQ(DocText(session, "Document/Session/UserID"), "id1");
  EXPECT_EQ(DocText(session, "Document/Session/ReferenceID"), "ref1");
  EXPECT_EQ(DocText(session, "Document/Session/TerminalName"), "PC1");
  EXPECT_EQ(DocText(session, "Document/Session/WebProxyAppServer"), "web1");
  EXPECT_EQ(DocText(session, "Document/Session/ApplicationName"), "Farrow");
  EXPECT_EQ(DocText(session, "Document/Session/Indefinite"), "No");

  EXPECT_EQ(DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Login/LastLoginTimeStamp"),
            ReplyNode(first, "LoginTimeStamp"));
  sleep(1);
  kovel::Lines second = Login("tanaka", "s3cret-pw");
  ASSERT_EQ(ReplyResult(second), "Success") << ErrorOf(second);
  EXPECT_EQ(ReplyNode(second, "PrevLoginTimeStamp"), ReplyNode(first, "LoginTimeStamp"));
  EXPECT_EQ(Sessions(), 2u);
  EXPECT_TRUE(server_->Log().WaitFor("LoginUser: login success, user = tanaka"));
  // The index follows the document.
  EXPECT_EQ(Column(Call("SearchUser", {{"UID", "U1"}}), "LastLoginTimeStamp"),
            std::vector<std::string>{ReplyNode(second, "LoginTimeStamp")});

  kovel::Lines out = Call("LogoutUser", {{"LoginName", "tanaka"}, {"SessionToken", token}});
  ASSERT_EQ(ReplyResult(out), "Success") << ErrorOf(out);
  EXPECT_EQ(ReplyNode(out, "UID"), "U1");
  EXPECT_EQ(ReplyResult(Session("GetSession", {{"SessionToken", token}})), "Fail");
  EXPECT_NE(DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Login/LastLogoutTimeStamp"), "");
  EXPECT_EQ(Sessions(), 1u);

  // Neither the password nor a token is ever logged.
  for (const auto& line : server_->Log().Lines()) {
    EXPECT_EQ(line.find("s3cret-pw"), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find(ReplyNode(second, "NewSessionToken")), std::string::npos) << line;
  }
}

TEST_F(UserLogin, EachStepFailsWithItsCode) {
  const std::string pw = Encoded("pw");
  Create(UserDoc("U1", "ok", {{"Login/EncryptedPassword", pw}, {"Permission/WebLogin", "No"},
                              {"Permission/Cadwin", "yes"}}));
  Create(UserDoc("U2", "nologin", {{"Permission/AllowLogin", "No"}}));
  Create(UserDoc("U3", "noflag"));
  Create(UserDoc("U4", "future", {{"Login/EffectiveFrom", Day(1)}}));
  Create(UserDoc("U5", "today", {{"Login/EffectiveFrom", Day(0)}, {"Login/ExpirationDate", Day(0)}}));
  Create(UserDoc("U6", "expired", {{"Login/ExpirationDate", Day(-1)}}));
  Create(UserDoc("U7", "locked"));
  ASSERT_EQ(ReplyResult(Call("LockUser", {{"UID", "U7"}, {"LockInfo", "manager"}})), "Success");
  // U3 without any AllowLogin element.
  {
    kovel::Lines req = Request("ReplaceUser", {{"UID", "U3"}}, {},
                               {{"Account/UID", "U3"}, {"Login/LoginName", "noflag"}});
    ASSERT_EQ(ReplyResult(Call(req)), "Success");
  }
  struct Case {
    const char* login;
    const char* password;
    Fields more;
    const char* outcome;
  };
  const Case cases[] = {
      {"", "pw", {}, "Fail|parameter error|ERR01001"},
      {"nobody", "pw", {}, "Fail|user not found|ERR02003"},
      {"ok", "wrong", {}, "Fail|incorrect password, user = ok|ERR02004"},
      {"ok", "", {}, "Fail|incorrect password, user = ok|ERR02004"},
      {"ok", "pw", {}, "Success||"},
      {"ok", "pw", {{"RequiredPermissionList", "Cadwin,WebLogin"}}, "Fail|WebLogin failed, user = ok|ERR02005"},
      {"ok", "pw", {{"RequiredPermissionList", "Cadwin Vesper"}}, "Fail|Vesper failed, user = ok|ERR02005"},
      {"ok", "pw", {{"RequiredPermissionList", "Cadwin"}}, "Success||"},
      {"nologin", "x", {}, "Fail|AllowLogin check failed, user = nologin|ERR02005"},
      {"noflag", "x", {}, "Fail|AllowLogin check failed, user = noflag|ERR02005"},
      {"future", "x", {}, "Fail|EffectiveFrom check failed, user = future|ERR02006"},
      {"today", "anything", {}, "Success||"},
      {"expired", "x", {}, "Fail|ExpirationDate check failed, user = expired|ERR02007"},
      {"locked", "x", {}, "Fail|ReplaceUser failed|ERR02009"},
  };
  for (const Case& c : cases) {
    const size_t before = Sessions();
    kovel::Lines r = Login(c.login, c.password, c.more);
    EXPECT_EQ(Outcome(r), c.outcome) << c.login;
    EXPECT_EQ(Sessions(), before + (ReplyResult(r) == "Success" ? 1 : 0)) << c.login;
  }
  EXPECT_TRUE(Logged("LoginUser:*EXCEPTION* incorrect password, user = ok, user = ok terminal = "));
  // A user without a password logs in with any, and such a login is
  // logged as a warning (the first at once; SimultaneousLoginsOfOneUser...
  // has the bound).
  EXPECT_TRUE(Logged("LoginUser:*WARNING* the user has no password; any password is accepted, user = nologin"));

  // A date the document holds that does not read fails its step (the
  // file is changed before anything read it, so no cached copy exists).
  kovel::Lines created = Create(UserDoc("U8", "baddate", {{"Login/ExpirationDate", Day(1)}}));
  const std::string file = ReplyNode(created, "DataFolder") + "/U8.xml";
  std::string text = ReadFile(file);
  text.replace(text.find(Day(1)), 10, "2024-04-01");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  EXPECT_EQ(Outcome(Login("baddate", "x")), "Fail|'2024-04-01' is not a valid date and time|ERR02007");
}

// A login name and a password are matched as a Japanese Windows keyboard
// types them (the yen key gives 0x5C): a look-alike from a UTF-8 peer
// ("¥", sent as a reference or as it is) logs in as its Windows bytes did
// before, and so does a password set with a character CP932 lacks ("?").
// A new password with such a character is refused by EncodeString, never
// encoded as "?".
TEST_F(UserLogin, LookAlikesLogInAsAJapaneseKeyboardTypesThem) {
  Create(UserDoc("U1", "\\yen", {{"Login/EncryptedPassword", Encoded("pw\\~")}}));
  Create(UserDoc("U2", "euro", {{"Login/EncryptedPassword", Encoded("pw?")}}));
  struct Case {
    const char* login;
    const char* password;
    const char* outcome;
  };
  const Case cases[] = {
      {"\\yen", "pw\\~", "Success||"},
      {"¥yen", "pw¥‾", "Success||"},
      {"¥yen", "pw\\‾", "Success||"},
      {"¥yen", "pw~~", "Fail|incorrect password, user = \\yen|ERR02004"},
      {"euro", "pw€", "Success||"},
      {"euro", "pw?", "Success||"},
  };
  for (const Case& c : cases) {
    for (bool utf8 : {false, true}) {
      SCOPED_TRACE(std::string(c.login) + " " + c.password + (utf8 ? " over UTF-8" : " over Shift_JIS"));
      const kovel::Lines req =
          Request("LoginUser", {{"LoginName", c.login}, {"Password", c.password}, {"ApplicationName", "Farrow"}});
      const kovel::Lines r = utf8 ? server_->CallUtf8(req) : Call(req);
      EXPECT_EQ(Outcome(r), c.outcome);
      if (ReplyResult(r) == "Success") {
        EXPECT_EQ(ReplyNode(r, "LoginName"), c.login[0] == 'e' ? "euro" : "\\yen");
        EXPECT_EQ(ReplyResult(Call("LogoutUser", {{"SessionToken", ReplyNode(r, "NewSessionToken")}})), "Success");
      }
    }
  }
  // The encoder a password is set with: a look-alike as Windows writes it,
  // a character CP932 lacks refused without being named.
  kovel::Lines basic;
  kovel::BuildCmdSkel("BASIC", "EncodeString", basic, false);
  kovel::AddRequestNode("PlainText", "pw¥‾", basic);
  kovel::Lines encoded = Call(basic);
  EXPECT_EQ(ReplyNode(encoded, "EncodeText"), Encoded("pw\\~")) << ErrorOf(encoded);
  kovel::AddRequestNode("PlainText", "pw€", basic);
  EXPECT_EQ(Outcome(Call(basic)), "Fail|PlainText holds a character CP932 cannot hold|ERR01001");
}

TEST_F(UserLogin, ConcurrentSessionLimitCountsTheUsersOwnSessions) {
  Create(UserDoc("U1", "one", {{"Login/MaxConcurrentSession", "1"}}));
  Create(UserDoc("U2", "two"));
  Create(UserDoc("U3", "bad", {{"Login/MaxConcurrentSession", "x1"}}));
  ASSERT_EQ(ReplyResult(Login("two", "")), "Success");
  ASSERT_EQ(ReplyResult(Login("two", "")), "Success");
  EXPECT_EQ(ReplyResult(Login("one", "")), "Success");
  EXPECT_EQ(ReplyResult(Login("one", "")), "Success");
  EXPECT_EQ(Outcome(Login("one", "")), "Fail|number of maximum concurrent session is exceeded|ERR02008");
  EXPECT_EQ(Outcome(Login("bad", "")), "Fail|'x1' is not a valid integer value|ERR02008");
}

// Terminals that share one operator account log in at the start of a
// shift, all at once, and out at its end: none of them is refused because
// another login or logout of the same user ran beside it, each gets a
// session of its own, and the session limit still counts every one.
TEST_F(UserLogin, SimultaneousLoginsOfOneUserAllSucceed) {
  Create(UserDoc("U1", "operator"));
  Create(UserDoc("U2", "limited", {{"Login/MaxConcurrentSession", "3"}}));
  auto login = [&](const std::string& Name) {
    return [this, Name](int i) { return Login(Name, "", {}, "PC" + std::to_string(i)); };
  };

  std::vector<std::string> tokens, stamps;
  const auto start = std::chrono::steady_clock::now();
  for (const kovel::Lines& r : AtOnce(16, login("operator"))) {
    EXPECT_EQ(Outcome(r), "Success||");
    tokens.push_back(ReplyNode(r, "NewSessionToken"));
    stamps.push_back(ReplyNode(r, "LoginTimeStamp"));
  }
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), 16u);
  // The account has no password: every login is told in the log, but by
  // one line a second at most (and one that counts the rest once they
  // stop), not by a line each.
  TOpenLoginsTold told;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((told = OpenLoginsTold(server_->Log().Messages("USER"))).Logins < 16 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(told.Logins, 16);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LE(told.Lines, 2 + seconds.count());
  EXPECT_LT(told.Lines, 16);
  EXPECT_EQ(Sessions(), 16u);
  // The document and its index row hold the latest of those logins.
  const std::string latest = *std::max_element(stamps.begin(), stamps.end());
  EXPECT_EQ(DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Login/LastLoginTimeStamp"), latest);
  EXPECT_EQ(Column(Call("SearchUser", {{"UID", "U1"}}), "LastLoginTimeStamp"), std::vector<std::string>{latest});

  for (const kovel::Lines& r : AtOnce(16, [&](int i) {
         return Call("LogoutUser", {{"LoginName", "operator"}, {"SessionToken", tokens[i]}});
       })) {
    EXPECT_EQ(Outcome(r), "Success||");
  }
  EXPECT_EQ(Sessions(), 0u);
  EXPECT_EQ(ExceptionLines(server_->Log(), "USER"), std::vector<std::string>{});

  // A limit of 3 lets a user hold four sessions, however many log in at once.
  int admitted = 0;
  for (const kovel::Lines& r : AtOnce(8, login("limited"))) {
    if (ReplyResult(r) == "Success") {
      ++admitted;
    } else {
      EXPECT_EQ(Outcome(r), "Fail|number of maximum concurrent session is exceeded|ERR02008");
    }
  }
  EXPECT_EQ(admitted, 4);
  EXPECT_EQ(Sessions(), 4u);
}

// Terminals log in and out as one user, all the time, while the user
// manager changes that user's password (and takes the login right away
// and gives it back) the way the tool bar does: GetUser, then ReplaceUser
// with the LastUpdate it read. The logins beside it never move that stamp,
// so the change goes through at its first or second try, and a change
// that answered "Success" stays stored whatever the logins wrote.
TEST_F(UserLogin, APasswordChangeBesideLoginsAndLogoutsStaysStored) {
  Create(UserDoc("U1", "pwr", {{"Login/EncryptedPassword", Encoded("pw0")}}));
  std::atomic<int> current{0};  // the password last stored: "pw" + current
  std::atomic<bool> stop{false};
  std::mutex oddLock;
  std::vector<std::string> odd;  // answers a terminal must never get
  auto note = [&](const std::string& What) {
    std::lock_guard<std::mutex> lk(oddLock);
    odd.push_back(What);
  };
  std::vector<std::thread> terminals;
  for (int t = 0; t < 4; ++t) {
    terminals.emplace_back([&, t] {
      // A terminal's operator works a little between logging in and out.
      std::minstd_rand pace(static_cast<unsigned>(t + 1));
      auto work = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(30 + pace() % 150)); };
      while (!stop) {
        work();
        kovel::Lines in = Login("pwr", "pw" + std::to_string(current.load()), {}, "PC" + std::to_string(t));
        work();
        const std::string code = ReplyNode(in, "ErrorCode");
        // Beside a change the password or the login right may have just
        // moved on; nothing else may fail.
        if (ReplyResult(in) != "Success" && code != "ERR02004" && code != "ERR02005") note("login: " + Outcome(in));
        // A logout by login name needs no password.
        kovel::Lines out = Call("LogoutUser", {{"LoginName", "pwr"}, {"SessionToken", ReplyNode(in, "NewSessionToken")}});
        if (ReplyResult(out) != "Success") note("logout: " + Outcome(out));
      }
    });
  }

  auto stored = [&](const char* Path) { return DocText(Call("GetUser", {{"UID", "U1"}}), std::string("Document/User/") + Path); };
  // (No ASSERT while the terminals run: a round that fails ends the rounds.)
  for (int round = 1; round <= 12; ++round) {
    const std::string password = "pw" + std::to_string(round);
    const std::string allow = round % 3 == 0 ? "No" : "Yes";
    const std::string refused = "Fail|timestamp mismatch error, recordUID = U1|ERR01001";
    std::string outcome = refused;
    for (int attempt = 0; attempt < 2 && outcome == refused; ++attempt) {
      kovel::Lines got = Call("GetUser", {{"UID", "U1"}});
      outcome = Outcome(Call(ReplaceRead(got, "U1", {{"Login/EncryptedPassword", Encoded(password)},
                                                     {"Permission/AllowLogin", allow}})));
    }
    EXPECT_EQ(outcome, "Success||") << "round " << round;
    if (outcome != "Success||") break;
    current = round;
    // The terminals go on logging in and out; what the change stored stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(stored("Login/EncryptedPassword"), Encoded(password)) << "round " << round;
    EXPECT_EQ(stored("Permission/AllowLogin"), allow) << "round " << round;
    EXPECT_EQ(Outcome(Login("pwr", "pw" + std::to_string(round - 1))), "Fail|incorrect password, user = pwr|ERR02004")
        << "round " << round;
    kovel::Lines now = Login("pwr", password);
    if (allow == "Yes") {
      EXPECT_EQ(Outcome(now), "Success||") << "round " << round;
      Call("LogoutUser", {{"SessionToken", ReplyNode(now, "NewSessionToken")}});
    } else {
      EXPECT_EQ(Outcome(now), "Fail|AllowLogin check failed, user = pwr|ERR02005") << "round " << round;
    }
  }
  stop = true;
  for (auto& t : terminals) t.join();
  EXPECT_EQ(odd, std::vector<std::string>{});
  // The index row holds what the document holds.
  std::string indexed;
  FirebirdScratch::Exec(
      db_, "select encryptedpassword from users where recorduid = 'U1'", [](auto&) {},
      [&](auto& q) { indexed = q.AsString(0); });
  EXPECT_EQ(indexed, Encoded("pw" + std::to_string(current.load())));
}

// A user's LastUpdate is the time of the last change of the user's
// settings. A login, a logout, a lock with its unlock and a change of the
// groups leave it: a user manager's ReplaceUser with the stamp it read
// before them goes through, and keeps the time the login or logout wrote.
// A change moves it, also within the second of the stored stamp (here one
// the clock has not reached), and a replace with the stamp read before the
// change is refused.
TEST_F(UserLogin, OnlyAChangeOfTheSettingsMovesLastUpdate) {
  const std::string stored = "2099/01/01 00:00:00";
  const std::string next = "2099/01/01 00:00:01";
  struct Step {
    const char* name;
    std::function<kovel::Lines(const std::string& UID, const std::string& Login)> write;
    const char* kept;  // what the step wrote, which a replace keeps
    bool change;
  };
  const Step steps[] = {
      {"login", [&](const std::string&, const std::string& Name) { return Login(Name, ""); },
       "Login/LastLoginTimeStamp", false},
      {"logout", [&](const std::string&, const std::string& Name) { return Call("LogoutUser", {{"LoginName", Name}}); },
       "Login/LastLogoutTimeStamp", false},
      {"lock",
       [&](const std::string& UID, const std::string&) {
         kovel::Lines locked = Call("LockUser", {{"UID", UID}, {"LockInfo", "m"}});
         if (ReplyResult(locked) != "Success") return locked;
         return Call("UnlockUser", {{"UID", UID}, {"LockInfo", "m"}});
       },
       nullptr, false},
      {"groups", [&](const std::string& UID, const std::string&) { return Call("UpdateUserGroup", {{"UID", UID}}, {}, {}, {"g"}); },
       nullptr, false},
      {"replace",
       [&](const std::string& UID, const std::string& Name) {
         return Call("ReplaceUser", {{"UID", UID}}, {}, UserDoc(UID, Name, {{"Account/Tel", "changed"}}));
       },
       nullptr, true},
  };
  for (const Step& step : steps) {
    const std::string uid = std::string("U") + step.name;
    Create(UserDoc(uid, step.name), {"timestamp=" + stored});
    kovel::Lines read = Call("GetUser", {{"UID", uid}});
    ASSERT_EQ(ReplyNode(read, "LastUpdate"), stored) << step.name;
    kovel::Lines wrote = step.write(uid, step.name);
    ASSERT_EQ(ReplyResult(wrote), "Success") << step.name << ": " << ErrorOf(wrote);
    kovel::Lines after = Call("GetUser", {{"UID", uid}});
    const std::vector<std::string> indexed = Column(Call("SearchUser", {{"UID", uid}}), "LastUpdate");
    kovel::Lines replaced = Call(ReplaceRead(read, uid, {{"Login/EncryptedPassword", Encoded("new")}}));
    if (step.change) {
      EXPECT_EQ(ReplyNode(after, "LastUpdate"), next) << step.name;
      EXPECT_EQ(Outcome(replaced), "Fail|timestamp mismatch error, recordUID = " + uid + "|ERR01001") << step.name;
      continue;
    }
    EXPECT_EQ(ReplyNode(after, "LastUpdate"), stored) << step.name;
    EXPECT_EQ(indexed, std::vector<std::string>{stored}) << step.name;
    EXPECT_EQ(Outcome(replaced), "Success||") << step.name;
    EXPECT_EQ(ReplyNode(replaced, "LastUpdate"), next) << step.name;
    kovel::Lines now = Call("GetUser", {{"UID", uid}});
    EXPECT_EQ(DocText(now, "Document/User/Login/EncryptedPassword"), Encoded("new")) << step.name;
    if (step.kept != nullptr) {
      const std::string time = DocText(after, std::string("Document/User/") + step.kept);
      EXPECT_NE(time, "") << step.name;
      EXPECT_EQ(DocText(now, std::string("Document/User/") + step.kept), time) << step.name;
      EXPECT_EQ(Column(Call("SearchUser", {{"UID", uid}}), std::string(step.kept).substr(6)),
                std::vector<std::string>{time})
          << step.name;
    }
  }
  // A replace keeps the login times as stored, whatever it sends: it
  // cannot set them, nor give a user times it does not have.
  kovel::Lines sent = Call("ReplaceUser", {{"UID", "Ulogin"}}, {},
                           UserDoc("Ulogin", "login", {{"Login/LastLoginTimeStamp", "2001/01/01 00:00:00"},
                                                       {"Login/LastLogoutTimeStamp", "2001/01/01 00:00:00"}}));
  ASSERT_EQ(ReplyResult(sent), "Success") << ErrorOf(sent);
  kovel::Lines kept = Call("GetUser", {{"UID", "Ulogin"}});
  EXPECT_NE(DocText(kept, "Document/User/Login/LastLoginTimeStamp"), "2001/01/01 00:00:00");
  EXPECT_EQ(DocText(kept, "Document/User/Login/LastLogoutTimeStamp"), "");
}

// Sixteen terminals log one user in and out without a pause for twenty
// seconds: the user's LastUpdate stays where its last change put it, with
// the clock, and the logins' times follow them.
TEST_F(UserLogin, LastUpdateStaysWithTheClockUnderLoginsAndLogouts) {
  kovel::Lines created = Create(UserDoc("U1", "shared"));
  const std::string stamp = ReplyNode(created, "LastUpdate");
  std::atomic<int> logins{0};
  BusyClients terminals(16, [&](int t) -> std::string {
    kovel::Lines in = Login("shared", "", {}, "PC" + std::to_string(t));
    kovel::Lines out = Call("LogoutUser", {{"LoginName", "shared"}, {"SessionToken", ReplyNode(in, "NewSessionToken")}});
    if (ReplyResult(in) != "Success") return "login: " + Outcome(in);
    ++logins;
    return ReplyResult(out) == "Success" ? "" : "logout: " + Outcome(out);
  });
  std::this_thread::sleep_for(std::chrono::seconds(20));
  EXPECT_EQ(terminals.Stop(), std::vector<std::string>{});
  EXPECT_GT(logins.load(), 16);

  kovel::Lines got = Call("GetUser", {{"UID", "U1"}});
  const std::time_t now = std::time(nullptr);
  EXPECT_EQ(ReplyNode(got, "LastUpdate"), stamp);
  EXPECT_LE(Seconds(ReplyNode(got, "LastUpdate")), now + 3);
  EXPECT_EQ(Column(Call("SearchUser", {{"UID", "U1"}}), "LastUpdate"), std::vector<std::string>{stamp});
  // The last logout's time is the document's, within the run.
  const std::time_t lastOut = Seconds(DocText(got, "Document/User/Login/LastLogoutTimeStamp"));
  EXPECT_GE(lastOut, now - 25);
  EXPECT_LE(lastOut, now + 1);
  EXPECT_EQ(Sessions(), 0u);
}

TEST_F(UserLogin, LoginNamesTwoUsersShareAreAnOverflow) {
  Create(UserDoc("U1", "tanaka"));
  // The index refuses a second user of the same login name...
  EXPECT_EQ(ReplyResult(Call("CreateUser", {}, {}, UserDoc("U2", "tanaka"))), "Fail");
  EXPECT_EQ(ReplyResult(Call("CreateUser", {}, {}, UserDoc("U2", "tanaka "))), "Fail");
  // ...but not two users without one, nor a login name that is another
  // user's UID.
  ASSERT_EQ(ReplyResult(Call("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", ""))), "Success");
  Create(UserDoc("U2", "U1"));
  ASSERT_EQ(ReplyResult(Call("ReplaceUser", {{"UID", "U2"}}, {}, UserDoc("U2", ""))), "Success");
  // A database without that index may hold a shared name (the service
  // refuses to write one, so it is written here): the login refuses it.
  Sql("drop index ux_users_loginname");
  ASSERT_EQ(ReplyResult(Call("ReplaceUser", {{"UID", "U1"}}, {}, UserDoc("U1", "sato"))), "Success");
  EXPECT_EQ(Outcome(Call("ReplaceUser", {{"UID", "U2"}}, {}, UserDoc("U2", "sato"))),
            "Fail|LoginName is already used by another user, LoginName = sato|ERR01001");
  Sql("update users set loginname = 'sato' where recorduid = 'U2'");
  EXPECT_EQ(Outcome(Login("sato", "")), "Fail|search result overflow|ERR02003");
}

TEST_F(UserLogin, LogoutByNameOrToken) {
  Create(UserDoc("U1", "tanaka"));
  const std::string token = ReplyNode(Login("tanaka", ""), "NewSessionToken");
  ASSERT_FALSE(token.empty());
  // Only the token: the session names the user.
  kovel::Lines out = Call("LogoutUser", {{"SessionToken", token}});
  ASSERT_EQ(ReplyResult(out), "Success") << ErrorOf(out);
  EXPECT_EQ(ReplyNode(out, "UID"), "U1");
  EXPECT_EQ(Sessions(), 0u);
  // A token no session has, alone, names nobody.
  EXPECT_EQ(Outcome(Call("LogoutUser", {{"SessionToken", token}})), "Fail|parameter error|ERR01001");
  EXPECT_EQ(Outcome(Call("LogoutUser")), "Fail|parameter error|ERR01001");
  // With the name the logout succeeds and warns about the token.
  EXPECT_EQ(Outcome(Call("LogoutUser", {{"LoginName", "tanaka"}, {"SessionToken", token}})), "Success||");
  EXPECT_TRUE(server_->Log().WaitFor("LogoutUser:*WARNING* session token not found, token = " + token.substr(0, 6)));
  for (const auto& line : server_->Log().Lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
  // Silent: the failure is answered, not logged.
  EXPECT_EQ(Outcome(Call("LogoutUser", {{"LoginName", "nobody"}}, {"silent=yes"})), "Fail|user not found|ERR01001");
  EXPECT_EQ(Outcome(Call("LogoutUser", {{"LoginName", "ghost"}})), "Fail|user not found|ERR01001");
  EXPECT_TRUE(server_->Log().WaitFor("LogoutUser:*EXCEPTION* user not found"));
  EXPECT_FALSE(server_->Log().Contains("nobody"));  // the "ghost" line came after it
  // A locked user cannot log out: the session stays.
  const std::string again = ReplyNode(Login("tanaka", ""), "NewSessionToken");
  ASSERT_EQ(ReplyResult(Call("LockUser", {{"UID", "U1"}, {"LockInfo", "m"}})), "Success");
  EXPECT_EQ(Outcome(Call("LogoutUser", {{"LoginName", "tanaka"}, {"SessionToken", again}})),
            "Fail|ReplaceUser failed|ERR01001");
  EXPECT_EQ(Sessions(), 1u);
}

// The database server ended the server's connections to USER.IB between
// two requests (as after a long stall, a restart or an administrator): the
// logout meets the drop at its first step, a read that committed nothing,
// which goes on over a connection opened again, and the session is closed.
TEST_F(UserLogin, LogoutAfterTheDatabaseDroppedTheConnectionsStillClosesTheSession) {
  Create(UserDoc("U1", "tanaka"));
  const std::string token = ReplyNode(Login("tanaka", ""), "NewSessionToken");
  ASSERT_FALSE(token.empty());
  // The database is this test's alone: every attachment to it but this
  // one is the server's.
  long long ended = 0;
  {
    platform::fb::TFbConnection db;
    db.Attach("localhost:" + db_);
    platform::fb::TFbTransaction tr(db);
    tr.Start();
    platform::fb::TFbStatement q(db, tr);
    q.Prepare("delete from mon$attachments where mon$attachment_id <> current_connection and mon$system_flag = 0");
    q.Execute();
    ended = q.RowsAffected();
    tr.Commit();
  }
  ASSERT_GE(ended, 1);
  kovel::Lines out = Call("LogoutUser", {{"LoginName", "tanaka"}, {"SessionToken", token}});
  ASSERT_EQ(ReplyResult(out), "Success") << ErrorOf(out);
  EXPECT_EQ(ReplyNode(out, "UID"), "U1");
  EXPECT_EQ(Sessions(), 0u);
  EXPECT_NE(DocText(Call("GetUser", {{"UID", "U1"}}), "Document/User/Login/LastLogoutTimeStamp"), "");
  EXPECT_TRUE(Logged("Reconnect: connection opened again. IDX = 0"));
  EXPECT_FALSE(server_->Log().Contains("LogoutUser:*EXCEPTION*"));
}

TEST_F(UserLogin, MessageBackupKeepsNoClearPassword) {
  Create(UserDoc("U1", "tanaka", {{"Login/EncryptedPassword", Encoded("b4ckup-pw")}}));
  kovel::Lines r = Login("tanaka", "b4ckup-pw", {{"MessageBackup", "yes"}}, "PCB");
  ASSERT_EQ(ReplyResult(r), "Success") << ErrorOf(r);
  const std::string folder = server_->ConfigFolder() + "/Messages/PCB";
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  int requests = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string text = ReadFile(e.path().string());
    EXPECT_EQ(text.find("b4ckup-pw"), std::string::npos) << e.path();
    if (text.find("<Command>LoginUser</Command>") != std::string::npos &&
        e.path().string().find("_REQ.xml") != std::string::npos) {
      ++requests;
      EXPECT_NE(text.find("<Password>********</Password>"), std::string::npos);
    }
  }
  EXPECT_EQ(requests, 1);
}

}  // namespace
