// A simulated TAVRO USB I/O board for the tests and benchmarks: the board's
// end of a pseudo-terminal (PtyDevice.h) linked into a port folder.
//
// It reads commands ended by CR and answers each in one write, as the board
// does: the command, ">", the value, CR LF NUL. Its firmware knows the
// queries the server sends and keeps their values in fields a test sets:
//
//   pos<n>, duty<n>     Position[n], Duty[n] (default "0")
//   servo<n>, pwm<n>    "1" when bit n of Servo / Pwm is set, else "0"
//   di<n>, di           bit n of Inputs ("0"/"1"); all of them as "0x<HEX>"
//   ad<n>, ad           AD[n]; AD0..AD3 as a comma list
//   force_sample        Inputs, Counter, AD0..AD3 (six fields)
//
// Any other command is answered "<command>>*ERROR*". A rule (Rule) replaces
// the answer to one command with any bytes (an empty rule: silence for it);
// Silent makes the board answer nothing; Delay answers late; Pieces writes
// each answer in pieces with pauses. Event lines go out with Event.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/PtyDevice.h"

namespace castra_test {

class TTavroBoardSim {
 public:
  static std::string End() { return std::string("\r\n\0", 3); }

  explicit TTavroBoardSim(const std::string& LinkPath) : FPty(LinkPath) { Answer(); }
  ~TTavroBoardSim() { FPty.StopAnswering(); }
  TTavroBoardSim(const TTavroBoardSim&) = delete;
  TTavroBoardSim& operator=(const TTavroBoardSim&) = delete;

  TPtyDevice& Pty() { return FPty; }
  // The board is unplugged, and plugged in again (answering as before).
  void HangUp() { FPty.HangUp(); }
  void Return() {
    FPty.Return();
    Answer();
  }

  // The answer to Command, bytes as they go out (End() is not added).
  void Rule(const std::string& Command, const std::string& Bytes) {
    std::lock_guard<std::mutex> lk(FMutex);
    FRules[Command] = Bytes;
  }
  void ClearRules() {
    std::lock_guard<std::mutex> lk(FMutex);
    FRules.clear();
  }
  std::atomic<bool> Silent{false};
  std::atomic<int> DelayMs{0};
  // Answers in pieces of PieceBytes, PieceGapMs apart (0: whole).
  std::atomic<int> PieceBytes{0};
  std::atomic<int> PieceGapMs{0};

  // Firmware values.
  void Set(const std::string& Field, int Index, const std::string& Value) {
    std::lock_guard<std::mutex> lk(FMutex);
    FValues[Field + std::to_string(Index)] = Value;
  }
  std::atomic<std::uint32_t> Servo{0}, Pwm{0}, Inputs{0}, Counter{0};

  // Writes an event line (or any text) followed by CR LF NUL.
  void Event(const std::string& Line) { FPty.Send(Line + End()); }

  // The commands received so far (without their CR), and forgetting them.
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lk(FMutex);
    return FCommands;
  }
  void ClearCommands() {
    std::lock_guard<std::mutex> lk(FMutex);
    FCommands.clear();
  }

  // The commands received, a command sent again right after itself taken
  // once; Repeats gets the number of such repeats. The module sends a
  // command again when the answer misses its wait (100 ms unless the
  // request says otherwise, which a loaded machine's simulated board may
  // miss) and logs each retry (LoggedRetries).
  std::vector<std::string> CommandsOnce(std::size_t& Repeats) {
    std::vector<std::string> once = Commands();
    const std::size_t all = once.size();
    once.erase(std::unique(once.begin(), once.end()), once.end());
    Repeats = all - once.size();
    return once;
  }
  // The retries among a server's DIRUVAZA log messages (Messages reads
  // them afresh), once at least AtLeast have come or 10 s have passed.
  static std::size_t LoggedRetries(const std::function<std::vector<std::string>()>& Messages, std::size_t AtLeast) {
    auto count = [&] {
      std::size_t n = 0;
      for (const std::string& m : Messages()) n += m.rfind("SafeTAVROCommand:*WARNING* ExecuteTAVROCommand retry#", 0) == 0;
      return n;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count() < AtLeast && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return count();
  }

  // What the firmware answers to Command (without the line end).
  std::string FirmwareAnswer(const std::string& Command) {
    std::size_t digits = Command.size();
    while (digits > 0 && Command[digits - 1] >= '0' && Command[digits - 1] <= '9') digits--;
    const std::string stem = Command.substr(0, digits);
    const std::string num = Command.substr(digits);
    const int n = num.empty() ? -1 : std::stoi(num.substr(0, 6));
    auto bit = [&](std::uint32_t v) { return n >= 0 && n < 32 && ((v >> n) & 1u) ? "1" : "0"; };
    std::lock_guard<std::mutex> lk(FMutex);
    auto value = [&](const std::string& key) {
      auto it = FValues.find(key);
      return it == FValues.end() ? std::string("0") : it->second;
    };
    std::string v;
    if ((stem == "pos" || stem == "duty") && n >= 0) {
      v = value(stem + num);
    } else if (stem == "servo" && n >= 0) {
      v = bit(Servo);
    } else if (stem == "pwm" && n >= 0) {
      v = bit(Pwm);
    } else if (stem == "di" && n >= 0) {
      v = bit(Inputs);
    } else if (Command == "di") {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(Inputs));
      v = hex;
    } else if (stem == "ad" && n >= 0) {
      v = value("ad" + num);
    } else if (Command == "ad") {
      v = value("ad0") + "," + value("ad1") + "," + value("ad2") + "," + value("ad3");
    } else if (Command == "force_sample") {
      v = std::to_string(Inputs) + "," + std::to_string(Counter) + "," + value("ad0") + "," + value("ad1") + "," +
          value("ad2") + "," + value("ad3");
    } else {
      v = "*ERROR*";
    }
    return Command + ">" + v;
  }

 private:
  void Answer() {
    FPty.AnswerLines([this](const std::string& Line) -> std::string {
      std::optional<std::string> rule;
      {
        std::lock_guard<std::mutex> lk(FMutex);
        FCommands.push_back(Line);
        auto it = FRules.find(Line);
        if (it != FRules.end()) rule = it->second;
      }
      if (Silent) return "";
      const std::string out = rule ? *rule : FirmwareAnswer(Line) + End();
      if (out.empty()) return "";
      if (DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs.load()));
      if (PieceBytes > 0) {
        FPty.SendSplit(out, static_cast<std::size_t>(PieceBytes.load()), std::chrono::milliseconds(PieceGapMs.load()));
      } else {
        FPty.Send(out);
      }
      return "";
    });
  }

  TPtyDevice FPty;
  std::mutex FMutex;
  std::map<std::string, std::string> FRules;
  std::map<std::string, std::string> FValues;
  std::vector<std::string> FCommands;
};

}  // namespace castra_test
