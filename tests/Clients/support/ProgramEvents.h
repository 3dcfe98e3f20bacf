// Test support: a client program's start (TClientProgram) inside a test
// program, its event lines sent to a catcher (the server's, say), and the
// texts of the lines sent under its module name.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "Clients/common/ui/ProgramStart.h"
#include "support/CastraServer.h"

namespace castra_test {

class ProgramEvents {
 public:
  ProgramEvents(EventLogCatcher& Catcher, const QString& Title, const std::string& Module)
      : FCatcher(Catcher), FModule(Module) {
    qputenv("CASTRA_LOG_PORT", QByteArray::number(Catcher.Port()));
    FProgram = std::make_unique<castra::ui::TClientProgram>(castra::ui::TProgramInfo{Title, Module, false});
    FOk = FProgram->Start();
  }
  ~ProgramEvents() {
    FProgram.reset();
    qunsetenv("CASTRA_LOG_PORT");
  }
  ProgramEvents(const ProgramEvents&) = delete;
  ProgramEvents& operator=(const ProgramEvents&) = delete;

  bool Ok() const { return FOk; }

  // The texts of the module's lines since the last Forget(). A marker line
  // is sent and waited for first, so every line sent before it is in.
  std::vector<std::string> Texts() {
    const std::vector<std::string> lines = Settled();
    const std::string field = ":" + FModule + ":0:0:";
    std::vector<std::string> out;
    for (std::size_t i = FSeen; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::size_t at = line.find(field);
      if (at == std::string::npos) continue;
      const std::string text = line.substr(at + field.size());
      if (text.rfind("events-marker-", 0) != 0) out.push_back(text);
    }
    return out;
  }

  // Lines sent so far are left out of what Texts() gives.
  void Forget() { FSeen = Settled().size(); }

  // The module's lines that tell of a failure ("*EXCEPTION*", "*ERROR*").
  std::vector<std::string> Failures() {
    std::vector<std::string> out;
    for (const std::string& t : Texts()) {
      if (t.find("*EXCEPTION*") != std::string::npos || t.find("*ERROR*") != std::string::npos) out.push_back(t);
    }
    return out;
  }

 private:
  std::vector<std::string> Settled() {
    // Numbered across the test program: a catcher shared by several tests
    // never holds a marker of another's already.
    static int markers = 0;
    const std::string marker = "events-marker-" + std::to_string(++markers);
    FProgram->Log(marker);
    EXPECT_TRUE(FCatcher.WaitForLine(FModule, marker)) << "the program's lines did not come";
    return FCatcher.Lines();
  }

  EventLogCatcher& FCatcher;
  std::string FModule;
  std::unique_ptr<castra::ui::TClientProgram> FProgram;
  bool FOk = false;
  std::size_t FSeen = 0;  // lines of the catcher left out
};

}  // namespace castra_test
