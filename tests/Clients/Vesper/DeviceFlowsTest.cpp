// The device list flows without a window, against a real server's ALARM
// and an emulated PULSOR: each runs its store and the module restart as
// one wait with one busy box and a step text per step, a refusal or a
// bound reached ends it at its step, and Cancel stops the step in flight
// of a server that accepts and never answers. Behind a relay that holds
// the server's reply (the request was carried out), a Cancel, or a reply
// kept away without one (the link cut, the server stopped), says what it
// left: a list that may stand, a module started again or maybe left off.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <optional>
#include <thread>

#include "Clients/Vesper/DeviceFlows.h"
#include "Clients/common/BasicRequests.h"
#include "Clients/common/ui/RequestRunner.h"
#include "kovel/XmlLines.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/BusyCancel.h"
#include "support/CastraServer.h"
#include "support/ScriptedDialogs.h"
#include "support/LostReply.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"

using castra_test::TAlarmDeviceEmulator;
using vesper::TFlowOutcome;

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
  // The list, once the module answers (it may be restarting still).
  vesper::TAlarmDeviceList Read() {
    auto list = castra::client::GetAlarmDeviceList(Link(), true);
    for (int i = 0; i < 300 && !list.Ok; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      list = castra::client::GetAlarmDeviceList(Link(), true);
    }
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
  // The devices of the server's device file, whatever its module does.
  std::size_t FileDevices() const {
    pugi::xml_document doc;
    kovel::LoadBytes(doc, castra_test::ReadFileBytes(server->ConfigFolder() + "/alarmdevice.xml"));
    const auto items = doc.document_element().child("AlarmDeviceList").children("Item");
    return static_cast<std::size_t>(std::distance(items.begin(), items.end()));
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
  EXPECT_TRUE(added.Done()) << added.Error;
  EXPECT_TRUE(added.Wrote);
  // The store's step shows only when it is slow; the restart's box stands
  // at once.
  ASSERT_FALSE(steps.isEmpty());
  EXPECT_EQ(steps.last(), Text(vesper::RestartStepText));
  EXPECT_LE(steps.size(), 2);
  EXPECT_EQ(steps.front(), steps.size() == 2 ? Text(vesper::StoreStepText) : Text(vesper::RestartStepText));
  EXPECT_NE(boxes.back(), nullptr);
  EXPECT_EQ(boxes.front(), boxes.back()) << "one busy box for every step";
  // The restarted module drives the new device.
  vesper::TAlarmDeviceList list = Read();
  ASSERT_EQ(list.Devices.size(), 2u);
  EXPECT_EQ(list.Devices[1].Name, "P2");
  EXPECT_FALSE(list.Devices[1].UID.empty());

  steps.clear();
  vesper::TDeviceFields renamed = NewDevice("P2 'renamed'", dev4);
  EXPECT_TRUE(flows.Modify(list, 1, renamed).Done());
  list = Read();
  EXPECT_EQ(list.Devices.at(1).Name, "P2 'renamed'");
  EXPECT_EQ(steps.last(), Text(vesper::RestartStepText));

  EXPECT_TRUE(flows.Remove(list, {0}).Done());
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
  ASSERT_TRUE(flows.Add(stale, NewDevice("P2", dev4)).Done());

  // The server refuses a list read before the last change: no restart.
  steps.clear();
  const TFlowOutcome refused = flows.Remove(stale, {0});
  EXPECT_TRUE(refused.Failed());
  EXPECT_FALSE(refused.MayHaveChanged());
  EXPECT_EQ(refused.Step, vesper::StoreStep);
  EXPECT_EQ(refused.Error, "Command failed, timestamp mismatch error");
  EXPECT_EQ(refused.Text, " (Vesper-RemoveAlarmDevice-001)");
  EXPECT_EQ(refused.LogLines, std::vector<std::string>{"RemoveAlarmDevice:*ERROR* ReplaceAlarmDeviceList failed. "
                                                       "Command failed, timestamp mismatch error"});
  EXPECT_FALSE(steps.contains(Text(vesper::RestartStepText)));
  EXPECT_EQ(Read().Devices.size(), 2u);
  // A position that is not there stops it before anything is sent.
  steps.clear();
  EXPECT_THROW(flows.Modify(Read(), 5, NewDevice("X", dev4)), vesper::EDeviceListError);
  EXPECT_TRUE(steps.isEmpty());
  // No server: the store fails with the reason.
  castra_test::ClosedTcpPort nobody;
  vesper::TDeviceFlows nowhere(runner, {"127.0.0.1", nobody.Port()});
  const TFlowOutcome none = nowhere.Add(Read(), NewDevice("P3", dev4));
  EXPECT_TRUE(none.Failed());
  EXPECT_FALSE(none.MayHaveRun) << "nothing went out";
  EXPECT_EQ(none.Error, "could not open socket(client)");
}

TEST_F(DeviceFlows, TheRestartsBoundEndsItAfterTheStore) {
  // The product's module tick, longer than the bound: the stop is not seen.
  Start(5000);
  vesper::TDeviceFlows flows(runner, Link());
  flows.RestartBound = std::chrono::milliseconds(100);
  const TFlowOutcome out = flows.Add(Read(), NewDevice("P2", dev4));
  EXPECT_TRUE(out.Failed());
  EXPECT_TRUE(out.Wrote);
  EXPECT_EQ(out.Text, "アラームモジュールが 0 秒以内に停止しませんでした。  (Vesper-RestartAlarmModule-001)");
  EXPECT_EQ(out.LogLines, std::vector<std::string>{"RestartAlarmModule:*ERROR* ALARM did not stop within 0 s"});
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
  // Once the box shows the step: a store that waits is named.
  cancel.emplace([] { return true; }, nullptr, Text(vesper::StoreStepText));
  const TFlowOutcome stored = flows.Add(list, NewDevice("P2", dev4));
  ASSERT_TRUE(cancel->Pressed()) << "no busy box with Cancel";
  // Well inside the client's minute of waiting for an answer.
  EXPECT_LT(cancel->SincePress(), 10000) << "Cancel ends the wait";
  EXPECT_TRUE(stored.Cancelled());
  EXPECT_EQ(stored.Step, vesper::StoreStep);
  EXPECT_FALSE(stored.MayHaveChanged()) << "the request never reached the stopped server";
  EXPECT_TRUE(stored.Left.empty());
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
  EXPECT_TRUE(restarted.Cancelled());
  EXPECT_TRUE(restarted.Wrote) << "the list was stored first";
  EXPECT_NE(restarted.Step, vesper::StoreStep);
  // Stopped before its stop reached the server, the module runs on; after
  // it, the start got no answer from the stopped server: maybe left off.
  EXPECT_TRUE(restarted.Left == vesper::UntouchedText || restarted.Left == vesper::MayBeOffText) << restarted.Left;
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
  EXPECT_TRUE(out.Cancelled());
  EXPECT_EQ(out.Step, vesper::StoreStep);
  EXPECT_TRUE(out.MayHaveRun);
  EXPECT_EQ(out.Left, vesper::NotRestartedText);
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
    EXPECT_TRUE(out.Cancelled());
    EXPECT_FALSE(out.MayHaveChanged()) << "a restart changes no stored data";
    EXPECT_EQ(out.Left, vesper::StartAskedText);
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
    EXPECT_TRUE(out.Cancelled());
    EXPECT_EQ(out.Left, vesper::MayBeOffText);
  }
  server->Thaw();
  relay.HoldReplies(false);
  EXPECT_TRUE(server->WaitModule("ALARM", "OFFLINE", std::chrono::seconds(30)));
  EXPECT_EQ(Logged(started), 1);
}

TEST_F(DeviceFlows, AStopOrStoreWithoutAReplyAndWithoutCancelMayHaveBeenDoneAndStartsTheModuleAgain) {
  Start();
  castra_test::TcpRelay relay("127.0.0.1", server->Port());
  vesper::TDeviceFlows flows(runner, {"127.0.0.1", relay.Port()});
  flows.StartBound = std::chrono::milliseconds(500);
  const std::string stop = "ShutdownModules: start... module = ALARM";
  const std::string start = "StartupModules: start... module = ALARM";
  struct TCase {
    const char* Name;
    bool Restart;  // the restart alone, else an add
    std::function<void()> Hold;
    bool ServerStops;  // else the link is cut
    const char* Left;
    int Stops, Starts;  // how often the server did each, this case
    const char* Module;  // the module's state once the server answers
  };
  const TCase cases[] = {
      {"the store's reply held, the link cut", false, [&] { relay.HoldReplies(true); }, false,
       vesper::NotRestartedText, 0, 0, "ONLINE"},
      {"the stop's reply held, the link cut: the start follows", true, [&] { relay.HoldReplies(true); }, false,
       vesper::StartAskedText, 1, 1, "ONLINE"},
      {"the stop's reply held, the server stopped: the start gets no answer", false,
       [&] { relay.HoldRepliesAfter(1); }, true, vesper::MayBeOffText, 1, 0, "OFFLINE"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int stops = Logged(stop), starts = Logged(start);
    const std::size_t devices = FileDevices();
    const vesper::TAlarmDeviceList list = Read();
    castra_test::LostReply lost(relay, *server, c.ServerStops);
    c.Hold();
    const TFlowOutcome out =
        c.Restart ? flows.Restart() : flows.Add(list, NewDevice("P" + std::to_string(devices + 1), dev4));
    lost.Answer();
    ASSERT_TRUE(lost.Lost()) << "the reply was never held";
    EXPECT_TRUE(out.Unanswered()) << "never a failure: it may have been done";
    EXPECT_TRUE(out.Error.rfind("KOVELClient: ", 0) == 0) << "the request's own error: " << out.Error;
    EXPECT_EQ(out.Left, c.Left);
    EXPECT_EQ(out.Wrote, !c.Restart && std::string(c.Left) != vesper::NotRestartedText) << "the store had its reply";
    EXPECT_TRUE(server->WaitModule("ALARM", c.Module, std::chrono::seconds(30)));
    EXPECT_EQ(Logged(stop) - stops, c.Stops);
    EXPECT_EQ(Logged(start) - starts, c.Starts);
    EXPECT_EQ(FileDevices(), devices + (c.Restart ? 0 : 1)) << "the server stored the list";
    if (std::string(c.Module) == "OFFLINE") castra::client::StartupModule(Link(), "ALARM");
    ASSERT_TRUE(server->WaitModule("ALARM", "ONLINE", std::chrono::seconds(30)));
  }
}

TEST_F(DeviceFlows, ALampTestWhoseSignalGotNoReplyEndsThereAndSwitchesTheLampsOff) {
  Start();
  castra_test::TcpRelay relay("127.0.0.1", server->Port());
  vesper::TDeviceFlows flows(runner, {"127.0.0.1", relay.Port()});
  // Shorter than the reply wait of a frozen server's request.
  flows.SignalBound = std::chrono::seconds(1);
  const std::string uid = Read().Devices.at(0).UID;
  struct TCase {
    const char* Name;
    bool ServerStops;  // else the link is cut
    const char* Error;  // how the request's error begins
    const char* Left;
  } cases[] = {
      // The switch-off reaches the device: nothing is left lit.
      {"the link cut once the first signal went out", false, "KOVELClient: ", ""},
      // Nothing answers within the bound, the switch-off neither.
      {"the server stopped once the first signal went out", true, "no reply within 1 s", vesper::LampsMayBeOnText},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    steps.clear();
    dev3.SetSignal(0x01);
    castra_test::LostReply lost(relay, *server, c.ServerStops);
    relay.HoldRepliesAfter(1);  // the read of the target passes
    const auto began = std::chrono::steady_clock::now();
    const TFlowOutcome out = flows.LampTest({uid});
    const auto took = std::chrono::steady_clock::now() - began;
    lost.Answer();
    ASSERT_TRUE(lost.Lost()) << "the reply was never held";
    EXPECT_TRUE(out.Unanswered()) << "never a failure: it may have reached the device";
    EXPECT_EQ(out.Step, "FetchAndUpdateAlarm");
    EXPECT_EQ(out.Error.rfind(c.Error, 0), 0u) << out.Error;
    EXPECT_EQ(out.Left, c.Left);
    EXPECT_TRUE(steps.isEmpty()) << "no later step ran: " << steps.join("|").toStdString();
    EXPECT_LT(took, std::chrono::seconds(10)) << "each signal within its bound";
    if (!c.ServerStops) EXPECT_EQ(dev3.Signal(), 0) << "switched off again";
  }
}
