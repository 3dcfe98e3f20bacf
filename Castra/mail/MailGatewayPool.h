// The pooled sessions of the mail command gateway: for each sender address
// the session token its last "$SESSION$" mail left, for the scripts that
// act for that sender later. Entries are kept in the order stored; storing
// again for a sender (its address compared without letter case) replaces
// its entry and moves it to the end. Entries do not expire here -- the
// token itself expires in SESSION.
//
// The pool is filled by mails from anyone, so it holds at most MaxEntries:
// storing one more drops the oldest entry (the caller logs it).
//
// Not thread-safe: the MAIL module uses it under its pooled-session lock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace castra::mail {

class TMailPooledSessions {
 public:
  static constexpr std::size_t MaxEntries = 10000;

  struct TEntry {
    std::string From;
    std::string SessionToken;
    std::string LastUpdate;  // "yyyy/mm/dd hh:nn:ss"
  };

  struct TUpdate {
    bool Replaced = false;   // an entry of that sender was there before
    std::string DroppedFrom; // the sender whose entry made room, or ""
  };
  TUpdate Update(const std::string& From, const std::string& SessionToken,
                 const std::string& LastUpdate);
  // The entry of From, or nullptr.
  const TEntry* Find(const std::string& From) const;
  // False when From has no entry.
  bool Delete(const std::string& From);
  void Clear() { FEntries.clear(); }
  const std::vector<TEntry>& Entries() const { return FEntries; }

 private:
  std::vector<TEntry> FEntries;
};

// Whether two texts are equal but for the letter case of ASCII letters.
bool SameTextNoCase(const std::string& A, const std::string& B);

}  // namespace castra::mail
