/*
 * Keeps sessions in a vector ordered by age, oldest first. Update, Find and Delete locate a sender
 * by one shared linear search that ignores ASCII letter case, so a sender has at most one entry.
 * Update erases before it appends, which keeps both the order and the size limit.
 */
#include "Castra/mail/MailGatewayPool.h"

#include <algorithm>

namespace castra::mail {

bool SameTextNoCase(const std::string& A, const std::string& B) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

namespace {

template <class V>
auto FindFrom(V& Entries, const std::string& From) {
  return std::find_if(Entries.begin(), Entries.end(),
                      [&](const auto& e) { return SameTextNoCase(e.From, From); });
}

}  // namespace

TMailPooledSessions::TUpdate TMailPooledSessions::Update(const std::string& From,
                                                         const std::string& SessionToken,
                                                         const std::string& LastUpdate) {
  TUpdate r;
  auto it = FindFrom(FEntries, From);
  if (it != FEntries.end()) {
    FEntries.erase(it);
    r.Replaced = true;
  } else if (FEntries.size() >= MaxEntries) {
    // Only a new sender evicts: at 10000 entries the front one goes and the append below restores
    // 10000.
    r.DroppedFrom = FEntries.front().From;
    FEntries.erase(FEntries.begin());
  }
  FEntries.push_back({From, SessionToken, LastUpdate});
  return r;
}

// The pointer leads into the vector, so it must be used before the next Update, Delete or Clear,
// under the same lock.
const TMailPooledSessions::TEntry* TMailPooledSessions::Find(const std::string& From) const {
  auto it = FindFrom(FEntries, From);
  return it == FEntries.end() ? nullptr : &*it;
}

bool TMailPooledSessions::Delete(const std::string& From) {
  auto it = FindFrom(FEntries, From);
  if (it == FEntries.end()) return false;
  FEntries.erase(it);
  return true;
}

}  // namespace castra::mail
