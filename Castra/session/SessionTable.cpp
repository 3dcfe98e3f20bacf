/*
 * Keeps sessions in a list for their order and finds them through an index from the case-folded
 * token to the list position. List iterators stay valid while other entries come and go, which
 * lets the index store them. Add and Remove must change both containers together.
 */
#include "Castra/session/SessionTable.h"

#include "Castra/session/TextCompare.h"

namespace castra {

TUserSessionInfo* TSessionTable::Find(std::string_view Token) {
  auto f = FIndex.find(FoldCase(Token));
  return f == FIndex.end() ? nullptr : &f->second->info;
}

const std::string* TSessionTable::StoredToken(std::string_view Token) const {
  auto f = FIndex.find(FoldCase(Token));
  return f == FIndex.end() ? nullptr : &f->second->token;
}

bool TSessionTable::Add(std::string_view Token, TUserSessionInfo Info) {
  std::string folded = FoldCase(Token);
  if (FIndex.count(folded) != 0) return false;
  FSessions.push_back({std::string(Token), std::move(Info)});
  FIndex.emplace(std::move(folded), std::prev(FSessions.end()));
  return true;
}

bool TSessionTable::Remove(std::string_view Token) {
  auto f = FIndex.find(FoldCase(Token));
  if (f == FIndex.end()) return false;
  // The list entry goes first because its position is read from the index entry, which the next
  // line destroys.
  FSessions.erase(f->second);
  FIndex.erase(f);
  return true;
}

void TSessionTable::Clear() {
  FIndex.clear();
  FSessions.clear();
}

void TSessionTable::ForEach(
    const std::function<void(const std::string&, const TUserSessionInfo&)>& Visit) const {
  for (const auto& e : FSessions) Visit(e.token, e.info);
}

kovel::Lines TSessionTable::Expired(TSessionTime Now, long long TimeoutSeconds) const {
  kovel::Lines out;
  for (const auto& e : FSessions) {
    if (e.info.Indefinite) continue;
    // Strictly greater: with a timeout of 600, a gap of 600 seconds stays and 601 expires.
    if (SecondsBetween(Now, e.info.LastUpdate) > TimeoutSeconds) out.push_back(e.token);
  }
  return out;
}

}  // namespace castra
