/*
 * Keeps the result pairs of a script run as numbered entries in the SESSION parameter store,
 * beside a count that gives each new pair its index and tells the reader how far to go. Adding,
 * taking and dropping each do their store work within one Batch. Apart from that, a queue under
 * its own mutex notes when runs ended and hands out the task ids whose lifetime has passed; it
 * never touches the store, so deleting those records is left to its caller.
 */
#include "Castra/script/ResultRecords.h"

#include <stdexcept>

#include "Castra/core/ModuleHost.h"
#include "Castra/core/RequestView.h"
#include "Castra/script/SessionDirect.h"
#include "Castra/core/GlobalParams.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

std::string CountKey(const std::string& TaskID) { return "$R$" + TaskID; }
// The closing underscore keeps task ids apart: "$RKey$1_" is no prefix of "$RKey$12_3", so a
// prefix match for task 1 cannot hit task 12.
std::string KeyPrefix(const std::string& TaskID) { return "$RKey$" + TaskID + "_"; }
std::string ValuePrefix(const std::string& TaskID) { return "$RVal$" + TaskID + "_"; }

}  // namespace

TResultRecords::TResultRecords(TModuleHost* Host) : FHost(Host) {}

std::shared_ptr<TGlobalParams> TResultRecords::Session() const { return OnlineGlobalParams(FHost); }

void TResultRecords::Add(const std::string& TaskID, const std::string& Key, const std::string& Value) {
  std::shared_ptr<TGlobalParams> session = Session();
  if (session == nullptr) throw std::runtime_error("SESSION service is not online");
  const std::string key = kovel::XmtReplaceXMLText(Key, true);
  const std::string value = kovel::XmtReplaceXMLText(Value, true);
  // The count and its pair in one step: a reader never sees a count
  // whose pair is not there yet.
  session->Batch([&](TGlobalParamsSteps& store) {
    // The raised count is the new pair's index: the second pair of task T7 goes to "$RKey$T7_2"
    // and "$RVal$T7_2".
    std::string n = store.Inc(CountKey(TaskID));
    store.Set(KeyPrefix(TaskID) + n, key);
    store.Set(ValuePrefix(TaskID) + n, value);
  });
}

namespace {

// Takes the batch's own store, so it runs as part of the caller's step and no count is left
// without its pairs.
void DropLocked(TGlobalParamsSteps& store, const std::string& TaskID) {
  store.Clear(CountKey(TaskID), true);
  store.Clear(KeyPrefix(TaskID), false);
  store.Clear(ValuePrefix(TaskID), false);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> TResultRecords::Take(const std::string& TaskID) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::shared_ptr<TGlobalParams> session = Session();
  if (session == nullptr) return pairs;
  // Read and deleted in one step of the store.
  session->Batch([&](TGlobalParamsSteps& store) {
    std::string count = store.Get(CountKey(TaskID), false);
    if (count.empty()) return;
    long n;
    try {
      n = static_cast<long>(TRequestView::ParseInt(count, 0, kMaxRecords, "result record count"));
    } catch (...) {
      // A count that cannot be used still costs the task its records, so the same error does not
      // come back on the next Take.
      DropLocked(store, TaskID);
      throw;
    }
    pairs.reserve(static_cast<std::size_t>(n));
    for (long i = 1; i <= n; ++i) {
      std::string key = store.Get(KeyPrefix(TaskID) + std::to_string(i), true);
      std::string value = store.Get(ValuePrefix(TaskID) + std::to_string(i), true);
      pairs.emplace_back(std::move(key), std::move(value));
    }
    DropLocked(store, TaskID);
  });
  return pairs;
}

bool TResultRecords::Any(const std::string& TaskID) noexcept {
  try {
    std::shared_ptr<TGlobalParams> session = Session();
    return session != nullptr && !session->Get(CountKey(TaskID), false).empty();
  } catch (...) {
    return false;
  }
}

void TResultRecords::Drop(const std::string& TaskID) noexcept {
  try {
    std::shared_ptr<TGlobalParams> session = Session();
    if (session == nullptr) return;
    session->Batch([&](TGlobalParamsSteps& store) { DropLocked(store, TaskID); });
  } catch (...) {
    // SESSION went offline meanwhile: its store went with it.
  }
}

void TForkResults::SetLifetime(std::chrono::seconds Lifetime) {
  std::lock_guard<std::mutex> lk(FMutex);
  FLifetime = Lifetime;
}

std::chrono::seconds TForkResults::Lifetime() const {
  std::lock_guard<std::mutex> lk(FMutex);
  return FLifetime;
}

void TForkResults::Ended(const std::string& TaskID, TClock::time_point Now) {
  std::lock_guard<std::mutex> lk(FMutex);
  if (FLifetime.count() <= 0) return;
  FEnded.emplace_back(Now, TaskID);
}

std::vector<std::string> TForkResults::Expired(TClock::time_point Now) {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lk(FMutex);
  if (FLifetime.count() <= 0) return out;
  // Runs are added as they end, so the oldest stand first.
  while (!FEnded.empty() && Now - FEnded.front().first >= FLifetime) {
    out.push_back(std::move(FEnded.front().second));
    FEnded.pop_front();
  }
  return out;
}

}  // namespace castra
