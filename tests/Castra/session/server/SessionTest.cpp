// SESSION sessions on the real server: create, certify, renew, expire,
// duplicate, and the refusals of each.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/SessionCalls.h"

using namespace castra_test;
using namespace session_test;
using namespace std::chrono_literals;

namespace {

// "yyyy/mm/dd hh:nn:ss" of now plus Offset.
std::string TimeText(std::chrono::seconds Offset) {
  return kovel::XmtDateTimeToStr(std::chrono::system_clock::now() + Offset);
}

using Settings = std::map<std::string, std::string>;

// A server with SESSION online; Settings are extra configuration values.
struct SessionServer {
  // Fills the options, then starts the server and waits for the module. The check is an EXPECT
  // because the fatal ASSERT form cannot be used in a constructor, so a test goes on even when the
  // module did not come online.
  explicit SessionServer(Settings Extra = {}, int MonitorMs = 500) {
    CastraServer::Options o;
    o.Settings = std::move(Extra);
    o.MonitorIntervalMs = MonitorMs;
    s = std::make_unique<CastraServer>(o);
    s->Start();
    EXPECT_TRUE(s->WaitModule("SESSION", "ONLINE"));
  }
  // Held by pointer because the server takes its options when it is constructed, and these are put
  // together in the constructor body first.
  std::unique_ptr<CastraServer> s;
};

}  // namespace

TEST(Session, CreatedCertifiedRenewedThenExpiresAndNoWholeTokenIsLogged) {
  // The expiry check runs every twelve monitor ticks: 1.2 s here.
  SessionServer srv(Settings{{"Class/Session/ExpirationTime", "1"}}, 100);
  CastraServer& s = *srv.s;

  std::string token = NewSession(s, {{"LoginName", "山田"}, {"UserUID", "u1"}, {"TerminalName", "T1"},
                                     {"WebProxyAppServer", "wp1"}});
  ASSERT_TRUE(std::regex_match(token, std::regex("ST[0-9A-F]{14}"))) << token;
  std::string forever = NewSession(s, {{"LoginName", "daemon"}, {"Indefinite", "yes"}});

  // The check passes because the session was created with terminal T1; the reply hands back the
  // token together with the proxy name stored in the session.
  kovel::Lines r = s.Call(Request("CertifyUpdateSession", {{"SessionToken", token}, {"CheckTerminalName", "T1"}}));
  ASSERT_EQ(Outcome(r), "Success||");
  EXPECT_EQ(ReplyNode(r, "SessionToken"), token);
  EXPECT_EQ(ReplyNode(r, "WebProxyAppServer"), "wp1");
  EXPECT_TRUE(std::regex_match(ReplyNode(r, "LastUpdate"), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")));

  // Renewal moves the session to a new token: the contents are carried over, and the old token
  // stops working at once.
  r = s.Call(Request("CertifyNewSession", {{"SessionToken", token}}));
  ASSERT_EQ(Outcome(r), "Success||");
  std::string renewed = ReplyNode(r, "NewSessionToken");
  EXPECT_TRUE(std::regex_match(renewed, std::regex("ST[0-9A-F]{14}"))) << renewed;
  EXPECT_NE(renewed, token);
  EXPECT_EQ(ReplyNode(r, "WebProxyAppServer"), "wp1");
  EXPECT_EQ(Outcome(s.Call(Request("GetSession", {{"SessionToken", token}}))),
            "Fail|SessionToken not found|ERR01001");
  r = s.Call(Request("GetSession", {{"SessionToken", renewed}}));
  EXPECT_EQ(DocText(r, "Document/Session/LoginName"), "山田");
  EXPECT_EQ(DocText(r, "Document/Session/TerminalName"), "T1");
  // The renewed session comes after forever because it was added later, although the session it
  // replaces was the first one created.
  EXPECT_EQ(SessionTokens(s), (std::vector<std::string>{forever, renewed}));

  // Left alone, the renewed session goes; the indefinite one stays.
  auto until = std::chrono::steady_clock::now() + 15s;
  while (SessionTokens(s).size() > 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(200ms);
  EXPECT_EQ(SessionTokens(s), (std::vector<std::string>{forever}));
  // The log shows six characters of the sixteen, ST and four hex digits, enough to follow a
  // session without giving its token away.
  EXPECT_TRUE(s.Log().WaitFor("SessionTimeoutTimerTimer:*WARNING* timeout session found, token = " +
                              renewed.substr(0, 6) + " user = 山田 terminal = T1"));
  // Longer than the 1.2 s between checks, so at least one more falls into this pause and has to
  // pass over the indefinite session.
  std::this_thread::sleep_for(1500ms);  // one more check
  EXPECT_EQ(SessionTokens(s), (std::vector<std::string>{forever}));
  // An expired token gets the same answer as one that never existed.
  EXPECT_EQ(Outcome(s.Call(Request("CertifyUpdateSession", {{"SessionToken", renewed}}))),
            "Fail|SessionToken not found|ERR03010");

  EXPECT_TRUE(s.Log().Contains("CreateDocument: new session created, token = " + token.substr(0, 6) +
                               " user = 山田 terminal = T1 webpxyappsvr = wp1"));
  // Searches the whole log for each full token, including the one that renewal has already
  // replaced.
  for (const auto& line : s.Log().Lines()) {
    for (const auto& t : {token, renewed, forever}) EXPECT_EQ(line.find(t), std::string::npos) << line;
  }
}

TEST(Session, CertifyRefusalsCarryTheirCodeAndChangeNothing) {
  SessionServer srv;
  CastraServer& s = *srv.s;
  // A known age of 100 seconds: it serves the BusyDetect case below and shows afterwards whether a
  // refusal renewed the session.
  std::string lastUpdate = TimeText(-100s);
  std::string token = NewSession(s, {{"TerminalName", "Term"}, {"LastUpdate", lastUpdate}});
  // Has no terminal name, so the check has nothing to compare with and accepts whatever name the
  // request gives.
  std::string anyTerminal = NewSession(s);
  std::string lower = token;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // For an unknown token CertifyNewSession has two messages: with CheckTerminalName the session is
  // looked up first and reported as not found, while without it the copying step is the first to
  // fail.
  struct Case {
    std::string command;
    Fields elements;
    // Result, message and error code joined by bars. DuplicateSession without a token has a
    // message but no code, hence the bar at the end of its text.
    std::string outcome;
  } cases[] = {
      {"CertifyUpdateSession", {}, "Fail|SessionToken parameter error|ERR03010"},
      {"CertifyUpdateSession", {{"SessionToken", "STFFFFFFFFFFFFFF"}}, "Fail|SessionToken not found|ERR03010"},
      {"CertifyUpdateSession", {{"SessionToken", "ST<&>\"'"}}, "Fail|SessionToken not found|ERR03010"},
      {"CertifyUpdateSession", {{"SessionToken", "ＳＴ"}}, "Fail|SessionToken not found|ERR03010"},
      {"CertifyUpdateSession", {{"SessionToken", token}, {"CheckTerminalName", "term"}},
       "Fail|TerminalName mismatch|ERR03010"},
      {"CertifyUpdateSession", {{"SessionToken", token}, {"AlterLastUpdate", "2024/02/30 00:00:00"}},
       "Fail|'2024/02/30 00:00:00' is not a valid date and time|ERR03010"},
      {"CertifyNewSession", {}, "Fail|SessionToken parameter error|ERR03010"},
      {"CertifyNewSession", {{"SessionToken", "STFFFFFFFFFFFFFF"}}, "Fail|DuplicateSession failed|ERR03010"},
      {"CertifyNewSession", {{"SessionToken", "STFFFFFFFFFFFFFF"}, {"CheckTerminalName", "x"}},
       "Fail|session not found|ERR03010"},
      {"CertifyNewSession", {{"SessionToken", token}, {"CheckTerminalName", "TERM"}},
       "Fail|TerminalName mismatch|ERR03010"},
      {"CertifyNewSession", {{"SessionToken", token}, {"BusyDetect", "abc"}},
       "Fail|'abc' is not a valid integer value|ERR03010"},
      {"CertifyNewSession", {{"SessionToken", token}, {"BusyDetect", "101"}}, "Fail|session busy|ERR03010"},
      {"GetSession", {}, "Fail|SessionToken parameter error|ERR01001"},
      {"DeleteSession", {{"SessionToken", "nosuch"}}, "Fail|SessionToken not found|ERR01001"},
      {"DuplicateSession", {}, "Fail|SessionToken parameter error|"},
      {"DuplicateSession", {{"SessionToken", "nosuch"}}, "Fail|session not found|ERR01001"},
      // Letter case of the token does not matter; of the terminal it does.
      {"CertifyUpdateSession", {{"SessionToken", lower}, {"CheckTerminalName", "Term"}}, "Success||"},
      {"CertifyUpdateSession", {{"SessionToken", anyTerminal}, {"CheckTerminalName", "whatever"}}, "Success||"},
  };
  // The order of the rows matters: the refusals come first, and the two successes at the end renew
  // the sessions they name.
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(s.Call(Request(c.command, c.elements))), c.outcome) << c.command;
    // Row 11, counted from 0, is the last certification refusal: BusyDetect 101 against a session
    // 100 seconds old, still within the busy time. The index has to move along when rows are added
    // or removed before it. Comparing addresses works because c is a reference into the array.
    if (&c == &cases[11]) {
      // None of the refusals touched the session.
      kovel::Lines got = s.Call(Request("GetSession", {{"SessionToken", token}}));
      EXPECT_EQ(DocText(got, "Document/Session/LastUpdate"), lastUpdate);
      EXPECT_EQ(SessionTokens(s), (std::vector<std::string>{token, anyTerminal}));
    }
  }
  // A session updated long enough ago renews despite BusyDetect (the
  // certifications above refreshed the first one).
  std::string idle = NewSession(s, {{"LastUpdate", TimeText(-31s)}});
  kovel::Lines r = s.Call(Request("CertifyNewSession", {{"SessionToken", idle}, {"BusyDetect", "30"},
                                                        {"AlterLastUpdate", "2030/01/02 03:04:05"}}));
  EXPECT_EQ(Outcome(r), "Success||");
  // AlterLastUpdate replaces the current time, so the reply carries exactly the date that was
  // asked for.
  EXPECT_EQ(ReplyNode(r, "LastUpdate"), "2030/01/02 03:04:05");
}

TEST(Session, LimitAndTokenSpellings) {
  SessionServer srv(Settings{{"Class/Session/MaxSessionCount", "2"}});
  CastraServer& s = *srv.s;
  // A token given in the session document is used as it stands, even though it does not have the
  // generated form.
  ASSERT_EQ(NewSession(s, {{"SessionToken", "MyToken1"}}), "MyToken1");
  std::string second = NewSession(s);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(Outcome(s.Call(Request("CreateSession"))), "Fail|session limit exceeded|ERR01001");
  // Renewing needs a free place for the copy.
  EXPECT_EQ(Outcome(s.Call(Request("CertifyNewSession", {{"SessionToken", second}}))),
            "Fail|DuplicateSession failed|ERR03010");
  // The failed renewal must not cost the caller the old session: both tokens are still there, in
  // the order they were created.
  EXPECT_EQ(SessionTokens(s), (std::vector<std::string>{"MyToken1", second}));

  // Frees one of the two places, so that the refusal that follows comes from the clashing token
  // and not from the limit.
  kovel::Lines r = s.Call(Request("DeleteSession", {{"SessionToken", second}}));
  EXPECT_EQ(Outcome(r), "Success||");
  EXPECT_EQ(ReplyNode(r, "SessionToken"), second);
  EXPECT_EQ(Outcome(s.Call(Request("CreateSession", {}, {}, {{"SessionToken", "MYTOKEN1"}}))),
            "Fail|session token error|ERR01001");
  // Lookup ignores case, but the session keeps and shows the spelling it was created with.
  EXPECT_EQ(DocText(s.Call(Request("GetSession", {{"SessionToken", "mytoken1"}})), "Document/Session/SessionToken"),
            "MyToken1");
  // The refused create took up no place, so one more session still fits under the limit of 2.
  EXPECT_FALSE(NewSession(s).empty());
}

TEST(Session, DocumentRoundTripsAndDuplicates) {
  SessionServer srv;
  CastraServer& s = *srv.s;
  // Mixes markup, both kinds of quotes, text that looks like an escape, a full-width space and
  // half-width kana, to catch a conversion applied twice or left out.
  const std::string awkward = "a&b<c>\"d' @#60; 日本語　ｶﾅ";
  kovel::Lines req = Request("CreateSession", {}, {},
                             {{"LoginName", awkward}, {"UserUID", "uid-1"}, {"UserID", "鈴木"},
                              {"ReferenceID", ""}, {"TerminalName", "端末1"}, {"WebProxyAppServer", "wp"},
                              {"ApplicationName", "app"}, {"Indefinite", "true"},
                              {"LastUpdate", "2030/01/02 03:04:05"}, {"SessionStart", "2029/12/31 23:59:59"}});
  {
    // The parameter list is a nested node with one child for each line, which the flat name and
    // value pairs given to Request do not cover, so it is added to the parsed document by hand. An
    // empty line and one without an equals sign must survive too.
    pugi::xml_document d;
    kovel::LoadLines(d, req);
    pugi::xml_node list = kovel::FindPath(d, "Document/Session").append_child("SessionParamList");
    for (const char* line : {"k=v", "", "noequals", "和=<値>"}) list.append_child("P").text().set(line);
    req = kovel::SaveLines(d);
  }
  std::string token = ReplyNode(s.Call(req), "SessionToken");
  ASSERT_FALSE(token.empty());

  // Matches what was sent except for Indefinite: true comes back as Yes.
  const Fields expected = {{"SessionToken", token},       {"LoginName", awkward},
                           {"UserUID", "uid-1"},          {"UserID", "鈴木"},
                           {"ReferenceID", ""},           {"TerminalName", "端末1"},
                           {"WebProxyAppServer", "wp"},   {"ApplicationName", "app"},
                           {"Indefinite", "Yes"},         {"LastUpdate", "2030/01/02 03:04:05"},
                           {"SessionStart", "2029/12/31 23:59:59"}};
  // Looks a session up by tok but expects the token spelled as in shown, since lookup ignores case
  // and the stored spelling is what comes back.
  auto check = [&](const std::string& tok, const std::string& shown) {
    kovel::Lines got = s.Call(Request("GetSession", {{"SessionToken", tok}}));
    // A fatal failure leaves just this lambda; the test itself goes on after the call.
    ASSERT_EQ(Outcome(got), "Success||");
    for (const auto& [k, v] : expected) {
      EXPECT_EQ(DocText(got, "Document/Session/" + k), k == "SessionToken" ? shown : v) << k;
    }
    EXPECT_EQ(ChildTexts(got, "Document/Session/SessionParamList"),
              (std::vector<std::string>{"k=v", "", "noequals", "和=<値>"}));
  };
  check(token, token);

  kovel::Lines dup = s.Call(Request("DuplicateSession", {{"SessionToken", token}, {"NewSessionToken", "Copy1"}}));
  ASSERT_EQ(Outcome(dup), "Success||");
  EXPECT_EQ(ReplyNode(dup, "NewSessionToken"), "Copy1");
  // The copy carries all the fields, the dates and the parameter lines. Asking for copy1 also
  // shows that the chosen token is found in another letter case.
  check("copy1", "Copy1");
  check(token, token);  // the source stays
  // The token is already taken by Copy1, since letter case does not make it a different one.
  EXPECT_EQ(Outcome(s.Call(Request("DuplicateSession", {{"SessionToken", token}, {"NewSessionToken", "COPY1"}}))),
            "Fail|session token error|ERR01001");

  // The Indefinite flag: its first letter, Y or T in either case.
  struct Flag {
    const char* text;
    const char* shown;
  } flags[] = {{"y", "Yes"}, {"T", "Yes"}, {"Yes", "Yes"}, {"no", "No"}, {"1", "No"}, {"", "No"}, {"はい", "No"}};
  for (const auto& f : flags) {
    std::string t = NewSession(s, {{"Indefinite", f.text}, {"UserUID", "x"}});
    EXPECT_EQ(DocText(s.Call(Request("GetSession", {{"SessionToken", t}})), "Document/Session/Indefinite"), f.shown)
        << f.text;
  }
  // Without a session document everything is empty and the dates are now.
  const std::string earliest = TimeText(-5s);  // before the session is made
  kovel::Lines bare = s.Call(Request("GetSession", {{"SessionToken", NewSession(s)}}));
  EXPECT_EQ(DocText(bare, "Document/Session/LoginName"), "");
  EXPECT_EQ(DocText(bare, "Document/Session/Indefinite"), "No");
  // Comparing the dates as text works because each part has a fixed width and the largest unit
  // comes first. The current time is read after the reply has arrived, so it cannot lie before the
  // start of the session.
  EXPECT_LE(DocText(bare, "Document/Session/SessionStart"), TimeText(0s));
  EXPECT_GE(DocText(bare, "Document/Session/SessionStart"), earliest);

  // A date that cannot be read refuses the whole create; it is not replaced by the current time.
  EXPECT_EQ(Outcome(s.Call(Request("CreateSession", {}, {}, {{"LastUpdate", "yesterday"}}))),
            "Fail|'yesterday' is not a valid date and time|ERR01001");
}

TEST(Session, ListingsFullAndShort) {
  SessionServer srv;
  CastraServer& s = *srv.s;
  std::string a = NewSession(s, {{"LoginName", "a<1>"}, {"UserUID", "ua"}, {"TerminalName", "ta"},
                                 {"LastUpdate", "2030/01/01 00:00:00"}, {"SessionStart", "2029/01/01 00:00:00"}});
  std::string b = NewSession(s, {{"UserUID", "ub"}, {"Indefinite", "Y"}});
  // Only the exact lower-case yes gives the short form, with token and UserUID; YES just below is
  // ignored and brings the full list.
  auto items = Items(s.Call(Request("ListAllSessions", {}, {"short_list=yes"})));
  EXPECT_EQ(items, (std::vector<Fields>{{{"SessionToken", a}, {"UserUID", "ua"}}, {{"SessionToken", b}, {"UserUID", "ub"}}}));
  items = Items(s.Call(Request("ListAllSessions", {}, {"short_list=YES"})));
  ASSERT_EQ(items.size(), 2u);
  // The comparison covers the order of the fields as well as their values, and an empty
  // WebProxyAppServer must still be listed.
  EXPECT_EQ(items[0], (Fields{{"SessionToken", a},
                              {"LoginName", "a<1>"},
                              {"UserUID", "ua"},
                              {"TerminalName", "ta"},
                              {"WebProxyAppServer", ""},
                              {"LastUpdate", "2030/01/01 00:00:00"},
                              {"SessionStart", "2029/01/01 00:00:00"},
                              {"Indefinite", "No"}}));
  // The second session was created without dates and has the time of its creation, so only its
  // last field is compared; Y comes back as Yes.
  EXPECT_EQ(items[1].back(), (std::pair<std::string, std::string>{"Indefinite", "Yes"}));
}
