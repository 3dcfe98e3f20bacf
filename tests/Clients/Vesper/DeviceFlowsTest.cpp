// The device list flows without a window, against a real server's ALARM
// and an emulated PULSOR: each runs its store and the module restart as
// one wait with one busy box and a step text per step, a refusal or a
// bound reached ends it at its step, and Cancel stops the step in flight
// of a server that accepts and never answers.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "Clients/Vesper/DeviceFlows.h"
#include "Clients/common/BasicRequests.h"
#include "Clients/common/ui/RequestRunner.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/BusyCanceller.h"
#include "support/CastraServer.h"
#include "support/ScriptedDialogs.h"

using castra_test::TAlarmDeviceEmulator;
using vesper::TFlowOutcome;
using vesper::TFlowStep;
using TEnd = vesper::TFlowOutcome::TEnd;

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
  const vesper::TAlarmDeviceList list = Read();
  // The store step: the server takes the connection and answers nothing.
  server->Freeze();
  auto cancel = std::make_unique<castra_test::TBusyCanceller>(Text(vesper::StoreStepText));
  const TFlowOutcome stored = flows.Add(list, NewDevice("P2", dev4));
  ASSERT_TRUE(cancel->Pressed()) << "no busy box with Cancel";
  EXPECT_LT(cancel->SincePress(), castra_test::kCancelEndsWithinMs) << "Cancel ends the wait";
  EXPECT_EQ(stored.End, TEnd::Cancelled);
  EXPECT_EQ(stored.Step, TFlowStep::Store);
  EXPECT_EQ(steps, QStringList{Text(vesper::StoreStepText)});
  server->Thaw();

  // The restart step: the server stops answering while the flow waits
  // for the module.
  steps.clear();
  QObject::connect(&runner, &castra::ui::TRequestRunner::StepShown, [&](const QString& S) {
    if (S == Text(vesper::RestartStepText)) server->Freeze();
  });
  cancel = std::make_unique<castra_test::TBusyCanceller>(Text(vesper::RestartStepText));
  const TFlowOutcome restarted = flows.Add(Read(), NewDevice("P2", dev4));
  server->Thaw();
  ASSERT_TRUE(cancel->Pressed()) << "no busy box with Cancel";
  EXPECT_LT(cancel->SincePress(), castra_test::kCancelEndsWithinMs) << "Cancel ends the wait";
  EXPECT_EQ(restarted.End, TEnd::Cancelled);
  EXPECT_EQ(restarted.Step, TFlowStep::Restart);
  // The module may be left off (the box that shows this outcome asks the
  // user to look at it); once started, it holds the stored list.
  castra::client::StartupModule(Link(), "ALARM");
  ASSERT_TRUE(server->WaitModule("ALARM", "ONLINE", std::chrono::seconds(30)));
  EXPECT_GE(Read().Devices.size(), 2u) << "the store before it stands";
}
