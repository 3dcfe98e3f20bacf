// The device list flows without a window, against a real server's ALARM
// and an emulated PULSOR: each runs its store and the module restart as
// one wait with one busy box and a step text per step, a refusal or a
// bound reached ends it at its step, and Cancel stops the step in flight
// of a server that accepts and never answers. Behind a relay that holds
// the server's reply (the request was carried out), a Cancel says what it
// left: a list that may stand, a module started again or maybe left off.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <optional>

#include "Clients/Vesper/DeviceFlows.h"
#include "Clients/common/BasicRequests.h"
#include "Clients/common/ui/RequestRunner.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/BusyCancel.h"
#include "support/CastraServer.h"
#include "support/ScriptedDialogs.h"
#include "support/TcpRelay.h"

using castra_test::TAlarmDeviceEmulator;
using vesper::TFlowOutcome;
using vesper::TFlowStep;
using TEnd = vesper::TFlowOutcome::TEnd;
using TModule = vesper::TFlowOutcome::TModule;

namespace {

class DeviceFlows : public ::testing::Test {
 protected:
  void Start(int MonitorMs = 500) {
    castra_test::CastraServer::Options options;
    options.MonitorIntervalMs = MonitorMs;
    server = std::make_unique<castra_test::CastraServer>(options);
    castra_test::WriteAlarmDeviceFile(server->ConfigFolder() + "/alarmdevice.xml",
                                      {castra_test::AlarmDeviceItem("P1", dev3)});
    server->Start();
    ASSERT_TRUE(server->WaitModule("ALARM", "ONLINE", std::chrono::seconds(30))) << server->StderrText();
    QObject::connect(&runner, &castra::ui::TRequestRunner::StepShown, [this](const QString& S) {
      steps << S;
      boxes.push_back(runner.BusyBox());
    });
  }
  castra::client::TServerLink Link() const { return {"127.0.0.1", server->Port()}; }
  vesper::TAlarmDeviceList Read() {
    const auto list = castra::client::GetAlarmDeviceList(Link(), true);
    EXPECT_TRUE(list.Ok) << list.Error;
    return list.Value;
  }
  vesper::TDeviceFields NewDevice(const std::string& Name, const TAlarmDeviceEmulator& D) {
    vesper::TDeviceFields f;
    f.Name = Name;
    f.TypeIndex = 1;
    f.HostName = D.Address();
    f.Port = D.Port();
    return f;
  }
  static QString Text(const char* T) { return QString::fromUtf8(T); }
  // How often the server's log shows Line.
  int Logged(const std::string& Line) const {
    const std::string log = server->StderrText();
    int n = 0;
    for (std::size_t at = log.find(Line); at != std::string::npos; at = log.find(Line, at + 1)) ++n;
    return n;
  }

  castra_test::ScriptedDialogs dialogs;
  TAlarmDeviceEmulator dev3{"127.0.0.3"};
  TAlarmDeviceEmulator dev4{"127.0.0.4"};
  std::unique_ptr<castra_test::CastraServer> server;
  castra::ui::TRequestRunner runner{nullptr};
  QStringList steps;
  std::vector<QDialog*> boxes;  // the busy box at each step
};

}  // namespace

TEST_F(DeviceFlows, AddModifyAndRemoveStoreTheListAndRestartTheModuleInOneWait) {
  Start();
  vesper::TDeviceFlows flows(runner, Link());
  const TFlowOutcome added = flows.Add(Read(), NewDevice("P2", dev4));
  EXPECT_EQ(added.End, TEnd::Done) << added.Error;
  EXPECT_EQ(steps, (QStringList{Text(vesper::StoreStepText), Text(vesper::RestartStepText)}));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0], nullptr);
  EXPECT_EQ(boxes[0], boxes[1]) << "one busy box for every step";
  // The restarted module drives the new device.
  vesper::TAlarmDeviceList list = Read();
  ASSERT_EQ(list.Devices.size(), 2u);
  EXPECT_EQ(list.Devices[1].Name, "P2");
  EXPECT_FALSE(list.Devices[1].UID.empty());

  steps.clear();
  vesper::TDeviceFields renamed = NewDevice("P2 'renamed'", dev4);
  EXPECT_EQ(flows.Modify(list, 1, renamed).End, TEnd::Done);
  list = Read();
  EXPECT_EQ(list.Devices.at(1).Name, "P2 'renamed'");
  EXPECT_EQ(steps.size(), 2);

  EXPECT_EQ(flows.Remove(list, {0}).End, TEnd::Done);
  list = Read();
  ASSERT_EQ(list.Devices.size(), 1u);
  EXPECT_EQ(list.Devices[0].Name, "P2 'renamed'");
  EXPECT_FALSE(list.Devices[0].UID.empty());
  EXPECT_TRUE(dialogs.Boxes.empty()) << "a flow shows no box of its own";
}

TEST_F(DeviceFlows, AFailingStepEndsTheFlowThere) {
  Start();
  vesper::TDeviceFlows flows(runner, Link());
  const vesper::TAlarmDeviceList stale = Read();
  ASSERT_EQ(flows.Add(stale, NewDevice("P2", dev4)).End, TEnd::Done);

  // The server refuses a list read before the last change: no restart.
  steps.clear();
  const TFlowOutcome refused = flows.Remove(stale, {0});
  EXPECT_EQ(refused.End, TEnd::Refused);
  EXPECT_EQ(refused.Step, TFlowStep::Store);
  EXPECT_EQ(refused.Error, "Command failed, timestamp mismatch error");
  EXPECT_EQ(steps, QStringList{Text(vesper::StoreStepText)});
  EXPECT_EQ(Read().Devices.size(), 2u);
  // A position that is not there stops it before anything is sent.
  steps.clear();
  EXPECT_THROW(flows.Modify(Read(), 5, NewDevice("X", dev4)), vesper::EDeviceListError);
  EXPECT_TRUE(steps.isEmpty());
  // No server: the store fails with the reason.
  vesper::TDeviceFlows nowhere(runner, {"127.0.0.1", castra_test::FreeTcpPort()});
  const TFlowOutcome none = nowhere.Add(Read(), NewDevice("P3", dev4));
  EXPECT_EQ(none.End, TEnd::Refused);
  EXPECT_EQ(none.Error, "could not open socket(client)");
}

TEST_F(DeviceFlows, TheRestartsBoundEndsItAfterTheStore) {
  // The product's module tick, longer than the bound: the stop is not seen.
  Start(5000);
  vesper::TDeviceFlows flows(runner, Link());
  flows.RestartBound = std::chrono::milliseconds(100);
  const TFlowOutcome out = flows.Add(Read(), NewDevice("P2", dev4));
  EXPECT_EQ(out.End, TEnd::NotStopped);
  EXPECT_EQ(out.Step, TFlowStep::Restart);
  EXPECT_EQ(Read().Devices.size(), 2u) << "the store before it stands";
  // The start is still asked for: the module comes back.
  EXPECT_TRUE(server->WaitModule("ALARM", "ONLINE", std::chrono::seconds(30)));
}

TEST_F(DeviceFlows, CancelStopsTheStepInFlightOfAServerThatNeverAnswers) {
  Start();
  vesper::TDeviceFlows flows(runner, Link());
  flows.StartBound = std::chrono::milliseconds(300);
  const vesper::TAlarmDeviceList list = Read();
  // The store step: the server takes the connection and answers nothing.
  server->Freeze();
  std::optional<castra_test::BusyCancel> cancel;
  cancel.emplace([] { return true; });
  const TFlowOutcome stored = flows.Add(list, NewDevice("P2", dev4));
  ASSERT_TRUE(cancel->Pressed()) << "no busy box with Cancel";
  // Well inside the client's minute of waiting for an answer.
  EXPECT_LT(cancel->SincePress(), 10000) << "Cancel ends the wait";
  EXPECT_EQ(stored.End, TEnd::Cancelled);
  EXPECT_EQ(stored.Step, TFlowStep::Store);
  EXPECT_FALSE(stored.MayHaveStored) << "the request never reached the stopped server";
  EXPECT_EQ(steps, QStringList{Text(vesper::StoreStepText)});
  server->Thaw();

  // The restart step: the server stops answering while the flow waits
  // for the module.
  steps.clear();
  bool frozen = false;
  QObject::connect(&runner, &castra::ui::TRequestRunner::StepShown, [&](const QString& S) {
    if (S != Text(vesper::RestartStepText)) return;
    server->Freeze();
    frozen = true;
  });
  cancel.emplace([&] { return frozen; });
  const TFlowOutcome restarted = flows.Add(Read(), NewDevice("P2", dev4));
  server->Thaw();
  ASSERT_TRUE(cancel->Pressed()) << "no busy box with Cancel";
  EXPECT_LT(cancel->SincePress(), 10000) << "Cancel ends the wait";
  EXPECT_EQ(restarted.End, TEnd::Cancelled);
  EXPECT_EQ(restarted.Step, TFlowStep::Restart);
  // Stopped before its stop reached the server, the module runs on; after
  // it, the start got no answer from the stopped server: maybe left off.
  EXPECT_TRUE(restarted.Module == TModule::Untouched || restarted.Module == TModule::MayBeOff);
  castra::client::StartupModule(Link(), "ALARM");
  ASSERT_TRUE(server->WaitModule("ALARM", "ONLINE", std::chrono::seconds(30)));
  EXPECT_GE(Read().Devices.size(), 2u) << "the store before it stands";
}

TEST_F(DeviceFlows, AStoreStoppedAfterItWentOutMayStandAndRestartsNothing) {
  Start();
  castra_test::TcpRelay relay("127.0.0.1", server->Port());
  vesper::TDeviceFlows flows(runner, {"127.0.0.1", relay.Port()});
  const vesper::TAlarmDeviceList list = Read();
  relay.HoldReplies(true);
  castra_test::BusyCancel cancel([&] { return relay.WaitHeld(0); }, [&] { relay.HoldReplies(false); });
  const TFlowOutcome out = flows.Add(list, NewDevice("P2", dev4));
  ASSERT_TRUE(cancel.Pressed());
  EXPECT_EQ(out.End, TEnd::Cancelled);
  EXPECT_EQ(out.Step, TFlowStep::Store);
  EXPECT_TRUE(out.MayHaveStored);
  const vesper::TAlarmDeviceList now = Read();
  ASSERT_EQ(now.Devices.size(), 2u) << "the server stored the list whose reply was held";
  EXPECT_TRUE(now.Devices[1].UID.empty()) << "no restart: the module does not drive the new device";
  EXPECT_EQ(Logged("ShutdownModules: start... module = ALARM"), 0);
}

TEST_F(DeviceFlows, ARestartStoppedAfterItsStopStartsTheModuleOrSaysItMayBeOff) {
  Start();
  castra_test::TcpRelay relay("127.0.0.1", server->Port());
  vesper::TDeviceFlows flows(runner, {"127.0.0.1", relay.Port()});
  flows.StartBound = std::chrono::milliseconds(300);
  const std::string started = "StartupModules: start... module = ALARM";

  // The server switched the module off (the reply to the stop is held);
  // the Cancel comes then: the start still follows, in the same wait.
  relay.HoldReplies(true);
  {
    castra_test::BusyCancel cancel([&] { return relay.WaitHeld(0); }, [&] { relay.HoldReplies(false); });
    const TFlowOutcome out = flows.Restart();
    ASSERT_TRUE(cancel.Pressed());
    EXPECT_EQ(out.End, TEnd::Cancelled);
    EXPECT_EQ(out.Step, TFlowStep::Restart);
    EXPECT_EQ(out.Module, TModule::StartAsked);
  }
  EXPECT_EQ(Logged("ShutdownModules: start... module = ALARM"), 1);
  EXPECT_EQ(Logged(started), 1) << "the start followed the stopped restart";
  EXPECT_TRUE(server->WaitModule("ALARM", "ONLINE", std::chrono::seconds(30)));
  EXPECT_EQ(steps, QStringList{Text(vesper::RestartStepText)}) << "one wait, one step";

  // The same, but the server stops answering once it took the stop: the
  // start gets no answer within its bound, and the outcome says the
  // module may be left off, as it is.
  relay.HoldReplies(true);
  {
    castra_test::BusyCancel cancel([&] {
      if (!relay.WaitHeld(0)) return false;
      server->Freeze();
      return true;
    });
    const TFlowOutcome out = flows.Restart();
    ASSERT_TRUE(cancel.Pressed());
    EXPECT_EQ(out.End, TEnd::Cancelled);
    EXPECT_EQ(out.Module, TModule::MayBeOff);
  }
  server->Thaw();
  relay.HoldReplies(false);
  EXPECT_TRUE(server->WaitModule("ALARM", "OFFLINE", std::chrono::seconds(30)));
  EXPECT_EQ(Logged(started), 1);
}
