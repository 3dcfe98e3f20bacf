/*
 * Makes deliberately odd variants of a finished reply: modes 1 to 5 collect extra items in front
 * and prepend them at the end, while 6 and 7 rebuild the reply from changed copies and return
 * early.
 */
#include "Castra/csvif/CsvReplyTestMode.h"

#include <random>
#include <utility>

namespace castra::csvif {

namespace {

std::string Digits(std::size_t N) {
  std::string out(N, '0');
  // The digits start over after 9: N = 12 gives "012345678901".
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<char>('0' + i % 10);
  return out;
}

const char* kMemoWarning =
    "警告 警告 警告 テストモード実行中、この電文内容はテストです。"
    "@#13;@#10;@#38;@#60;@#62;@#91;@#93;@#37;@#42;@#09;@#13;@#10;"
    "警告 警告 警告 テストモード実行中、この電文内容はテストです。";

}  // namespace

void ApplyReplyTestMode(int Mode, TCsvItems& Reply) {
  TCsvItems front;
  switch (Mode) {
    case 1:
      front.Add("TestResult", "Fail");
      front.Add("Test_01", "");
      front.Add("Dummy00", "テストダミーデータ");
      break;
    case 2:
    case 3:
    case 4:
      front.Add("TestMessage", Digits(Mode == 2 ? 300 : Mode == 3 ? 33000 : 66000));
      break;
    case 5:
      for (const char* t : {"RESULTSTATUS", "resultstatus", "_ResultStatus_"}) front.Add(t, "Fail");
      break;
    case 6: {
      kovel::Lines data = Reply.Data();
      // The second bound covers a reply with fewer data than titles.
      for (std::size_t i = 0; i < Reply.Titles().size() && i < data.size(); ++i) {
        if (Reply.Titles()[i] == "RequestMemo") data[i] = kMemoWarning + data[i];
      }
      Reply = TCsvItems(Reply.Titles(), std::move(data));
      return;
    }
    case 7: {
      kovel::Lines titles = Reply.Titles(), data = Reply.Data();
      // For an empty reply titles.size() - 1 would wrap around, and lists of unequal length cannot
      // share one index.
      if (titles.empty() || data.size() != titles.size()) return;
      // One generator for each thread, seeded once, so connection threads running at the same time
      // share no state.
      static thread_local std::mt19937 random{std::random_device{}()};
      std::uniform_int_distribution<std::size_t> position(0, titles.size() - 1);
      for (int i = 0; i < 101; ++i) {
        const std::size_t a = position(random), b = position(random);
        if (a == b) continue;
        std::swap(titles[a], titles[b]);
        std::swap(data[a], data[b]);
      }
      Reply = TCsvItems(std::move(titles), std::move(data));
      return;
    }
    default:
      return;
  }
  Reply.Prepend(front);
}

}  // namespace castra::csvif
