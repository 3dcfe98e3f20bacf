// The settings editor's flows without a window, against the real server's
// ZB service and the simulated ZigBee network, each run as the kit runs a
// flow: a read and a write that run to their end, a failure at a step in
// the middle, Cancel while a step waits for a server that accepts and never
// answers (stopped with SIGSTOP), and a write whose reply the link lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "Clients/RadioTools/EditorFlows.h"
#include "RadioTools/RadioToolFixture.h"
#include "RadioTools/ZigBeeValues.h"
#include "Clients/common/ZbRequests.h"
#include "Clients/common/ui/FlowRun.h"
#include "support/BusyCancel.h"
#include "support/LostReply.h"
#include "support/TcpRelay.h"

using namespace radiotest;
using castra::client::TFlowOutcome;
using castra::ui::TFlowSteps;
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

  static TEditorFlows Flows(int Port = 0) {
    return TEditorFlows(radiotools::PellamKind(),
                        castra::client::TServerLink("127.0.0.1", Port != 0 ? Port : bench_->server->Port()));
  }
  // The read, and the write (Written: the parameters it wrote), each as
  // one flow of the kit on the runner.
  castra::client::TFlowResult<radiotools::TEditorValues> Read(const TEditorFlows& F, TSteps& Steps) {
    castra::client::TFlowResult<radiotools::TEditorValues> out;
    castra::ui::RunFlow(runner, out, "", [&](TFlowSteps& S) {
      out.Value = F.Read(S, kRouter, radiotools::kRouter, Steps.Sink());
    });
    return out;
  }
  TFlowOutcome Write(const TEditorFlows& F, const std::string& Target, const std::vector<TWriteItem>& Writes,
                     bool NonVolatile, TSteps& Steps, int* Written = nullptr) {
    TFlowOutcome out;
    castra::ui::RunFlow(runner, out, "", [&](TFlowSteps& S) {
      const int n = F.Write(S, Target, kSelf, Writes, NonVolatile, Steps.Sink());
      if (Written != nullptr) *Written = n;
    });
    return out;
  }

  castra::ui::TRequestRunner runner{nullptr};
  static std::vector<TWriteItem> TwoWrites() {
    return {{Index("NI"), "x&y<1>", true}, {Index("NT"), "20", false}};
  }

  static RadioToolBench* bench_;
};

RadioToolBench* EditorFlows::bench_ = nullptr;

TEST_F(EditorFlows, ReadThenWriteRunToTheirEnd) {
  TSteps steps;
  const auto read = Read(Flows(), steps);
  ASSERT_TRUE(read.Done()) << read.Step << " " << read.Error;
  EXPECT_EQ(read.Value.SelfSerial, kSelf);
  const std::vector<radiotools::TKeptValue>& values = read.Value.Values;
  EXPECT_EQ(values[Index("NI")].Text, "SENSOR-1");
  EXPECT_EQ(values[Index("NT")].Number, 0x3C);
  EXPECT_EQ(values[Index("%V")].Number, 3638);
  EXPECT_FALSE(values[Index("ST")].Applies);  // an end device's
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
  int count = 0;
  const TFlowOutcome write = Write(Flows(), kRouter, TwoWrites(), true, written, &count);
  ASSERT_TRUE(write.Done()) << write.Step << " " << write.Error;
  EXPECT_TRUE(write.Wrote);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Writes(bench_->sim->Frames()), (std::vector<std::string>{"NI=7826793C313E", "NT=20", "WR="}));
  const std::string text = "XBee デバイスを設定しています";
  EXPECT_EQ(written.Seen, (std::vector<std::string>{text + " 1/3", text + " 2/3", text + " 3/3"}));

  // The server's own module goes without a remote address; no WR unless
  // asked.
  TSteps none;
  ASSERT_TRUE(Write(Flows(), kSelf, {{Index("NT"), "21", false}}, false, none).Done());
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
    TFlowOutcome outcome;
    int written = 0;
    if (c.Reading) {
      outcome = Read(Flows(), steps);
    } else {
      outcome = Write(Flows(), kRouter, TwoWrites(), true, steps, &written);
    }
    bench_->Sim("mode normal");
    EXPECT_TRUE(outcome.Failed());
    EXPECT_FALSE(outcome.MayHaveRun) << "the server answered: a failure";
    EXPECT_EQ(outcome.Step + " failed", c.Error);
    EXPECT_FALSE(outcome.Error.empty());
    EXPECT_EQ(outcome.Text, " (Pellam-ModifyOrtley-014)");
    EXPECT_EQ(outcome.LogLines, std::vector<std::string>{"ModifyOrtley:*EXCEPTION* " + c.Error});
    EXPECT_TRUE(outcome.Left.empty()) << "a failure says nothing of WR";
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
    std::string Logged;
  };
  const TCase cases[] = {
      {"the tenth read", true, 10, "NP", 0, "ModifyOrtley: reading cancelled, nothing written"},
      {"the second write", false, 2, "NT", 1, "ModifyOrtley: writing cancelled after 1 of 2 parameters written, WR not sent"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFlowOutcome outcome;
    int written = 0;
    std::atomic<bool> frozen{false};
    TSteps steps;
    // The flow's thread stops the server at the step; the user's Cancel
    // follows on the busy box.
    steps.At = [&](int Done) {
      if (Done != c.FreezeAt) return;
      bench_->server->Freeze();
      frozen = true;
    };
    castra_test::BusyCancel cancel([&] { return frozen.load(); });
    if (c.Reading) {
      outcome = Read(Flows(), steps);
    } else {
      outcome = Write(Flows(), kRouter, TwoWrites(), true, steps, &written);
    }
    bench_->server->Thaw();
    ASSERT_TRUE(cancel.Pressed());
    EXPECT_TRUE(outcome.Cancelled()) << outcome.Error;
    EXPECT_EQ(outcome.Step, c.Step);
    EXPECT_EQ(written, c.Written);
    EXPECT_FALSE(outcome.MayHaveRun) << "the stopped server never took the request";
    EXPECT_EQ(outcome.LogLines.back(), c.Logged);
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

TEST_F(EditorFlows, AWriteWhoseReplyTheLinkLostMayBeOnTheModuleAndEndsTheWrites) {
  castra_test::TcpRelay relay("127.0.0.1", bench_->server->Port());
  TSteps steps;
  // The first write's reply is held; the link breaks once it is.
  steps.At = [&](int Done) {
    if (Done == 1) relay.HoldReplies(true);
  };
  castra_test::LostReply lost(relay, *bench_->server, false);
  int written = 0;
  const TFlowOutcome o = Write(Flows(relay.Port()), kRouter, TwoWrites(), true, steps, &written);
  ASSERT_TRUE(lost.Lost());
  EXPECT_TRUE(o.Unanswered()) << "never a failure: it may have been done";
  EXPECT_EQ(o.Step, "NI");
  EXPECT_FALSE(o.Error.empty());
  EXPECT_EQ(written, 0);
  EXPECT_EQ(o.Left, radiotools::NotStoredText);
  // One line for the one end, with the request's error.
  EXPECT_EQ(o.LogLines.back(),
            "ModifyOrtley: writing got no reply after 0 of 2 parameters written, NI was sent and may have been done, "
            "WR not sent (" + o.Error + ")");
  EXPECT_EQ(std::count_if(o.LogLines.begin(), o.LogLines.end(),
                          [](const std::string& L) { return L.find("got no reply") != std::string::npos; }),
            1);
  EXPECT_EQ(Writes(bench_->sim->Frames()), std::vector<std::string>{"NI=7826793C313E"})
      << "the server carried it out; nothing after it was sent";
}

}  // namespace
