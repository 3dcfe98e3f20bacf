// The result records of script runs, kept as SESSION global parameters:
//   "$R$" + task id                the number n of pairs
//   "$RKey$" + task id + "_" + i   the i-th key   (protocol escaping)
//   "$RVal$" + task id + "_" + i   the i-th value (protocol escaping)
// A script adds pairs with script_result; the run that collects them (an
// ExecuteScript with result_records="yes") reads and deletes them, and
// every other run deletes its own when it ends, failed and forked runs
// included, so that none stays behind.
//
// The records live in SESSION, reached through its direct entry points
// while it is online. Without SESSION no script can have recorded a pair,
// so there is nothing to collect.
#pragma once

#include <memory>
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

  // The most pairs one run may hand back.
  static constexpr long kMaxRecords = 100000;

 private:
  std::shared_ptr<TGlobalParams> Session() const;
  TModuleHost* FHost;
};

}  // namespace castra
