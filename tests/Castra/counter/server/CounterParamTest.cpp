// COUNTER permanent parameters on the real server and the local Firebird
// server: reads, writes, the counter commands and their limits, prefix
// clears and searches, and increments from many clients -- of one server,
// and of two servers sharing one database, whose module mutexes do not
// exclude each other.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "kovel/KOVELWire.h"
#include "platform/text/Cp932.h"
#include "support/CounterStoreServer.h"
#include "support/FieldWidths.h"
#include "support/RawPeer.h"

using namespace castra_test;

namespace {

using V = std::vector<std::string>;

class ParamServer : public CounterStoreServer {
 protected:
  void Set(const std::string& Key, const std::string& Value) {
    Ok("UpdatePermanentParam", {{"Key", Enc(Key)}, {"Value", Enc(Value)}});
  }
  // "Result|ErrorText|Value".
  std::string Get(const std::string& Key, const std::vector<std::string>& Attrs = {}) {
    kovel::Lines r = Call("GetPermanentParam", {{"Key", Enc(Key)}}, Attrs);
    return Outcome(r) + "|" + Dec(ReplyNode(r, "Value"));
  }
  std::string Step(const char* Command, const std::string& Key) {
    kovel::Lines r = Call(Command, {{"Key", Enc(Key)}});
    return Outcome(r) + "|" + ReplyNode(r, "Value");
  }
  V Keys(const Elements& E = {}, const std::vector<std::string>& Attrs = {}) {
    V k = Items(Ok("SearchPermanentParams", E, Attrs), "List/Records", "Key");
    std::sort(k.begin(), k.end());
    return k;
  }
};

TEST_F(ParamServer, ReadsAndWrites) {
  Set("色<&>", "赤 & <青> [x] * 50%");
  EXPECT_EQ(Get("色<&>"), "Success||赤 & <青> [x] * 50%");
  kovel::Lines utf8 = CallUtf8(Request("GetPermanentParam", {{"Key", Enc("色<&>")}}));
  EXPECT_EQ(Dec(ReplyNode(utf8, "Value")), "赤 & <青> [x] * 50%");
  Set("色<&>", "緑");  // one row per key
  EXPECT_EQ(Get("色<&>"), "Success||緑");
  kovel::Lines found = Ok("SearchPermanentParams", {{"Key", Enc("色")}});
  EXPECT_EQ(Items(found, "List/Records", "Value"), V{"緑"});

  // An empty Value deletes the key.
  Set("色<&>", "");
  EXPECT_EQ(Get("色<&>"), "Fail|record not found|");
  EXPECT_EQ(Get("色<&>", {"allow_null=yes"}), "Success||");

  // after_delete returns the value and removes the key; nothing is removed
  // when the read fails.
  Set("once", "v");
  EXPECT_EQ(Get("once", {"after_delete=yes"}), "Success||v");
  EXPECT_EQ(Get("once", {"after_delete=yes"}), "Fail|record not found|");
  EXPECT_EQ(Get("once", {"allow_null=yes", "after_delete=yes"}), "Success||");

  EXPECT_EQ(Outcome(Call("UpdatePermanentParam", {{"Value", "v"}})), "Fail|parameter error");
  EXPECT_EQ(Outcome(Call("GetPermanentParam", {})), "Fail|parameter error");
  EXPECT_EQ(Outcome(Call("SearchPermanentParams", {}, {"maxlist=lots"})), "Fail|'lots' is not a valid integer value");
  EXPECT_TRUE(Logged("IBUpdatePermanentParams:*EXCEPTION* record not found"));
  EXPECT_TRUE(Logged("UpdatePermanentParams:*EXCEPTION* parameter error"));
}

// A value reaches the database whole or not at all. A request holding what
// XML does not allow ("&#0;" would have cut the value to "ab"), or bytes
// that are no character of its encoding, is refused by the listener before
// COUNTER sees it; DEL, C1 controls and values of blanks only are stored
// and read back as they were sent, over both encodings.
TEST_F(ParamServer, ValuesAreStoredWholeOrRefused) {
  // The stored value of a key, read from the table itself ("-" for none).
  auto stored = [&](const std::string& Key) {
    std::string value = "-";
    Sql("select value_data from permanent_params where key_data = :k",
        [&](platform::fb::TFbStatement& q) { q.SetString("k", Key); },
        [&](auto& q) { value = q.AsString(0); });
    return value;
  };
  // UpdatePermanentParam of key "k" with Raw as the Value's bytes, over
  // "SMG:" in Shift_JIS or "USS:" in UTF-8: the listener's answer.
  auto sendRaw = [&](const std::string& Raw, bool Utf8) {
    pugi::xml_document doc;
    kovel::LoadLines(doc, Request("UpdatePermanentParam", {{"Key", "k"}, {"Value", "@V@"}}));
    if (Utf8) kovel::SetDocumentEncoding(doc, "utf-8");
    std::string bytes = kovel::SaveBytes(doc);
    bytes.replace(bytes.find("@V@"), 3, Raw);
    std::string reply;
    const std::string answer =
        RawMessage(server_->Host(), server_->Port(), Utf8 ? "USS:" : "SMG:",
                   Utf8 ? kovel::TransportCipher::BlowFish : kovel::TransportCipher::RC2, bytes, reply);
    return answer == "OK" ? "OK " + ReplyResult(kovel::BytesToLines(reply)) : answer;
  };
  struct Refused {
    const char* name;
    std::string raw;
    bool utf8;
  };
  const Refused refused[] = {
      {"&#0;", "ab&#0;cd", false},
      {"&#x0; in UTF-8", "ab&#x0;cd", true},
      {"&#1; and &#27;", "a&#1;b&#27;c", false},
      {"raw ESC", "a\x1b" "b", true},
      {"bytes that are no UTF-8", "ab\xFF\xFE" "cd", true},
      {"a UTF-8 sequence cut short", "ab\xE5\xAD", true},
      {"bytes that are no CP932", "ab\x81\x7F", false},
  };
  Set("k", "before");
  for (const Refused& c : refused) {
    EXPECT_EQ(sendRaw(c.raw, c.utf8), "E6") << c.name;
    EXPECT_EQ(stored("k"), "before") << c.name;
  }
  EXPECT_EQ(ExceptionLines(server_->Log(), "COUNTER"), std::vector<std::string>{});

  const std::string kept[] = {" ", "   ", "\t", " \t ", "a\x7F" "d", "  x  "};
  for (const std::string& value : kept) {
    SCOPED_TRACE("[" + value + "]");
    Set("k", value);
    EXPECT_EQ(stored("k"), value);
    EXPECT_EQ(Get("k"), "Success||" + value);
    kovel::Lines utf8 = CallUtf8(Request("GetPermanentParam", {{"Key", "k"}}));
    EXPECT_EQ(Dec(ReplyNode(utf8, "Value")), value);
    EXPECT_EQ(sendRaw("", false), "OK Success");  // an empty Value deletes the key
    EXPECT_EQ(stored("k"), "-");
    EXPECT_EQ(ReplyResult(CallUtf8(Request("UpdatePermanentParam", {{"Key", "k"}, {"Value", Enc(value)}}))),
              "Success");
    EXPECT_EQ(stored("k"), value);
  }
  // C1 controls have no Shift_JIS form; UTF-8 documents carry them.
  const std::string c1 = "a\xC2\x80\xC2\x85\xC2\x9F";
  EXPECT_EQ(ReplyResult(CallUtf8(Request("UpdatePermanentParam", {{"Key", "k"}, {"Value", c1}}))), "Success");
  EXPECT_EQ(stored("k"), c1);
  EXPECT_EQ(Dec(ReplyNode(CallUtf8(Request("GetPermanentParam", {{"Key", "k"}})), "Value")), c1);
}

TEST_F(ParamServer, IncAndDecCountInThirtyTwoBits) {
  struct Case {
    const char* command;
    const char* before;  // nullptr: no key
    const char* reply;   // Result|ErrorText|Value
    const char* after;   // stored afterwards, nullptr: no key
  };
  const Case cases[] = {
      {"IncPermanentParam", nullptr, "Success||1", "1"},
      {"IncPermanentParam", "41", "Success||42", "42"},
      {"IncPermanentParam", " 7 ", "Success||8", "8"},
      {"IncPermanentParam", "abc", "Success||1", "1"},
      {"IncPermanentParam", "2147483648", "Success||1", "1"},  // not a 32-bit integer: 0
      {"IncPermanentParam", "-5", "Success||-4", "-4"},
      {"IncPermanentParam", "2147483646", "Success||2147483647", "2147483647"},
      // At the limit the value stays and the command fails: no wrap.
      {"IncPermanentParam", "2147483647",
       "Fail|IncPermanentParam: the value is 2147483647, the largest it can hold|", "2147483647"},
      {"DecPermanentParam", "5", "Success||4", "4"},
      {"DecPermanentParam", "2", "Success||1", "1"},
      {"DecPermanentParam", "1", "Success||", nullptr},
      {"DecPermanentParam", "-3", "Success||", nullptr},
      {"DecPermanentParam", "-2147483648", "Success||", nullptr},
      {"DecPermanentParam", "text", "Success||", nullptr},
      {"DecPermanentParam", nullptr, "Success||", nullptr},
  };
  for (const Case& c : cases) {
    Set("n", "");
    if (c.before != nullptr) Set("n", c.before);
    EXPECT_EQ(Step(c.command, "n"), c.reply) << c.command << " " << (c.before ? c.before : "-");
    EXPECT_EQ(Get("n", {"allow_null=yes"}), std::string("Success||") + (c.after ? c.after : ""))
        << c.command << " " << (c.before ? c.before : "-");
    EXPECT_EQ(Keys({{"Key", "n"}}, {"exact_name_match=yes"}).size(), c.after ? 1u : 0u);
  }
}

TEST_F(ParamServer, ClearAndSearchTakeAPlainPrefixAnExactKeyOrEverything) {
  for (const char* k : {"cfg", "cfg.a", "cfg_b", "cfgXb", "cfg%c", "cfgYYc", "other"}) Set(k, "v");
  EXPECT_EQ(Keys({{"Key", "cfg_"}}), V{"cfg_b"});
  EXPECT_EQ(Keys({{"Key", Enc("cfg%")}}), V{"cfg%c"});
  EXPECT_EQ(Keys({{"Key", "cfg"}}, {"exact_name_match=yes"}), V{"cfg"});
  kovel::Lines cut = Ok("SearchPermanentParams", {{"Key", "cfg"}}, {"maxlist=2"});
  EXPECT_EQ(Items(cut).size(), 2u);
  EXPECT_EQ(ReplyNode(cut, "BreakList"), "True");
  kovel::Lines whole = Ok("SearchPermanentParams", {{"Key", "cfg."}}, {"maxlist=1"});
  EXPECT_EQ(Items(whole).size(), 1u);
  EXPECT_EQ(ReplyNode(whole, "BreakList"), "");

  Ok("ClearPermanentParams", {{"Key", "cfg_"}});
  Ok("ClearPermanentParams", {{"Key", Enc("cfg%")}});
  EXPECT_EQ(Keys(), (V{"cfg", "cfg.a", "cfgXb", "cfgYYc", "other"}));
  Ok("ClearPermanentParams", {{"Key", "cfg"}}, {"exact_name_match=yes"});
  EXPECT_EQ(Keys(), (V{"cfg.a", "cfgXb", "cfgYYc", "other"}));
  Ok("ClearPermanentParams", {{"Key", "cfg"}});
  EXPECT_EQ(Keys(), V{"other"});
  Ok("ClearPermanentParams");
  EXPECT_EQ(Keys(), V{});
}

TEST_F(ParamServer, IncrementsFromManyClientsLoseNoStep) {
  constexpr int kClients = 8, kEach = 24;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        if (ReplyResult(Call("IncPermanentParam", {{"Key", "hits"}})) != "Success") ++failures;
        // Dec on a key of its own: never below what this client added.
        const std::string own = "own" + std::to_string(c);
        if (ReplyResult(Call("IncPermanentParam", {{"Key", own}})) != "Success") ++failures;
        if (i % 2 == 1 && ReplyResult(Call("DecPermanentParam", {{"Key", own}})) != "Success") ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Get("hits"), "Success||" + std::to_string(kClients * kEach));
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(Get("own" + std::to_string(c)), "Success||" + std::to_string(kEach / 2));
}

// Two servers on one COUNTER.IB: their module mutexes are their own, so
// only the database keeps their writers apart. A writer that meets the
// other's lock fails at once; whatever was answered "Success" is stored,
// exactly once.
TEST(CounterStoresTwoServers, WritersOfTwoServersNeitherLoseNorRepeatAStep) {
  FirebirdScratch scratch;
  const std::string db = scratch.MakeCounterDb();
  const int port = ServerTcpPort();
  std::unique_ptr<CastraServer> server[2];
  for (int i = 0; i < 2; ++i) {
    CastraServer::Options o;
    o.Firebird = "localhost:3050";
    o.Settings["Class/Counter/DatabaseFile"] = db;
    o.Settings["Class/Counter/SessionPool"] = "4";
    o.BindAddress = i == 0 ? "127.0.0.1" : "127.0.0.2";
    o.Port = port;
    server[i] = std::make_unique<CastraServer>(o);
    server[i]->Start();
  }
  for (auto& s : server) ASSERT_TRUE(s->WaitModule("COUNTER", "ONLINE"));

  constexpr int kClients = 3, kEach = 60;
  std::atomic<int> incs{0}, adds{0};
  std::vector<std::thread> clients;
  for (int s = 0; s < 2; ++s) {
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, s] {
        for (int i = 0; i < kEach; ++i) {
          if (ReplyResult(server[s]->Call("COUNTER", "IncPermanentParam", {{"Key", "shared"}})) == "Success") ++incs;
          if (ReplyResult(server[s]->Call("COUNTER", "AddDBStringList", {{"Channel", "shared"}, {"String", "x"}})) ==
              "Success") {
            ++adds;
          }
        }
      });
    }
  }
  for (auto& t : clients) t.join();
  EXPECT_GT(incs.load(), 0);
  EXPECT_GT(adds.load(), 0);
  std::printf("of %d each: %d increments and %d additions answered Success\n", 2 * kClients * kEach, incs.load(),
              adds.load());
  kovel::Lines value = server[0]->Call("COUNTER", "GetPermanentParam", {{"Key", "shared"}});
  EXPECT_EQ(ReplyNode(value, "Value"), std::to_string(incs.load()));
  kovel::Lines count = server[1]->Call("COUNTER", "CountDBStringList", {{"Channel", "shared"}});
  EXPECT_EQ(ReplyNode(count, "Count"), std::to_string(adds.load()));
  kovel::Lines numbers =
      server[0]->Call("COUNTER", "GetDBStringList", {{"Channel", "shared"}}, {"long_list=yes", "maxlist=100000"});
  V got = Items(numbers, "List/Records", "ListCount"), want;
  for (int i = 1; i <= adds.load(); ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(got, want);
}

}  // namespace
