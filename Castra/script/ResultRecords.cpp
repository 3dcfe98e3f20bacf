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
std::string KeyPrefix(const std::string& TaskID) { return "$RKey$" + TaskID + "_"; }
std::string ValuePrefix(const std::string& TaskID) { return "$RVal$" + TaskID + "_"; }

}  // namespace

TResultRecords::TResultRecords(TModuleHost* Host) : FHost(Host) {}

std::shared_ptr<TGlobalParams> TResultRecords::Session() const { return OnlineGlobalParams(FHost); }

void TResultRecords::Add(const std::string& TaskID, const std::string& Key, const std::string& Value) {
  std::shared_ptr<TGlobalParams> session = Session();
  if (session == nullptr) throw std::runtime_error("SESSION service is not online");
  std::string n = session->Inc(CountKey(TaskID));
  session->Set(KeyPrefix(TaskID) + n, kovel::XmtReplaceXMLText(Key, true));
  session->Set(ValuePrefix(TaskID) + n, kovel::XmtReplaceXMLText(Value, true));
}

std::vector<std::pair<std::string, std::string>> TResultRecords::Take(const std::string& TaskID) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::shared_ptr<TGlobalParams> session = Session();
  if (session == nullptr) return pairs;
  std::string count = session->Get(CountKey(TaskID), false);
  if (count.empty()) return pairs;
  long n;
  try {
    n = static_cast<long>(TRequestView::ParseInt(count, 0, kMaxRecords, "result record count"));
  } catch (...) {
    Drop(TaskID);
    throw;
  }
  for (long i = 1; i <= n; ++i) {
    std::string key = session->Get(KeyPrefix(TaskID) + std::to_string(i), true);
    std::string value = session->Get(ValuePrefix(TaskID) + std::to_string(i), true);
    pairs.emplace_back(std::move(key), std::move(value));
  }
  Drop(TaskID);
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
    session->Clear(CountKey(TaskID), true);
    session->Clear(KeyPrefix(TaskID), false);
    session->Clear(ValuePrefix(TaskID), false);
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
