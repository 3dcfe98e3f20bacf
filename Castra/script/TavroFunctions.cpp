// Script functions for the TAVRO USB I/O board of DIRUVAZA: setters that
// send one board command line through SafeTAVROCommand, readers built on
// the service's TAVRO_ queries, and tavro_command for any line.
//
// None of them logs: every failure after the argument count is the false
// result of the function (with empty tables where it returns tables), and
// the run goes on. Arguments get no range test; the board refuses what it
// does not take, and a setter whose line the board refused ("*ERROR*" in
// its answer) answers false.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"

namespace castra::script {

namespace {

constexpr const char* kDiruvaza = "DIRUVAZA";
constexpr const char* kBoardError = "*ERROR*";

// The board's answer to a SafeTAVROCommand request, the protocol's escaping
// undone.
std::string BoardAnswer(const kovel::TSubReply& R) { return kovel::XmtReplaceXMLText(R.Node("ReplyString"), false); }

// Sends a board command line with the service's retry defaults: true once
// the board took it.
int SetBoard(TScriptCallFrame& F, const std::string& Line) {
  kovel::TSubReply r = F.Call(kovel::TSubRequest(kDiruvaza, "SafeTAVROCommand").Elem("RequestString", Line));
  return r.Ok && BoardAnswer(r).find(kBoardError) == std::string::npos ? F.PushTrue() : F.PushFalse();
}

// "<stem><number> <value>", the board's setter line.
std::string SetterLine(const char* Stem, int32_t Number, const std::string& Value) {
  return Stem + std::to_string(Number) + " " + Value;
}

const char* OnOff(bool On) { return On ? "1" : "0"; }

// A value of a query reply; false when the query failed or the value is no
// number.
bool QueryInt(TScriptCallFrame& F, const char* Command, const char* Channel, const char* Element,
              kovel::TIntGrammar Grammar, int64_t& Value, const char* Prefix = "") {
  kovel::TSubRequest q(kDiruvaza, Command);
  if (Channel != nullptr) q.Elem("Channel", Channel);
  kovel::TSubReply r = F.Call(q);
  if (!r.Ok) return false;
  int32_t v = 0;
  if (!kovel::TryReadInt32(Prefix + r.Node(Element), Grammar, v)) return false;
  Value = v;
  return true;
}

// An output flag of a query reply: true when its text begins with "T" or "t".
bool QueryFlag(TScriptCallFrame& F, const char* Command, const char* Channel, bool& Value) {
  kovel::TSubReply r = F.Call(kovel::TSubRequest(kDiruvaza, Command).Elem("Channel", Channel));
  if (!r.Ok) return false;
  const std::string flag = r.Node("OutputFlag");
  Value = !flag.empty() && (flag[0] == 'T' || flag[0] == 't');
  return true;
}

constexpr auto kDecimal = kovel::TIntGrammar::Dollar;

void PushBools(TScriptCallFrame& F, const std::vector<bool>& Items) {
  lua_createtable(F.L(), static_cast<int>(Items.size()), 0);
  for (size_t i = 0; i < Items.size(); ++i) {
    lua_pushboolean(F.L(), Items[i] ? 1 : 0);
    lua_rawseti(F.L(), -2, static_cast<int>(i + 1));
  }
}

void PushInts(TScriptCallFrame& F, const std::vector<int64_t>& Items) {
  lua_createtable(F.L(), static_cast<int>(Items.size()), 0);
  for (size_t i = 0; i < Items.size(); ++i) {
    F.PushInt(Items[i]);
    lua_rawseti(F.L(), -2, static_cast<int>(i + 1));
  }
}

// Bits 0 to 7 of Value, bit 0 first.
std::vector<bool> Bits8(int64_t Value) {
  std::vector<bool> bits;
  for (int i = 0; i < 8; ++i) bits.push_back(((Value >> i) & 1) != 0);
  return bits;
}

// The answer of a reader: the flag, then its tables, filled only when
// every request succeeded.
int ReaderResults(TScriptCallFrame& F, bool Ok, const std::vector<bool>* Flags, const std::vector<int64_t>* Values) {
  F.PushBool(Ok);
  int n = 1;
  if (Flags != nullptr) {
    PushBools(F, Ok ? *Flags : std::vector<bool>());
    ++n;
  }
  if (Values != nullptr) {
    PushInts(F, Ok ? *Values : std::vector<int64_t>());
    ++n;
  }
  return n;
}

// tavro_pos(channel, position): the servo's position.
CASTRA_SCRIPT_FUNCTION(tavro_pos) {
  if (F.Count() != 2) F.CountError("tavro_set_pos");
  return SetBoard(F, SetterLine("pos", F.Int(1), std::to_string(F.Int(2))));
}

// tavro_duty(channel, duty): a PWM output's duty.
CASTRA_SCRIPT_FUNCTION(tavro_duty) {
  F.ExpectCount(2);
  return SetBoard(F, SetterLine("duty", F.Int(1), std::to_string(F.Int(2))));
}

// tavro_don(bit, flag): one digital output.
CASTRA_SCRIPT_FUNCTION(tavro_don) {
  F.ExpectCount(2);
  return SetBoard(F, SetterLine("do", F.Int(1), OnOff(F.Flag(2))));
}

// tavro_do(value): all digital outputs at once ("do 0x" and the value in at
// least two hex digits).
CASTRA_SCRIPT_FUNCTION(tavro_do) {
  F.ExpectCount(1);
  return SetBoard(F, "do 0x" + kovel::HexText2(static_cast<uint32_t>(F.Int(1))));
}

// The readers of tavro_servo and tavro_pwm: the output flag of each
// channel (FlagCommand), then each channel's value (ValueCommand, its
// Element), in that order of requests; the first failure ends them.
int ReadOutputs(TScriptCallFrame& F, const char* FlagCommand, const char* ValueCommand, const char* Element,
                const std::vector<std::string>& Channels) {
  std::vector<bool> outputs(Channels.size());
  std::vector<int64_t> values(Channels.size());
  bool ok = true;
  for (size_t i = 0; ok && i < Channels.size(); ++i) {
    bool on = false;
    ok = QueryFlag(F, FlagCommand, Channels[i].c_str(), on);
    outputs[i] = on;
  }
  for (size_t i = 0; ok && i < Channels.size(); ++i) {
    ok = QueryInt(F, ValueCommand, Channels[i].c_str(), Element, kDecimal, values[i]);
  }
  return ReaderResults(F, ok, &outputs, &values);
}

// tavro_servo(channel, flag) switches a servo output; tavro_servo() reads
// the eight outputs (channels 0 to 7) and their positions.
CASTRA_SCRIPT_FUNCTION(tavro_servo) {
  if (F.Count() == 2) return SetBoard(F, SetterLine("servo", F.Int(1), OnOff(F.Flag(2))));
  F.ExpectCount(0);
  return ReadOutputs(F, "TAVRO_servo", "TAVRO_pos", "Position", {"0", "1", "2", "3", "4", "5", "6", "7"});
}

// tavro_pwm(channel, flag) switches a PWM output; tavro_pwm() reads both
// outputs (channels 1 and 2) and their duties.
CASTRA_SCRIPT_FUNCTION(tavro_pwm) {
  if (F.Count() == 2) return SetBoard(F, SetterLine("pwm", F.Int(1), OnOff(F.Flag(2))));
  F.ExpectCount(0);
  return ReadOutputs(F, "TAVRO_pwm", "TAVRO_duty", "Duty", {"1", "2"});
}

// tavro_di(): the flag and the eight digital inputs, bit 0 first.
CASTRA_SCRIPT_FUNCTION(tavro_di) {
  F.ExpectCount(0);
  int64_t value = 0;
  const bool ok = QueryInt(F, "TAVRO_di", nullptr, "Value", kDecimal, value);
  const std::vector<bool> bits = Bits8(value);
  return ReaderResults(F, ok, &bits, nullptr);
}

// tavro_ad(): the flag and the four analogue inputs.
CASTRA_SCRIPT_FUNCTION(tavro_ad) {
  F.ExpectCount(0);
  std::vector<int64_t> values(4);
  kovel::TSubReply r = F.Call(kovel::TSubRequest(kDiruvaza, "TAVRO_ad"));
  bool ok = r.Ok;
  for (int i = 0; ok && i < 4; ++i) {
    int32_t v = 0;
    ok = kovel::TryReadInt32(r.Node("AD" + std::to_string(i)), kDecimal, v);
    values[i] = v;
  }
  return ReaderResults(F, ok, nullptr, &values);
}

// tavro_force_sample(): true, the sample counter, the eight inputs and the
// four analogue inputs; false alone when the sample failed.
CASTRA_SCRIPT_FUNCTION(tavro_force_sample) {
  F.ExpectCount(0);
  kovel::TSubReply r = F.Call(kovel::TSubRequest(kDiruvaza, "TAVRO_force_sample"));
  if (!r.Ok) return F.PushFalse();
  int32_t io = 0, counter = 0;
  std::vector<int64_t> ad(4);
  if (!kovel::TryReadInt32("0x" + r.Node("IO"), kovel::TIntGrammar::Board, io)) return F.PushFalse();
  if (!kovel::TryReadInt32(r.Node("Counter"), kDecimal, counter)) return F.PushFalse();
  for (int i = 0; i < 4; ++i) {
    int32_t v = 0;
    if (!kovel::TryReadInt32(r.Node("AD" + std::to_string(i)), kDecimal, v)) return F.PushFalse();
    ad[i] = v;
  }
  F.BeginResults();
  F.PushTrue();
  F.PushInt(counter);
  PushBools(F, Bits8(io));
  PushInts(F, ad);
  return 4;
}

// tavro_command(line [, time-out ms]): the flag (false when the board's
// answer holds "*ERROR*") and the answer after its ">"; false alone when
// the request failed or the answer has no ">".
CASTRA_SCRIPT_FUNCTION(tavro_command) {
  F.ExpectCount(1, 2);
  kovel::TSubRequest q(kDiruvaza, "SafeTAVROCommand");
  q.Attr("max_retry", "2");
  if (F.Given(2)) q.Attr("timeout", std::to_string(F.Int(2)));
  q.Elem("RequestString", F.Plain(1));
  kovel::TSubReply r = F.Call(q);
  if (!r.Ok) return F.PushFalse();
  const std::string answer = BoardAnswer(r);
  const size_t gt = answer.find('>');
  if (gt == std::string::npos) return F.PushFalse();
  F.BeginResults();
  F.PushBool(answer.find(kBoardError) == std::string::npos);
  F.PushText(answer.substr(gt + 1, 999));
  return 2;
}

}  // namespace

const std::vector<TScriptFunction>& ScriptTavroFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"tavro_pos", &tavro_pos},
      {"tavro_duty", &tavro_duty},
      {"tavro_don", &tavro_don},
      {"tavro_do", &tavro_do},
      {"tavro_servo", &tavro_servo},
      {"tavro_pwm", &tavro_pwm},
      {"tavro_di", &tavro_di},
      {"tavro_ad", &tavro_ad},
      {"tavro_force_sample", &tavro_force_sample},
      {"tavro_command", &tavro_command},
  };
  return table;
}

}  // namespace castra::script
