// Mail address lists as requests give them: entries separated by commas,
// each a bare address or a display name with the address in angle
// brackets ("Name <user@host>", "\"Last, First\" <user@host>").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace castra::mail {

struct TMailAddress {
  std::string Entry;  // the entry as written, trimmed (for the header)
  std::string Addr;   // the bare address (for the envelope)
};

// The entries of List in order; commas inside double quotes, angle
// brackets or parentheses do not part entries, empty entries are left out.
// An entry without angle brackets is its own address, less any comment in
// parentheses.
std::vector<TMailAddress> ParseMailAddressList(std::string_view List);

// List as a mail can carry it to: List itself when CP932 holds all of it,
// else its entries joined by ", " with each entry CP932 cannot hold whole
// (a display name with an emoji, say) as its bare address. A received
// sender keeps every character of its name, and a reply to it goes to its
// address without the name rather than not at all.
std::string AddressesCp932Holds(std::string_view List);

}  // namespace castra::mail
