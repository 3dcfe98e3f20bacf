// The result records of script runs, kept as SESSION global parameters:
//   "$R$" + task id                the number n of pairs
//   "$RKey$" + task id + "_" + i   the i-th key   (protocol escaping)
//   "$RVal$" + task id + "_" + i   the i-th value (protocol escaping)
// A script adds pairs with script_result; the run that collects them (an
// ExecuteScript with result_records="yes") reads and deletes them, and
// every other synchronous run deletes its own when it ends, failed ones
// included (nobody learns a failed run's task id). A forked run's records
// stay for the caller that holds its task id, until someone deletes them
// or, with a lifetime set, until TForkResults finds them expired.
//
// The records live in SESSION, reached through its direct entry points
// while it is online. Without SESSION no script can have recorded a pair,
// so there is nothing to collect.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace castra {

class TModuleHost;
class TGlobalParams;

class TResultRecords {
 public:
  explicit TResultRecords(TModuleHost* Host);

  // Appends one pair (texts as the script gave them). Raises when SESSION
  // is not online ("SESSION service is not online") or its lock fails.
  void Add(const std::string& TaskID, const std::string& Key, const std::string& Value);

  // The pairs of TaskID as stored (escaped), in order, deleting them.
  // Raises the conversion error of a count that is no whole number.
  std::vector<std::pair<std::string, std::string>> Take(const std::string& TaskID);
  // Deletes the records of TaskID without reading them; never raises.
  void Drop(const std::string& TaskID) noexcept;
  // Whether TaskID has a count record; false without SESSION. Never raises.
  bool Any(const std::string& TaskID) noexcept;

  // The most pairs one run may hand back.
  static constexpr long kMaxRecords = 100000;

 private:
  std::shared_ptr<TGlobalParams> Session() const;
  TModuleHost* FHost;
};

// The forked runs whose result records are kept, in the order their runs
// ended, so that records nobody collects do not stay for ever. A lifetime
// of zero keeps them until someone deletes them (nothing is tracked).
class TForkResults {
 public:
  using TClock = std::chrono::steady_clock;

  void SetLifetime(std::chrono::seconds Lifetime);
  std::chrono::seconds Lifetime() const;
  // The run of TaskID ended at Now with records left.
  void Ended(const std::string& TaskID, TClock::time_point Now = TClock::now());
  // The task ids whose runs ended at least the lifetime before Now, taken
  // out of the list.
  std::vector<std::string> Expired(TClock::time_point Now = TClock::now());

 private:
  mutable std::mutex FMutex;
  std::chrono::seconds FLifetime{0};
  std::deque<std::pair<TClock::time_point, std::string>> FEnded;
};

}  // namespace castra
