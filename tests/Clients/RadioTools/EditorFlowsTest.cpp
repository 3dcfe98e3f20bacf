// The settings editor's flows without a window, against the real server's
// ZB service and the simulated ZigBee network: a read and a write that run
// to their end, a failure at a step in the middle, and Cancel while a step
// waits for a server that accepts and never answers (stopped with SIGSTOP).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Clients/RadioTools/EditorFlows.h"
#include "RadioTools/RadioToolFixture.h"
#include "RadioTools/ZigBeeValues.h"
#include "Clients/common/ZbRequests.h"
#include "kovel/KOVELCancel.h"

using namespace radiotest;
using radiotools::TEditorFlows;
using radiotools::TWriteItem;

namespace {

const std::string kSelf = "0013A20040A0B0C0";
const std::string kRouter = "0013A20040000001";

// The steps a flow named, as "text n/total".
struct TSteps {
  std::vector<std::string> Seen;
  std::function<void(int Done)> At = [](int) {};
  radiotools::TStepSink Sink() {
    return [this](const QString& Text, int Done, int Total) {
      Seen.push_back(Text.toStdString() + " " + std::to_string(Done) + "/" + std::to_string(Total));
      At(Done);
    };
  }
};

int Index(const char* AT) { return radiotools::PellamKind().Find(AT); }

class EditorFlows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = new RadioToolBench("ZB", true);
    bench_->Sim("node 0013A20040000001 1001 SENSOR-1");
    for (const char* who : {"local", "0013A20040000001"}) {
      for (const auto& [at, value] : kZigBeeValues) bench_->Sim(std::string("set ") + who + " " + at + " " + value);
    }
    ASSERT_TRUE(bench_->Start("ZB")) << bench_->server->StderrText();
  }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }
  void SetUp() override { bench_->sim->Frames(); }
  void TearDown() override {
    bench_->server->Thaw();
    bench_->Sim("mode normal");
    for (const auto& [at, value] : kZigBeeValues) bench_->Sim(std::string("set 0013A20040000001 ") + at + " " + value);
    bench_->Sim("set 0013A20040000001 NI 53454E534F522D31");
  }

  static TEditorFlows Flows() {
    return TEditorFlows(radiotools::PellamKind(), castra::client::TServerLink("127.0.0.1", bench_->server->Port()));
  }
  static std::vector<TWriteItem> TwoWrites() {
    return {{Index("NI"), "x&y<1>", true}, {Index("NT"), "20", false}};
  }

  static RadioToolBench* bench_;
};

RadioToolBench* EditorFlows::bench_ = nullptr;

TEST_F(EditorFlows, ReadThenWriteRunToTheirEnd) {
  TSteps steps;
  const radiotools::TEditorRead read = Flows().Read(kRouter, radiotools::kRouter, steps.Sink());
  ASSERT_TRUE(read.Outcome.Ok()) << read.Outcome.Error << " " << read.Outcome.Reason;
  EXPECT_EQ(read.SelfSerial, kSelf);
  EXPECT_EQ(read.Values[Index("NI")].Text, "SENSOR-1");
  EXPECT_EQ(read.Values[Index("NT")].Number, 0x3C);
  EXPECT_EQ(read.Values[Index("%V")].Number, 3638);
  EXPECT_FALSE(read.Values[Index("ST")].Applies);  // an end device's
  // A step per readable parameter, those of other types included.
  ASSERT_EQ(steps.Seen.size(), 65u);
  EXPECT_EQ(steps.Seen.front(), "reading FirmwareVersion 1/65");
  EXPECT_EQ(steps.Seen[3], "reading NodeIdentifer 4/65");
  EXPECT_EQ(steps.Seen.back(), "reading DIO12 65/65");
  // The server's own serial number (SH, SL at its module), then the
  // router's parameters of its type, addressed to it.
  int remote = 0;
  for (const TATFrame& r : ATFrames(bench_->sim->Frames())) {
    if (r.Remote) {
      ++remote;
      EXPECT_EQ(r.Address, kRouter) << r.AT;
    } else {
      EXPECT_TRUE(r.AT == "SH" || r.AT == "SL") << r.AT;
    }
  }
  EXPECT_EQ(remote, 60);

  TSteps written;
  const radiotools::TEditorWrite write = Flows().Write(kRouter, kSelf, TwoWrites(), true, written.Sink());
  ASSERT_TRUE(write.Outcome.Ok()) << write.Outcome.Error;
  EXPECT_EQ(write.Written, 2);
  EXPECT_EQ(Writes(bench_->sim->Frames()), (std::vector<std::string>{"NI=7826793C313E", "NT=20", "WR="}));
  const std::string text = "XBee デバイスを設定しています";
  EXPECT_EQ(written.Seen, (std::vector<std::string>{text + " 1/3", text + " 2/3", text + " 3/3"}));

  // The server's own module goes without a remote address; no WR unless
  // asked.
  ASSERT_TRUE(Flows().Write(kSelf, kSelf, {{Index("NT"), "21", false}}, false, TSteps().Sink()).Outcome.Ok());
  const std::vector<std::string> frames = bench_->sim->Frames();
  EXPECT_EQ(Writes(frames), std::vector<std::string>{"NT=21"});
  EXPECT_FALSE(ATFrames(frames).at(0).Remote);
  bench_->Sim("set local NT 3C");
}

TEST_F(EditorFlows, AFailureAtAMiddleStepEndsTheFlowThere) {
  struct TCase {
    const char* Name;
    bool Reading;
    std::string Setup;  // a simulator command first, or ""
    int SilentAt;       // the module stops answering at this step (0: never)
    std::string Error;
    int Written;
  };
  const TCase cases[] = {
      // The twentieth readable parameter is ZS.
      {"the module stops answering at the twentieth read", true, "", 20, "ZS failed", 0},
      // NT answers 18 hex digits: no value of a spin.
      {"a value that is none of the parameter", true, "set 0013A20040000001 NT 112233445566778899", 0, "NT failed", 0},
      {"the module stops answering at the second write", false, "", 2, "NT failed", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!c.Setup.empty()) bench_->Sim(c.Setup);
    bench_->sim->Frames();
    TSteps steps;
    steps.At = [&](int Done) {
      if (Done == c.SilentAt) bench_->Sim("mode silent");
    };
    radiotools::TFlowOutcome outcome;
    int written = 0;
    if (c.Reading) {
      outcome = Flows().Read(kRouter, radiotools::kRouter, steps.Sink()).Outcome;
    } else {
      const radiotools::TEditorWrite w = Flows().Write(kRouter, kSelf, TwoWrites(), true, steps.Sink());
      outcome = w.Outcome;
      written = w.Written;
    }
    bench_->Sim("mode normal");
    EXPECT_TRUE(outcome.Failed());
    EXPECT_EQ(outcome.Error, c.Error);
    EXPECT_EQ(outcome.Step + " failed", c.Error);
    EXPECT_FALSE(outcome.Reason.empty());
    EXPECT_EQ(written, c.Written);
    // Nothing after the failed step: no later read, no later write, no WR.
    const std::vector<std::string> frames = bench_->sim->Frames();
    // (The module got the request it left unanswered.)
    EXPECT_LE(ATFrames(frames).size(), c.Reading ? 22u : 2u);
    if (!c.Reading) {
      EXPECT_EQ(Writes(frames), (std::vector<std::string>{"NI=7826793C313E", "NT=20"}));
    }
    bench_->Sim("set 0013A20040000001 NT 3C");
  }
}

TEST_F(EditorFlows, CancelAbortsTheStepInFlight) {
  struct TCase {
    const char* Name;
    bool Reading;
    int FreezeAt;  // the server stops at this step
    std::string Step;
    int Written;
  };
  const TCase cases[] = {
      {"the tenth read", true, 10, "NP", 0},
      {"the second write", false, 2, "NT", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    kovel::TKOVELCancel cancel;
    radiotools::TFlowOutcome outcome;
    int written = 0;
    std::thread canceller;
    // The flow runs on its own thread under the cancel, as in the box.
    std::thread flow([&] {
      kovel::TKOVELCancelScope scope(cancel);
      TSteps steps;
      steps.At = [&](int Done) {
        if (Done != c.FreezeAt) return;
        bench_->server->Freeze();
        canceller = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          cancel.Cancel();
        });
      };
      if (c.Reading) {
        outcome = Flows().Read(kRouter, radiotools::kRouter, steps.Sink()).Outcome;
      } else {
        const radiotools::TEditorWrite w = Flows().Write(kRouter, kSelf, TwoWrites(), true, steps.Sink());
        outcome = w.Outcome;
        written = w.Written;
      }
    });
    flow.join();
    if (canceller.joinable()) canceller.join();
    bench_->server->Thaw();
    EXPECT_TRUE(outcome.Cancelled()) << outcome.Error;
    EXPECT_EQ(outcome.Step, c.Step);
    EXPECT_EQ(written, c.Written);
    // The server answers again once it goes on.
    ASSERT_TRUE(castra::client::zb::ZbService().GetSelfSerialNumber({"127.0.0.1", bench_->server->Port()}).Ok);
    // The aborted request may still reach the module once the server goes
    // on; nothing after it is sent, WR least of all.
    const std::vector<std::string> writes = Writes(bench_->sim->Frames());
    for (const std::string& w : writes) EXPECT_NE(w, "WR=");
    if (!c.Reading) {
      EXPECT_EQ(writes.at(0), "NI=7826793C313E");
    }
  }
}

}  // namespace
