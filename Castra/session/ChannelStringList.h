// Channels: named in-memory lists of strings, used as queues (append at the
// end, take from the front or the back), bounded logs (Add with a limit
// drops the oldest) and sets (Add with UniqueOnly, Find, Remove).
//
// A channel exists from the first Add or Append on its name until Clear, or
// Get with AfterDelete, removes it; emptying it otherwise leaves it with no
// strings. Names and strings compare without regard to letter case; a
// channel keeps the spelling of its creator; nothing is ever sorted.
//
// No lock inside: the owner serialises every call. Lists handed out are
// copies.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kovel/Lines.h"

namespace castra {

// "invalid params" (an empty name or string) or "channel not found".
class EChannelStringList : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TChannelStringList {
 public:
  // Appends Str, creating the channel when missing. With UniqueOnly and Str
  // present already, nothing happens. With Limit above 0 the oldest
  // strings go first so that the channel then holds at most Limit.
  void Add(std::string_view Channel, std::string_view Str, int32_t Limit, bool UniqueOnly);
  // Appends every string of AppendList (empty ones too), creating the
  // channel when missing; BeforeDelete empties it first.
  void Append(std::string_view Channel, const kovel::Lines& AppendList, bool BeforeDelete);
  // The last (Pop) or first (Shift) string, removed unless PeekOnly; "" when
  // the channel holds none.
  std::string Pop(std::string_view Channel, bool PeekOnly);
  std::string Shift(std::string_view Channel, bool PeekOnly);
  // Removes every string equal to Str.
  void Remove(std::string_view Channel, std::string_view Str);
  // Removes the channel.
  void Clear(std::string_view Channel);
  // A copy of the channel's first Max strings (all by default); AfterDelete
  // then removes exactly those, and the channel once none stays.
  kovel::Lines Get(std::string_view Channel, bool AfterDelete, size_t Max = std::string::npos);
  // True when Str is among the channel's strings (false when no channel).
  bool Find(std::string_view Channel, std::string_view Str) const;
  // Number of strings, -1 when the channel does not exist.
  int32_t Count(std::string_view Channel) const;
  // The channel names in order of creation.
  kovel::Lines List() const;

  size_t ChannelCount() const { return FChannels.size(); }

 private:
  struct Channel {
    std::string name;
    std::deque<std::string> strings;
  };
  using Iter = std::list<Channel>::iterator;

  Iter Lookup(std::string_view Name);
  Iter Existing(std::string_view Name);  // raises "channel not found"
  Iter Ensure(std::string_view Name);
  void Drop(Iter it);

  std::list<Channel> FChannels;                   // creation order
  std::unordered_map<std::string, Iter> FIndex;   // folded name -> channel
};

}  // namespace castra
