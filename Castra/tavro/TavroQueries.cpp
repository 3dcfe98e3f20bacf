/*
 * Maps ready-made query names to board commands and picks reply values out of the answers by text
 * search. A caller finds the table entry, builds the command from its stem and optional request
 * element, then hands entry, command and answer to TavroValues. The checks there run first,
 * because the extraction helpers rely on the marker being present.
 */
#include "Castra/tavro/TavroQueries.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "kovel/IntText.h"
#include "kovel/StringLists.h"

namespace castra::devices {

namespace {

const TTavroQuery kQueries[] = {
    {"TAVRO_pos", "Channel", "pos"},   {"TAVRO_servo", "Channel", "servo"},
    {"TAVRO_duty", "Channel", "duty"}, {"TAVRO_pwm", "Channel", "pwm"},
    {"TAVRO_din", "BitNumber", "di"},  {"TAVRO_di", nullptr, "di"},
    {"TAVRO_adn", "Channel", "ad"},    {"TAVRO_ad", nullptr, "ad"},
    {"TAVRO_force_sample", nullptr, "force_sample"},
};

bool Is(const TTavroQuery& Q, const char* Name) { return std::strcmp(Q.Command, Name) == 0; }

// Up to Max characters of Answer after the first Marker.
std::string After(const std::string& Answer, const std::string& Marker, std::size_t Max) {
  // Marker must occur in Answer, as find's result is used untested. For "pos3>90" and ">" the
  // result is "90".
  return Answer.substr(Answer.find(Marker) + Marker.size(), Max);
}

std::string Flag(const std::string& Answer) { return After(Answer, ">", 1) == "1" ? "True" : "False"; }

// A hexadecimal number of at most 32 bits, in decimal.
std::string HexValue(const std::string& Hex) {
  std::uint64_t v = 0;
  // At most 8 digits are accepted, which keeps the value within 32 bits: "1F" gives "31".
  if (!kovel::ReadHexDigits(Hex, 8, v)) throw std::runtime_error(kovel::NotIntegerText("$" + Hex));
  return std::to_string(v);
}

}  // namespace

const TTavroQuery* FindTavroQuery(const std::string& Command) {
  for (const auto& q : kQueries) {
    if (Command == q.Command) return &q;
  }
  return nullptr;
}

TTavroValues TavroValues(const TTavroQuery& Q, const std::string& BoardCommand, const std::string& Answer) {
  const bool di = Is(Q, "TAVRO_di");
  if (Answer.find("*ERROR*") != std::string::npos) throw std::runtime_error("command error");
  // The answer has to repeat the command sent, which rejects a late answer to a different one.
  if (Answer.find(BoardCommand) == std::string::npos) throw std::runtime_error("illegal device response");
  const std::string marker = di ? ">0x" : ">";
  if (Answer.find(marker) == std::string::npos) throw std::runtime_error("invalid device response");

  if (Is(Q, "TAVRO_pos")) return {{"Position", After(Answer, ">", 999)}};
  if (Is(Q, "TAVRO_duty")) return {{"Duty", After(Answer, ">", 999)}};
  if (Is(Q, "TAVRO_servo") || Is(Q, "TAVRO_pwm")) return {{"OutputFlag", Flag(Answer)}};
  if (Is(Q, "TAVRO_din")) return {{"BitFlag", Flag(Answer)}};
  if (di) return {{"Value", HexValue(After(Answer, ">0x", 256))}};
  if (Is(Q, "TAVRO_adn")) return {{"Value", After(Answer, ">", 256)}};

  const kovel::Lines fields = kovel::XmtSplitCommaText(After(Answer, ">", 256));
  // Pairs names with fields by position; too few fields raise, and surplus ones are ignored.
  auto names = [&](std::initializer_list<const char*> Names) {
    TTavroValues v;
    std::size_t i = 0;
    for (const char* n : Names) {
      if (i >= fields.size()) throw std::runtime_error("List index out of bounds (" + std::to_string(i) + ")");
      v.emplace_back(n, fields[i++]);
    }
    return v;
  };
  if (Is(Q, "TAVRO_ad")) return names({"AD0", "AD1", "AD2", "AD3"});
  // TAVRO_force_sample
  if (fields.size() == 6) return names({"IO", "Counter", "AD0", "AD1", "AD2", "AD3"});
  // Frequency comes second and shifts the later fields by one, so the field count selects the
  // layout.
  if (fields.size() == 7) return names({"IO", "Frequency", "Counter", "AD0", "AD1", "AD2", "AD3"});
  // The caller still reports success here, with no values.
  return {};
}

}  // namespace castra::devices
