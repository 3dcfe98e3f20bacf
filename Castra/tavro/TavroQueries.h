// The ready-made board queries of the DIRUVAZA service (commands beginning
// "TAVRO_"): which board command each sends, and how its answer becomes
// reply values.
//
//   TAVRO_pos   Channel    "pos"+Channel   Position     the text after ">"
//   TAVRO_servo Channel    "servo"+Channel OutputFlag   "True" when the character after ">" is "1"
//   TAVRO_duty  Channel    "duty"+Channel  Duty         the text after ">"
//   TAVRO_pwm   Channel    "pwm"+Channel   OutputFlag   as TAVRO_servo
//   TAVRO_din   BitNumber  "di"+BitNumber  BitFlag      as TAVRO_servo
//   TAVRO_di    -          "di"            Value        the hex number after ">0x", in decimal
//   TAVRO_adn   Channel    "ad"+Channel    Value        the text after ">"
//   TAVRO_ad    -          "ad"            AD0..AD3     the comma list after ">"
//   TAVRO_force_sample  -  "force_sample"  IO, [Frequency,] Counter, AD0..AD3
//                                          (6 or 7 fields; any other count: no values)
//
// The texts after ">" are cut at 999 characters (pos, duty) or 256 (the
// others).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace castra::devices {

struct TTavroQuery {
  const char* Command;  // "TAVRO_pos"
  const char* Element;  // the request element appended to the board command, or nullptr
  const char* Board;    // the board command's stem ("pos")
};

// The query of a command name (exact), or nullptr.
const TTavroQuery* FindTavroQuery(const std::string& Command);

using TTavroValues = std::vector<std::pair<std::string, std::string>>;

// The reply values of an answer (cut by TrimFirstSegment) to BoardCommand.
// Raises, in this order of checks: "command error" (the answer holds
// "*ERROR*"), "illegal device response" (it does not hold the board
// command), "invalid device response" (no ">", for TAVRO_di no ">0x");
// then "'$<hex>' is not a valid integer value" for a TAVRO_di value that is
// no hexadecimal number of at most 32 bits, and "List index out of bounds
// (<n>)" for a TAVRO_ad answer of fewer than four fields.
TTavroValues TavroValues(const TTavroQuery& Query, const std::string& BoardCommand, const std::string& Answer);

}  // namespace castra::devices
