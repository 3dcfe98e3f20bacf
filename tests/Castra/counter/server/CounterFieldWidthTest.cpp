// COUNTER on the real server: a name or text longer than the COUNTER.IB
// column it goes into (or is compared with) is refused by its element's
// name and limit before the database sees it, logged as a refusal and
// never as an exception; at the limit, counted in characters (kanji
// included), it is stored and read back whole.
#include <string>

#include "support/CounterStoreServer.h"
#include "support/FieldWidths.h"

using namespace castra_test;

namespace {

const std::string kKanji = "字";

class CounterFieldWidths : public CounterStoreServer {
 protected:
  // A request with a List/Records block of the given item lines.
  kovel::Lines WithList(const std::string& Command, const Elements& E, const kovel::Lines& Items) {
    kovel::Lines req = Request(Command, E);
    kovel::Lines block = {"  <List>", "    <Records>"};
    block.insert(block.end(), Items.begin(), Items.end());
    block.insert(block.end(), {"    </Records>", "  </List>"});
    kovel::AppendXMLList(block, req);
    return req;
  }
};

TEST_F(CounterFieldWidths, OverlongNamesAndTextsAreRefusedByName) {
  const std::string key256 = Repeated(256, kKanji), text8001 = Repeated(8001, "v");
  const std::string keyTooLong = "is too long (at most 255 characters)";
  const std::string textTooLong = "is too long (at most 8000 characters)";
  struct Case {
    kovel::Lines request;
    std::string text;  // the refusal
    std::string op;    // the handler it is logged under
  };
  const Case cases[] = {
      {Request("AddSeriesString", {{"Key", key256}, {"Value", "v"}}), "Key " + keyTooLong, "UpdateSeriesString"},
      {Request("AddSeriesString", {{"Key", "k"}, {"Value", text8001}}), "Value " + textTooLong, "UpdateSeriesString"},
      {Request("DeleteSeriesString", {{"Key", key256}}), "Key " + keyTooLong, "UpdateSeriesString"},
      {Request("SearchSeriesString", {{"Key", key256}}, {"exact_name_match=yes"}), "Key " + keyTooLong,
       "SearchSeriesString"},
      {Request("CountSeriesString", {{"Key", key256}}), "Key " + keyTooLong, "SearchSeriesString"},
      {Request("AddDBStringList", {{"Channel", key256}, {"String", "s"}}), "Channel " + keyTooLong, "UpdateDBString"},
      {Request("AddDBStringList", {{"Channel", "c"}, {"String", text8001}}), "String " + textTooLong,
       "UpdateDBString"},
      {Request("RemoveDBStringList", {{"Channel", "c"}, {"String", text8001}}), "String " + textTooLong,
       "UpdateDBString"},
      // Nothing of the list is appended when one item cannot be.
      {WithList("AppendDBStringList", {{"Channel", "c"}}, {"<Item>first</Item>", "<Item>" + text8001 + "</Item>"}),
       "Item " + textTooLong, "UpdateDBString"},
      {Request("GetDBStringList", {{"Channel", key256}}), "Channel " + keyTooLong, "SearchDBStringList"},
      {Request("AddStatData", {{"Key", key256}, {"Value", "1"}}), "Key " + keyTooLong, "UpdateStatData"},
      {Request("SummaryStatDataEx",
               {{"Key", key256}, {"DateTimeFrom", "2024/01/01"}, {"Interval", "60"}, {"Count", "1"}}),
       "Key " + keyTooLong, "SearchStatData"},
      {Request("UpdatePermanentParam", {{"Key", key256}, {"Value", "v"}}), "Key " + keyTooLong,
       "UpdatePermanentParams"},
      {Request("UpdatePermanentParam", {{"Key", "p"}, {"Value", text8001}}), "Value " + textTooLong,
       "UpdatePermanentParams"},
      {Request("IncPermanentParam", {{"Key", key256}}), "Key " + keyTooLong, "UpdatePermanentParams"},
      {Request("SearchPermanentParams", {{"Key", key256}}), "Key " + keyTooLong, "SearchPermanentParams"},
      {Request("GetCounterValue", {{"Key1", "a"}, {"Key2", key256}}), "Key2 " + keyTooLong, "UpdateUserCounter"},
      {WithList("LoadRecords", {{"Counter1", "1"}, {"Counter2", "2"}},
                {"<Item><Key1>a</Key1><Key2>b</Key2><Key3>" + key256 + "</Key3><Counter>1</Counter></Item>"}),
       "Key3 " + keyTooLong, "LoadCounters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(server_->Call(c.request)), "Fail|" + c.text) << c.op << ": " << c.text;
    EXPECT_TRUE(server_->Log().WaitForLine("COUNTER", c.op + ":*WARNING* refused: " + c.text))
        << c.op << ": " << c.text;
  }
  EXPECT_EQ(ExceptionLines(server_->Log(), "COUNTER"), std::vector<std::string>{});
  // Nothing was written, and the counters were not reloaded.
  EXPECT_EQ(ReplyNode(Ok("CountDBStringList", {{"Channel", "c"}}), "Count"), "0");
  EXPECT_EQ(ReplyNode(Ok("CountSeriesString", {{"Key", "k"}}), "Count"), "0");
  EXPECT_EQ(ReplyNode(Ok("GetCounter"), "Counter"), "0");
}

TEST_F(CounterFieldWidths, NamesAndTextsAtTheLimitInKanjiAreStoredWhole) {
  const std::string key = Repeated(255, kKanji), text = Repeated(8000, kKanji);
  Ok("AddSeriesString", {{"Key", key}, {"Value", text}});
  EXPECT_EQ(Items(Ok("SearchSeriesString", {{"Key", key}}, {"exact_name_match=yes"}), "List/Records", "Value"),
            std::vector<std::string>{text});
  // A name as long as the column is a prefix as well.
  EXPECT_EQ(Items(Ok("ListKeysSeriesString", {{"Key", key}})), std::vector<std::string>{key});
  Ok("AddDBStringList", {{"Channel", key}, {"String", text}});
  Ok("AddDBStringList", {{"Channel", key}, {"String", text}}, {"unique_only=yes"});
  EXPECT_EQ(Items(Ok("GetDBStringList", {{"Channel", key}})), std::vector<std::string>{text});
  Ok("UpdatePermanentParam", {{"Key", key}, {"Value", text}});
  EXPECT_EQ(ReplyNode(Ok("GetPermanentParam", {{"Key", key}}), "Value"), text);
  EXPECT_EQ(ReplyNode(Ok("GetCounterValue", {{"Key1", key}, {"Key2", key}, {"Key3", key}}), "Counter"), "00001");
}

}  // namespace
