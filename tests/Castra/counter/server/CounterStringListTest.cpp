// COUNTER database string lists on the real server and the local Firebird
// server: queue and stack use, appends, removals, the prefix clear, cut
// lists, and numbering under concurrent writers.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/CounterStoreServer.h"

using namespace castra_test;

namespace {

using V = std::vector<std::string>;

class StringListServer : public CounterStoreServer {
 protected:
  void Add(const std::string& Channel, const std::string& Text, const std::vector<std::string>& Attrs = {}) {
    Ok("AddDBStringList", {{"Channel", Enc(Channel)}, {"String", Enc(Text)}}, Attrs);
  }
  V Get(const std::string& Channel, const std::vector<std::string>& Attrs = {}) {
    return Items(Ok("GetDBStringList", {{"Channel", Enc(Channel)}}, Attrs));
  }
  std::string Take(const char* Command, const std::string& Channel, const std::vector<std::string>& Attrs = {}) {
    return Dec(ReplyNode(Ok(Command, {{"Channel", Enc(Channel)}}, Attrs), "String"));
  }
  std::string Count(const std::string& Channel) {
    return ReplyNode(Ok("CountDBStringList", {{"Channel", Enc(Channel)}}), "Count");
  }
  // An Append request with the given children under List/Records.
  kovel::Lines Append(const std::string& Channel, const V& Texts, const std::vector<std::string>& Attrs = {}) {
    kovel::Lines req = Request("AppendDBStringList", {{"Channel", Enc(Channel)}}, Attrs);
    kovel::Lines block = {"  <List>", "    <Records>"};
    for (const auto& t : Texts) block.push_back("      <Item>" + kovel::XmlEscape(Enc(t)) + "</Item>");
    block.insert(block.end(), {"    </Records>", "  </List>"});
    kovel::AppendXMLList(block, req);
    return server_->Call(req);
  }
  // list_count of every entry of Channel, in order.
  V Numbers(const std::string& Channel) {
    return Items(Ok("GetDBStringList", {{"Channel", Enc(Channel)}}, {"long_list=yes", "maxlist=100000"}),
                 "List/Records", "ListCount");
  }
};

TEST_F(StringListServer, ShiftTakesTheHeadPopTheTailAndPeekLeavesThem) {
  for (const char* s : {"a", "b", "c"}) Add("q", s);
  EXPECT_EQ(Take("ShiftDBStringList", "q", {"peek_only=yes"}), "a");
  EXPECT_EQ(Take("PopDBStringList", "q", {"peek_only=yes"}), "c");
  EXPECT_EQ(Count("q"), "3");
  EXPECT_EQ(Take("ShiftDBStringList", "q"), "a");
  EXPECT_EQ(Take("PopDBStringList", "q"), "c");
  EXPECT_EQ(Count("q"), "1");
  EXPECT_EQ(Get("q"), V{"b"});
  EXPECT_EQ(Take("PopDBStringList", "q"), "b");
  // Empty channel: success with an empty String.
  kovel::Lines r = Ok("ShiftDBStringList", {{"Channel", "q"}});
  EXPECT_EQ(ReplyNode(r, "String"), "");
  EXPECT_NE(ReplyNode(r, "UsedDB"), "");
  EXPECT_EQ(Count("q"), "0");
  // A number freed at the tail is given again; gaps inside stay.
  for (const char* s : {"1", "2", "3"}) Add("n", s);
  EXPECT_EQ(Take("PopDBStringList", "n"), "3");
  Add("n", "4");
  Ok("RemoveDBStringList", {{"Channel", "n"}, {"String", "2"}});
  EXPECT_EQ(Numbers("n"), (V{"1", "3"}));
}

TEST_F(StringListServer, AddUniqueAppendRemoveAndTheLongForm) {
  Add("c", "x");
  Add("c", "x", {"unique_only=yes"});  // there already: stores nothing, succeeds
  Add("c", "y", {"unique_only=yes"});
  Add("c", "x");
  EXPECT_EQ(Get("c"), (V{"x", "y", "x"}));
  Ok("RemoveDBStringList", {{"Channel", "c"}, {"String", "x"}});  // every equal entry
  EXPECT_EQ(Get("c"), V{"y"});

  // Children with empty text are skipped without using a number.
  EXPECT_EQ(ReplyResult(Append("c", {"p", "", "q"})), "Success");
  EXPECT_EQ(Numbers("c"), (V{"2", "3", "4"}));
  EXPECT_EQ(ReplyResult(Append("c", {"r", "s"}, {"before_delete=yes"})), "Success");
  kovel::Lines r = Ok("GetDBStringList", {{"Channel", "c"}}, {"long_list=yes"});
  EXPECT_EQ(Items(r, "List/Records", "String"), (V{"r", "s"}));
  EXPECT_EQ(Items(r, "List/Records", "ListCount"), (V{"1", "2"}));
  EXPECT_EQ(Items(r, "List/Records", "Channel"), (V{"c", "c"}));
}

TEST_F(StringListServer, TextsTravelEscapedAndAreStoredPlain) {
  const std::string channel = "チャンネル<&>";
  const std::string text = "a < b && c > d [1] * 50% 表～";
  Add(channel, text);
  EXPECT_EQ(ReplyResult(CallUtf8(Request("AddDBStringList", {{"Channel", Enc(channel)}, {"String", Enc(text)}}))),
            "Success");
  std::vector<std::string> stored;
  Sql("select string_data from string_list", [](auto&) {}, [&](auto& q) { stored.push_back(q.AsString(0)); });
  EXPECT_EQ(stored, (V{text, text}));
  EXPECT_EQ(Get(channel), (V{text, text}));
  kovel::Lines utf8 = CallUtf8(Request("PopDBStringList", {{"Channel", Enc(channel)}}));
  EXPECT_EQ(Dec(ReplyNode(utf8, "String")), text);
  EXPECT_EQ(Items(Ok("ListChannelsDBStringList", {{"Channel", Enc("チャン")}})), V{channel});
}

TEST_F(StringListServer, ClearTakesEveryChannelBeginningWithTheNameAsAPlainPrefix) {
  for (const char* c : {"job", "jobs", "job_1", "jobX1", "job%2", "jobYY2", "task"}) Add(c, "e");
  auto channels = [&](const std::vector<std::string>& attrs = {}, const std::string& prefix = "") {
    V v = Items(Ok("ListChannelsDBStringList", {{"Channel", Enc(prefix)}}, attrs));
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(channels({}, "job_"), V{"job_1"});
  kovel::Lines cut = Ok("ListChannelsDBStringList", {{"Channel", "job"}}, {"maxlist=2"});
  EXPECT_EQ(Items(cut).size(), 2u);
  EXPECT_EQ(ReplyNode(cut, "BreakList"), "True");

  Ok("ClearDBStringList", {{"Channel", "job_"}});
  Ok("ClearDBStringList", {{"Channel", Enc("job%")}});
  EXPECT_EQ(channels(), (V{"job", "jobX1", "jobYY2", "jobs", "task"}));
  Ok("ClearDBStringList", {{"Channel", "job"}});  // the name and every longer one
  EXPECT_EQ(channels(), V{"task"});
}

TEST_F(StringListServer, GetCutAtMaxlistDeletesOnlyWhatItReturned) {
  for (const char* s : {"a", "b", "c"}) Add("g", s);
  kovel::Lines r = Ok("GetDBStringList", {{"Channel", "g"}}, {"maxlist=2", "after_delete=yes"});
  EXPECT_EQ(Items(r), (V{"a", "b"}));
  EXPECT_EQ(ReplyNode(r, "BreakList"), "True");
  // The entry the reply did not carry is still there for the next Get.
  r = Ok("GetDBStringList", {{"Channel", "g"}}, {"maxlist=2", "after_delete=yes"});
  EXPECT_EQ(Items(r), V{"c"});
  EXPECT_EQ(ReplyNode(r, "BreakList"), "");
  EXPECT_EQ(Count("g"), "0");
  // Another channel is never touched.
  Add("g2", "z");
  Ok("GetDBStringList", {{"Channel", "g"}}, {"after_delete=yes"});
  EXPECT_EQ(Count("g2"), "1");
}

TEST_F(StringListServer, RequiredTextsAndBadMaxlistFailWithoutChange) {
  Add("k", "kept");
  const std::vector<Expected> cases = {
      {"AddDBStringList", {{"String", "s"}}, {}, "Fail|parameter error"},
      {"AddDBStringList", {{"Channel", "k"}}, {}, "Fail|parameter error"},
      {"RemoveDBStringList", {{"Channel", "k"}}, {}, "Fail|parameter error"},
      {"ClearDBStringList", {}, {}, "Fail|parameter error"},
      {"AppendDBStringList", {}, {}, "Fail|parameter error"},
      {"GetDBStringList", {}, {}, "Fail|parameter error"},
      {"CountDBStringList", {}, {}, "Fail|parameter error"},
      {"ShiftDBStringList", {}, {}, "Fail|parameter error"},
      {"PopDBStringList", {}, {}, "Fail|parameter error"},
      {"GetDBStringList", {{"Channel", "k"}}, {"maxlist=many", "after_delete=yes"},
       "Fail|'many' is not a valid integer value"},
      {"ListChannelsDBStringList", {}, {"maxlist=-"}, "Fail|'-' is not a valid integer value"},
  };
  ExpectOutcomes(cases);
  EXPECT_EQ(Get("k"), V{"kept"});
  EXPECT_TRUE(Logged("UpdateDBString:*EXCEPTION* parameter error"));
  EXPECT_TRUE(Logged("IBSearchDBString: transaction rollback completed."));
}

TEST_F(StringListServer, ConcurrentWritersNeitherLoseNorRepeatAnEntry) {
  // Eight clients add to one channel and shift from another at once: every
  // addition gets a number of its own, and every entry is shifted by
  // exactly one client. On a loaded machine a request may wait out the
  // module mutex and be refused; a refused request changes nothing, and
  // the counts follow the requests that succeeded.
  constexpr int kClients = 8, kEach = 25;
  for (int i = 0; i < kClients * kEach; ++i) Add("src", std::to_string(i));
  std::mutex resultsMutex;
  std::string otherFailures;
  int added = 0;
  V taken;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        kovel::Lines a = Call("AddDBStringList", {{"Channel", "dst"}, {"String", std::to_string(c * kEach + i)}});
        kovel::Lines s = Call("ShiftDBStringList", {{"Channel", "src"}});
        std::lock_guard<std::mutex> lk(resultsMutex);
        if (ReplyResult(a) == "Success") ++added;
        if (ReplyResult(s) == "Success") taken.push_back(ReplyNode(s, "String"));
        for (const kovel::Lines* r : {&a, &s}) {
          if (ReplyResult(*r) != "Success" && Outcome(*r) != "Fail|WaitForSingleObject() timeout") {
            otherFailures += Outcome(*r) + "\n";
          }
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(otherFailures, "");
  EXPECT_EQ(Count("dst"), std::to_string(added));
  V numbers = Numbers("dst"), all;
  for (int i = 1; i <= added; ++i) all.push_back(std::to_string(i));
  EXPECT_EQ(numbers, all);
  EXPECT_EQ(Count("src"), std::to_string(kClients * kEach - static_cast<int>(taken.size())));
  // Each entry shifted once at most, and only entries that were there.
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end());
  for (const auto& t : taken) {
    const int n = std::atoi(t.c_str());
    EXPECT_TRUE(std::to_string(n) == t && n >= 0 && n < kClients * kEach) << t;
  }
}

}  // namespace
