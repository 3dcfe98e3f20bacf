// COUNTER's additions of samples and series strings from many clients at
// once, on the real server and the local Firebird server: every addition
// answered "Success" is stored exactly once, and a deletion that empties
// the table while additions are in flight neither fails nor makes one
// fail (a read-committed writer refuses to read past a row another
// transaction has not committed yet, so the deletion waits for them).
#include <atomic>
#include <mutex>
#include <thread>

#include "support/CounterStoreServer.h"

using namespace castra_test;

namespace {

struct TAdditionCase {
  const char* Add;
  const char* Delete;
  const char* Table;
};

void PrintTo(const TAdditionCase& Case, std::ostream* Out) { *Out << Case.Table; }

class CounterAdditions : public CounterStoreServer, public ::testing::WithParamInterface<TAdditionCase> {
 protected:
  static constexpr int kClients = 8, kEach = 30;
  // A session for every client and the deleter: none waits for a session
  // (a second at most, which a loaded database server's commits can take
  // up), only at the table's gate, which is what is tried here.
  CounterAdditions() { Sessions = kClients + 1; }

  long long Rows(const std::string& Where) {
    long long n = -1;
    Sql(std::string("select count(*) from ") + GetParam().Table + Where, [](auto&) {},
        [&](auto& q) { n = q.AsInt64(0); });
    return n;
  }
  // Clients adds Each rows each under keys "k<client>"; returns the
  // additions answered "Success" per client, and every other answer in
  // Failures.
  std::vector<int> AddFromClients(int Clients, int Each, std::string& Failures) {
    std::vector<int> stored(static_cast<size_t>(Clients), 0);
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < Each; ++i) {
          kovel::Lines r = Call(GetParam().Add, {{"Key", "k" + std::to_string(c)}, {"Value", std::to_string(i)}});
          std::lock_guard<std::mutex> lk(lock);
          if (ReplyResult(r) == "Success") {
            ++stored[static_cast<size_t>(c)];
          } else {
            Failures += Outcome(r) + "\n";
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    return stored;
  }
};

TEST_P(CounterAdditions, EveryAdditionIsStoredOnceAndDeletionsAmongThemNeverFail) {
  std::string failures;
  std::vector<int> stored = AddFromClients(kClients, kEach, failures);
  EXPECT_EQ(failures, "");
  for (int c = 0; c < kClients; ++c) {
    EXPECT_EQ(Rows(" where key_data = 'k" + std::to_string(c) + "'"), stored[static_cast<size_t>(c)]) << c;
  }

  // The same again while another client empties the table over and over.
  std::atomic<bool> adding{true};
  std::string deleteFailures;
  int deletions = 0;
  std::thread deleter([&] {
    while (adding) {
      kovel::Lines r = Call(GetParam().Delete);
      if (ReplyResult(r) == "Success") {
        ++deletions;
      } else {
        deleteFailures += Outcome(r) + "\n";
      }
    }
  });
  AddFromClients(kClients, kEach, failures);
  adding = false;
  deleter.join();
  EXPECT_EQ(failures, "");
  EXPECT_EQ(deleteFailures, "");
  EXPECT_GT(deletions, 0);
  Ok(GetParam().Delete);
  EXPECT_EQ(Rows(""), 0);
}

INSTANTIATE_TEST_SUITE_P(Tables, CounterAdditions,
                         ::testing::Values(TAdditionCase{"AddStatData", "DeleteStatData", "stat_data"},
                                           TAdditionCase{"AddSeriesString", "DeleteSeriesString", "series_string"}),
                         [](const ::testing::TestParamInfo<TAdditionCase>& info) { return info.param.Table; });

}  // namespace
