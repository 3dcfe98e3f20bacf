/*
 * Keeps named lists of strings, with channel names and strings compared through FoldCase.
 * FChannels holds the channels in order of creation and FIndex maps each folded name to an
 * iterator into it, so both must change together, through Ensure and Drop, and FChannels must be a
 * container whose iterators survive changes to other elements. Adding creates a missing channel,
 * while most other operations throw for one.
 */
#include "Castra/session/ChannelStringList.h"

#include <algorithm>

#include "Castra/session/TextCompare.h"

namespace castra {

namespace {

void CheckName(std::string_view Channel) {
  if (Channel.empty()) throw EChannelStringList("invalid params");
}

void CheckNameAndString(std::string_view Channel, std::string_view Str) {
  if (Channel.empty() || Str.empty()) throw EChannelStringList("invalid params");
}

}  // namespace

TChannelStringList::Iter TChannelStringList::Lookup(std::string_view Name) {
  auto f = FIndex.find(FoldCase(Name));
  return f == FIndex.end() ? FChannels.end() : f->second;
}

TChannelStringList::Iter TChannelStringList::Existing(std::string_view Name) {
  Iter it = Lookup(Name);
  if (it == FChannels.end()) throw EChannelStringList("channel not found");
  return it;
}

// The channel keeps the spelling it was first created with, which List returns. It is appended
// before it is indexed, because the index needs its iterator.
TChannelStringList::Iter TChannelStringList::Ensure(std::string_view Name) {
  Iter it = Lookup(Name);
  if (it != FChannels.end()) return it;
  FChannels.push_back({std::string(Name), {}});
  it = std::prev(FChannels.end());
  FIndex.emplace(FoldCase(Name), it);
  return it;
}

// The index entry goes first, since its key is computed from the name that erasing the channel
// destroys.
void TChannelStringList::Drop(Iter it) {
  FIndex.erase(FoldCase(it->name));
  FChannels.erase(it);
}

void TChannelStringList::Add(std::string_view Channel, std::string_view Str, int32_t Limit,
                             bool UniqueOnly) {
  CheckNameAndString(Channel, Str);
  Iter it = Ensure(Channel);
  auto& s = it->strings;
  if (UniqueOnly) {
    std::string folded = FoldCase(Str);
    for (const auto& x : s) {
      // A duplicate leaves the list as it is: no trimming, and the stored spelling stays.
      if (FoldCase(x) == folded) return;
    }
  }
  // Makes room before appending: with Limit 3 and five strings, the three oldest go and the new
  // one becomes the third. Zero or less means no limit.
  if (Limit > 0) {
    while (s.size() >= static_cast<size_t>(Limit)) s.pop_front();
  }
  s.emplace_back(Str);
}

void TChannelStringList::Append(std::string_view Channel, const kovel::Lines& AppendList,
                                bool BeforeDelete) {
  CheckName(Channel);
  Iter it = Ensure(Channel);
  if (BeforeDelete) it->strings.clear();
  it->strings.insert(it->strings.end(), AppendList.begin(), AppendList.end());
}

// Takes the newest string, Shift the oldest. An emptied channel stays in place, and "" means it
// holds nothing.
std::string TChannelStringList::Pop(std::string_view Channel, bool PeekOnly) {
  CheckName(Channel);
  auto& s = Existing(Channel)->strings;
  if (s.empty()) return "";
  std::string r = s.back();
  if (!PeekOnly) s.pop_back();
  return r;
}

std::string TChannelStringList::Shift(std::string_view Channel, bool PeekOnly) {
  CheckName(Channel);
  auto& s = Existing(Channel)->strings;
  if (s.empty()) return "";
  std::string r = s.front();
  if (!PeekOnly) s.pop_front();
  return r;
}

void TChannelStringList::Remove(std::string_view Channel, std::string_view Str) {
  CheckNameAndString(Channel, Str);
  auto& s = Existing(Channel)->strings;
  std::string folded = FoldCase(Str);
  s.erase(std::remove_if(s.begin(), s.end(), [&](const std::string& x) { return FoldCase(x) == folded; }),
          s.end());
}

void TChannelStringList::Clear(std::string_view Channel) {
  CheckName(Channel);
  Drop(Existing(Channel));
}

kovel::Lines TChannelStringList::Get(std::string_view Channel, bool AfterDelete, size_t Max) {
  CheckName(Channel);
  Iter it = Existing(Channel);
  const size_t n = std::min(Max, it->strings.size());
  auto end = it->strings.begin() + static_cast<std::ptrdiff_t>(n);
  kovel::Lines out(it->strings.begin(), end);
  if (AfterDelete) {
    // Taking everything removes the channel itself, so a later Count gives -1; a partial read
    // removes just the strings returned.
    if (n == it->strings.size()) {
      Drop(it);
    } else {
      it->strings.erase(it->strings.begin(), end);
    }
  }
  return out;
}

bool TChannelStringList::Find(std::string_view Channel, std::string_view Str) const {
  CheckNameAndString(Channel, Str);
  auto f = FIndex.find(FoldCase(Channel));
  if (f == FIndex.end()) return false;
  std::string folded = FoldCase(Str);
  for (const auto& x : f->second->strings) {
    if (FoldCase(x) == folded) return true;
  }
  return false;
}

// Tells a missing channel (-1) from an empty one (0) without throwing.
int32_t TChannelStringList::Count(std::string_view Channel) const {
  CheckName(Channel);
  auto f = FIndex.find(FoldCase(Channel));
  if (f == FIndex.end()) return -1;
  return static_cast<int32_t>(f->second->strings.size());
}

kovel::Lines TChannelStringList::List() const {
  kovel::Lines out;
  out.reserve(FChannels.size());
  for (const auto& c : FChannels) out.push_back(c.name);
  return out;
}

}  // namespace castra
