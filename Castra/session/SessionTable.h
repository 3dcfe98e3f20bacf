// The session table: one record per session token, in creation order.
// Tokens are looked up without regard to letter case, so two tokens that
// differ only in case cannot both be present.
//
// No lock inside: the SESSION module serialises every call.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Castra/session/UserSessionInfo.h"
#include "kovel/Lines.h"

namespace castra {

class TSessionTable {
 public:
  size_t Count() const { return FSessions.size(); }

  // The record of Token, nullptr when absent. StoredToken gives the
  // token's spelling as stored.
  TUserSessionInfo* Find(std::string_view Token);
  const std::string* StoredToken(std::string_view Token) const;

  // Appends a session; false (and nothing added) when the token is present.
  bool Add(std::string_view Token, TUserSessionInfo Info);
  // Removes a session; false when absent.
  bool Remove(std::string_view Token);
  void Clear();

  // Calls Visit for every session in table order.
  void ForEach(const std::function<void(const std::string& Token, const TUserSessionInfo&)>& Visit) const;

  // The tokens of sessions, in table order, that are not indefinite and
  // whose last update lies more than TimeoutSeconds whole seconds from Now,
  // in either direction.
  kovel::Lines Expired(TSessionTime Now, long long TimeoutSeconds) const;

 private:
  struct Entry {
    std::string token;
    TUserSessionInfo info;
  };
  using Iter = std::list<Entry>::iterator;

  std::list<Entry> FSessions;
  std::unordered_map<std::string, Iter> FIndex;  // folded token -> session
};

}  // namespace castra
