// Vesper offscreen against a real server's ALARM, with emulated alarm
// devices (PULSOR, VUROVURE) and a running Rundle as the RUNDLE device: the
// list, the changes read back from the server's device file, the restart,
// the device tests and settings, and the boxes of each failure.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <pugixml.hpp>

#include "Clients/Rundle/RundleForm.h"
#include "Clients/Vesper/DetailConfigForm.h"
#include "Clients/Vesper/DeviceForm.h"
#include "Clients/Vesper/MainForm.h"
#include "Clients/Vesper/SmallForms.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/BusyCancel.h"
#include "support/CastraServer.h"
#include "support/KeyFocus.h"
#include "support/ProgramEvents.h"
#include "support/LostReply.h"
#include "support/ScriptedDialogs.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"

using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using castra_test::CastraServer;
using castra_test::TAlarmDeviceEmulator;

namespace {

enum { ColNo, ColEnabled, ColType, ColAlert, ColName, ColGroup, ColHost, ColPort, ColLost, ColUID };

using TItem = castra_test::TAlarmDeviceFileItem;

// The server's alarm device file: its items' element texts, one map each.
using TFileItem = std::map<std::string, std::string>;

class Vesper : public ::testing::Test {
 protected:
  // Monitor: the server's module tick.
  void Start(const std::vector<TItem>& Items, int MonitorMs = 500) {
    castra_test::CastraServer::Options options;
    options.MonitorIntervalMs = MonitorMs;
    server = std::make_unique<castra_test::CastraServer>(options);
    CastraServer& server = *this->server;
    castra_test::WriteAlarmDeviceFile(File(), Items, "2024/05/06 07:08:09");
    server.Start();
    ASSERT_TRUE(server.WaitModule("ALARM", "ONLINE", std::chrono::seconds(30))) << server.StderrText();
    form = std::make_unique<vesper::TMainForm>();
    form->UseServer("127.0.0.1", server.Port(), "");
    // A dialog a test did not expect fails it instead of waiting for a user.
    form->ShowModal = [](QDialog& D) {
      ADD_FAILURE() << "unexpected dialog " << D.objectName().toStdString();
      return false;
    };
    form->UpdateAlarmList();
  }
  std::string File() const { return server->ConfigFolder() + "/alarmdevice.xml"; }
  std::vector<TFileItem> FileItems() {
    pugi::xml_document doc;
    kovel::LoadBytes(doc, castra_test::ReadFileBytes(File()));
    std::vector<TFileItem> out;
    for (pugi::xml_node i : doc.document_element().child("AlarmDeviceList").children("Item")) {
      TFileItem m;
      for (pugi::xml_node e : i.children()) m[e.name()] = e.text().get();
      out.push_back(m);
    }
    return out;
  }
  static TItem Device(const std::string& Name, const std::string& Type, const TAlarmDeviceEmulator& D) {
    return castra_test::AlarmDeviceItem(Name, D, Type);
  }
  // Another client replaces the device list with one device named Name.
  void OtherClientStores(const std::string& Name) {
    kovel::Lines other;
    kovel::BuildCmdSkel2("ALARM", "ReplaceAlarmDeviceList", other, {});
    kovel::AppendXMLList({"<Document>", "<AlarmDeviceList>", "<Item><Name>" + Name + "</Name></Item>",
                          "</AlarmDeviceList>", "</Document>"},
                         other);
    ASSERT_EQ(castra_test::ReplyResult(server->Call(other)), "Success");
  }
  QTreeWidgetItem* Row(const QString& Name) {
    for (int i = 0; i < form->List()->topLevelItemCount(); ++i) {
      if (form->List()->topLevelItem(i)->text(ColName) == Name) return form->List()->topLevelItem(i);
    }
    return nullptr;
  }
  void Select(const QStringList& Names) {
    form->List()->clearSelection();
    for (const QString& n : Names) {
      ASSERT_NE(Row(n), nullptr) << n.toStdString();
      Row(n)->setSelected(true);
    }
  }
  // Answers the next modal dialogs with Fill (true: OK).
  void AnswerDialogs(std::function<bool(QDialog&)> Fill) { form->ShowModal = std::move(Fill); }
  // Answers the device dialog with a device named Name at D, after Then
  // (a relay told to hold the store's reply, say).
  void AnswerNewDevice(const std::string& Name, const TAlarmDeviceEmulator& D, std::function<void()> Then) {
    AnswerDialogs([Name, &D, Then = std::move(Then)](QDialog& Dialog) {
      auto* f = dynamic_cast<vesper::TDeviceForm*>(&Dialog);
      f->DeviceNameEdit->setText(QString::fromStdString(Name));
      f->DeviceHostEdit->setText(QString::fromStdString(D.Address()));
      f->DevicePortSpn->setValue(D.Port());
      Then();
      return true;
    });
  }

  castra_test::ScriptedDialogs dialogs;
  TAlarmDeviceEmulator dev3{"127.0.0.3"};
  TAlarmDeviceEmulator dev4{"127.0.0.4"};
  TAlarmDeviceEmulator dev5{"127.0.0.5"};
  std::unique_ptr<castra_test::CastraServer> server;
  std::unique_ptr<vesper::TMainForm> form;
};

}  // namespace

TEST_F(Vesper, TheListShowsTheDeviceFileWithTheRunningModulesFields) {
  Start({Device("P1", "PULSOR", dev3), {"Off", "127.0.0.9", "1", "RUNDLE", "False", "Line2", "true"},
         Device("V1", "VUROVURE", dev4)});
  ASSERT_EQ(form->List()->topLevelItemCount(), 3);
  EXPECT_EQ(form->List()->ColumnTexts(ColNo), (QStringList{"001", "002", "003"}));
  EXPECT_EQ(form->List()->ColumnTexts(ColEnabled), (QStringList{"○", " ", "○"}));
  EXPECT_EQ(form->List()->ColumnTexts(ColType), (QStringList{"PULSOR", "RUNDLE", "VUROVURE"}));
  EXPECT_EQ(form->List()->ColumnTexts(ColPort)[0], QString::number(dev3.Port()));
  // Only the devices the module drives have a UID.
  const QStringList uids = form->List()->ColumnTexts(ColUID);
  EXPECT_FALSE(uids[0].isEmpty());
  EXPECT_TRUE(uids[1].isEmpty());
  EXPECT_FALSE(uids[2].isEmpty());
  EXPECT_EQ(form->LastUpdate(), "2024/05/06 07:08:09");
  EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(Vesper, ButtonStatesFollowTheSelection) {
  Start({Device("A", "PULSOR", dev3), Device("B", "PULSOR", dev4), Device("C", "RUNDLE", dev5)});
  auto states = [&] {
    std::string s;
    for (QAction* a : {form->AddAct, form->RemoveAct, form->RestartAct, form->LampTestAct, form->MessageAct,
                       form->ErrorResetAct, form->SyncClockAct, form->ModifyAct, form->ConfigAct, form->ADFlagsAct,
                       form->EraseAct, form->N1, form->N2, form->N4, form->N5})
      s += a->isEnabled() ? '1' : '0';
    return s;
  };
  //                          add rem rst lmp msg err clk mod cfg ad era N1 N2 N4 N5
  const struct {
    QStringList Selected;
    const char* States;
  } cases[] = {
      {{}, "101001000000010"},
      {{"B"}, "111111111111111"},
      {{"A", "C"}, "111111100001111"},
      {{"A", "B", "C"}, "111111100000001"},
  };
  for (const auto& c : cases) {
    Select(c.Selected);
    EXPECT_EQ(states(), c.States) << c.Selected.join(',').toStdString();
  }
  // The popup: the same type as the row last chosen by the user.
  form->List()->clearSelection();
  form->List()->setCurrentItem(Row("A"));  // the user's click
  form->SelectSameDeviceType();
  EXPECT_TRUE(Row("B")->isSelected());
  EXPECT_FALSE(Row("C")->isSelected());
  form->SelectAllDevices();
  EXPECT_EQ(form->List()->selectedItems().size(), 3);
  form->DeselectAllDevices();
  EXPECT_EQ(states(), "101001000000010");
}

TEST_F(Vesper, AddModifyAndRemoveReachTheDeviceFileAndRestartTheModule) {
  Start({Device("P1", "PULSOR", dev3)});
  const QString group = QStringLiteral("A&B <工場> \"1\"");
  // Add: the dialog gets a new name; the typed texts go as typed.
  AnswerDialogs([&](QDialog& D) {
    auto* f = dynamic_cast<vesper::TDeviceForm*>(&D);
    EXPECT_TRUE(f->DeviceNameEdit->text().startsWith("ALARM_"));
    EXPECT_EQ(f->windowTitle(), QStringLiteral("新規アラームデバイスの情報"));
    // Another device's name (ALARM would skip the second one) is refused.
    f->DeviceNameEdit->setText(QStringLiteral("p1"));
    EXPECT_FALSE(f->OkBtn->isEnabled());
    EXPECT_EQ(f->Problem->text(), QStringLiteral("同じ名前のデバイスが既にあります"));
    f->DeviceNameEdit->setText(QStringLiteral("</Name>&<x>"));
    f->DeviceGroupEdit->setText(group);
    f->DeviceTypeRdo->button(1)->setChecked(true);
    f->UseSysErrorChk->setChecked(false);
    f->DeviceHostEdit->setText(QString::fromStdString(dev4.Address()));
    f->DevicePortSpn->setValue(dev4.Port());
    return true;
  });
  form->AddClick();
  ASSERT_EQ(dialogs.Texts(), (QStringList{QStringLiteral("アラームデバイスの追加を行います。続けますか?"),
                                          QStringLiteral("デバイスを追加しました。")}));
  std::vector<TFileItem> items = FileItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]["Name"], "</Name>&<x>");
  EXPECT_EQ(items[1]["Group"], group.toStdString());
  EXPECT_EQ(items[1]["Type"], "PULSOR");
  EXPECT_EQ(items[1]["IsSystemAlertDevice"], "False");
  EXPECT_EQ(items[1]["PortNumber"], std::to_string(dev4.Port()));
  EXPECT_EQ(items[1].count("UID"), 0u);  // the run-time fields stay out of the file
  EXPECT_EQ(items[0].count("UID"), 0u);
  // The module was restarted: it drives the new device, and the list shows it.
  ASSERT_NE(Row("</Name>&<x>"), nullptr);
  EXPECT_FALSE(Row("</Name>&<x>")->text(ColUID).isEmpty());
  EXPECT_NE(form->LastUpdate(), "2024/05/06 07:08:09");
  EXPECT_TRUE(form->StatusText().isEmpty());

  // A second add shows what was typed the first time, with a new name.
  dialogs.Boxes.clear();
  AnswerDialogs([&](QDialog& D) {
    auto* f = dynamic_cast<vesper::TDeviceForm*>(&D);
    EXPECT_TRUE(f->DeviceNameEdit->text().startsWith("ALARM_"));
    EXPECT_EQ(f->DeviceGroupEdit->text(), group);
    EXPECT_EQ(f->DeviceTypeRdo->checkedId(), 1);
    EXPECT_EQ(f->DevicePortSpn->value(), dev4.Port());
    return false;
  });
  form->AddClick();
  EXPECT_EQ(FileItems().size(), 2u);

  // Modify after a sort: the row's "No", not its place, finds the record.
  form->List()->ColumnClick(ColName);  // descending: P1 first
  ASSERT_EQ(form->List()->topLevelItem(0)->text(ColName), "P1");
  Select({"P1"});
  dialogs.Boxes.clear();
  AnswerDialogs([&](QDialog& D) {
    auto* f = dynamic_cast<vesper::TDeviceForm*>(&D);
    EXPECT_EQ(f->DeviceNameEdit->text(), "P1");
    EXPECT_EQ(f->DevicePortSpn->value(), dev3.Port());
    EXPECT_TRUE(f->OkBtn->isEnabled());  // its own name is not taken
    f->DeviceNameEdit->setText(QStringLiteral("P1 'renamed'"));
    return true;
  });
  form->ModifyClick();
  EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("デバイスを修正しました。")});
  items = FileItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["Name"], "P1 'renamed'");
  EXPECT_EQ(items[1]["Name"], "</Name>&<x>");

  // Remove the second record only.
  Select({"</Name>&<x>"});
  dialogs.Boxes.clear();
  form->RemoveClick();
  EXPECT_EQ(dialogs.Texts(), (QStringList{QStringLiteral("アラームデバイスの削除を行います。続けますか?"),
                                          QStringLiteral("デバイスを削除しました。")}));
  items = FileItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["Name"], "P1 'renamed'");
  EXPECT_EQ(form->List()->topLevelItemCount(), 1);
}

TEST_F(Vesper, RefusedAndBrokenChangesAreShownAndTheListIsReadAgain) {
  // The program's event lines, as the log service would get them.
  castra_test::EventLogCatcher events;
  ::setenv("CASTRA_LOG_PORT", std::to_string(events.Port()).c_str(), 1);
  castra::ui::TClientProgram program({"VesperEvents", vesper::Module, false});
  ASSERT_TRUE(program.Start());
  ::unsetenv("CASTRA_LOG_PORT");
  Start({Device("P1", "PULSOR", dev3), {"BadPort", "127.0.0.9", "27a", "PULSOR", "False", "G", "False"}});
  // A record whose port is not a number stops the change before the dialog.
  bool opened = false;
  AnswerDialogs([&](QDialog&) { return opened = true; });
  Select({"BadPort"});
  form->ModifyClick();
  EXPECT_FALSE(opened);
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Error);
  EXPECT_EQ(dialogs.Boxes[0].Text, "'27a' is not a valid integer value");
  EXPECT_EQ(form->List()->topLevelItemCount(), 2);

  // Another client changed the file since the last refresh.
  OtherClientStores("Other");
  dialogs.Boxes.clear();
  form->AddClick();
  ASSERT_EQ(dialogs.Boxes.size(), 2u);
  EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Error);
  EXPECT_EQ(dialogs.Boxes[1].Text, QStringLiteral("デバイス追加中にエラーが発生しました。  (Vesper-Add_Device-001)"));
  // Nothing stored; the list is the other client's now.
  ASSERT_EQ(FileItems().size(), 1u);
  EXPECT_EQ(form->List()->ColumnTexts(ColName), QStringList{"Other"});
  EXPECT_TRUE(events.WaitFor("ModifyAlarmDevice:*EXCEPTION* '27a' is not a valid integer value"));
  EXPECT_TRUE(events.WaitFor("Add_Device:*ERROR* ReplaceAlarmDeviceList failed. Command failed, timestamp mismatch error"));
}

TEST_F(Vesper, ARemovalOfDevicesAnotherClientRemovedSaysTheyAreGone) {
  // The list shown is stale: another client changed the device file since.
  // A removal whose devices are all gone says so, and stores and restarts
  // nothing; one whose device is still there (only others changed) keeps
  // its failure box. Either way the list shows the file afterwards.
  TAlarmDeviceEmulator dev6{"127.0.0.6"};
  Start({Device("P1", "PULSOR", dev3), Device("P2", "PULSOR", dev4), Device("P3 <&>", "PULSOR", dev5),
         Device("P4", "PULSOR", dev6)});
  const castra::client::TServerLink direct("127.0.0.1", server->Port());
  // Another client's list with Change made to the devices it read.
  const auto otherClient = [&](const std::function<void(vesper::TAlarmDeviceList&)>& Change) {
    auto read = castra::client::GetAlarmDeviceList(direct, false);
    ASSERT_TRUE(read.Ok) << read.Error;
    Change(read.Value);
    const auto stored = castra::client::ReplaceAlarmDeviceList(direct, read.Value);
    ASSERT_TRUE(stored.Ok) << stored.Error;
  };
  const auto named = [](const char* Name) {
    return [Name](const castra::client::TAlarmDevice& D) { return D.Name == Name; };
  };
  struct TCase {
    const char* Name;
    std::function<void(vesper::TAlarmDeviceList&)> Elsewhere;
    QStringList Selected;
    TBoxKind Kind;
    QString Box;
    QStringList Left;  // the file's devices afterwards
  } cases[] = {
      {"both removed elsewhere",
       [&](vesper::TAlarmDeviceList& L) {
         std::erase_if(L.Devices, named("P2"));
         std::erase_if(L.Devices, named("P3 <&>"));
       },
       {"P2", "P3 <&>"}, TBoxKind::Info, QStringLiteral("下記のデバイスは既に削除されています。\n\nP2\nP3 <&>"),
       {"P1", "P4"}},
      {"another device changed elsewhere",
       [&](vesper::TAlarmDeviceList& L) { std::find_if(L.Devices.begin(), L.Devices.end(), named("P4"))->Group = "changed"; },
       {"P1"}, TBoxKind::Error, QStringLiteral("デバイス削除中にエラーが発生しました。  (Vesper-RemoveAlarmDevice-001)"),
       {"P1", "P4"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    form->UpdateAlarmList();
    // The file's stamps have whole seconds: the other client stores in a
    // later one than the list read here.
    const QString read = QString::fromStdString(form->LastUpdate());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")) > read; }, 5000))
        << read.toStdString();
    otherClient(c.Elsewhere);
    const std::size_t logged = server->StderrText().size();
    Select(c.Selected);
    dialogs.Boxes.clear();
    form->RemoveClick();
    ASSERT_EQ(dialogs.Boxes.size(), 2u) << dialogs.Texts().join('|').toStdString();
    EXPECT_EQ(dialogs.Boxes[1].Kind, c.Kind);
    EXPECT_EQ(dialogs.Boxes[1].Text, c.Box);
    QStringList file;
    for (TFileItem& i : FileItems()) file << QString::fromStdString(i["Name"]);
    EXPECT_EQ(file, c.Left);
    EXPECT_EQ(form->List()->ColumnTexts(ColName), c.Left) << "the list is read again";
    // Nothing was stored, so the module was not restarted.
    EXPECT_EQ(server->StderrText().substr(logged).find("ShutdownModules"), std::string::npos);
  }
}

TEST_F(Vesper, ARefreshFailureKeepsTheRowsAndTheCachedList) {
  Start({Device("P1", "PULSOR", dev3)});
  const vesper::TAlarmDeviceList cached = form->CachedList();
  castra_test::ClosedTcpPort nobody;
  form->UseServer("127.0.0.1", nobody.Port(), "");
  form->UpdateAlarmList();
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text,
            QStringLiteral("デバイスリスト取得中にエラーが発生しました。  (Vesper-UpdateAlarmList-001)"));
  EXPECT_EQ(form->List()->ColumnTexts(ColName), QStringList{"P1"});
  EXPECT_EQ(form->CachedList().Document, cached.Document);
  EXPECT_EQ(form->CachedList().LastUpdate, cached.LastUpdate);
  EXPECT_EQ(form->CachedList().Devices.size(), 1u);
}

TEST_F(Vesper, TheRestartWaitIsBoundedAndTheWindowStaysUsable) {
  // The product's module tick, longer than the bound: the stop is not seen.
  Start({Device("P1", "PULSOR", dev3)}, 5000);
  form->RestartBound = std::chrono::milliseconds(100);
  form->RestartClick();
  ASSERT_EQ(dialogs.Boxes.size(), 2u);
  EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Error);
  EXPECT_EQ(dialogs.Boxes[1].Text,
            QStringLiteral("アラームモジュールが 0 秒以内に停止しませんでした。  (Vesper-RestartAlarmModule-001)"));
  EXPECT_FALSE(form->Runner()->Running());
  // The start is still asked for: the module comes back.
  EXPECT_TRUE(server->WaitModule("ALARM", "ONLINE"));
  form->RestartBound = std::chrono::seconds(60);
  dialogs.Boxes.clear();
  QStringList steps;
  QObject::connect(form->Runner(), &castra::ui::TRequestRunner::StepShown, [&](const QString& S) {
    steps << S;
    EXPECT_NE(form->Runner()->BusyBox(), nullptr);  // the progress box is up at once
  });
  form->RestartClick();
  EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("アラームモジュールの再起動を行います。続けますか?")});
  EXPECT_EQ(steps, QStringList{QStringLiteral("モジュールを再起動中です。しばらくお待ちください...")});
  EXPECT_EQ(castra_test::DocText(server->Call("BASIC", "GetServerInfo"), "Document/Modules/ALARM"), "ONLINE");
}

TEST_F(Vesper, TheLampTestDrivesRundleAndTheDevicesThroughItsSteps) {
  rundle::TRundleForm rundle(QStringList{QString::number(castra_test::ServerTcpPort()), "TOWER-A"});
  rundle.SetOnline(true);
  ASSERT_TRUE(rundle.Online());
  Start({{"TOWER-A", "127.0.0.1", std::to_string(rundle.Port()), "RUNDLE"}, Device("P1", "PULSOR", dev3),
         Device("P2", "PULSOR", dev4), Device("V1", "VUROVURE", dev5)});
  struct TSeen {
    QString Step;
    int Rundle, P1, P2;
    QRgb Red, Yellow, Green;
    rundle::TSound Sound;
  };
  std::vector<TSeen> seen;
  QObject::connect(form->Runner(), &castra::ui::TRequestRunner::StepShown, [&](const QString& Step) {
    rundle.Refresh();
    seen.push_back({Step, rundle.Device().State(), dev3.Signal(), dev4.Signal(), rundle.RedLamp->Colour(),
                    rundle.YellowLamp->Colour(), rundle.GreenLamp->Colour(), rundle.Sound()});
    EXPECT_EQ(form->Runner()->BusyBox() != nullptr, true) << Step.toStdString();
  });
  dev5.SetSignal(0x55);
  form->SelectAllDevices();
  form->LampTestClick();
  EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("アラームデバイスのランプとブザーの試験を行います。続けますか?")});
  using namespace rundle;
  const std::vector<std::tuple<QString, int, QRgb, QRgb, QRgb>> want = {
      {QStringLiteral("緑LED 点灯試験"), 0x04, RedDark, YellowDark, GreenBright},
      {QStringLiteral("黄LED 点灯試験"), 0x06, RedDark, YellowBright, GreenBright},
      {QStringLiteral("赤LED 点灯試験"), 0x07, RedBright, YellowBright, GreenBright},
      {QStringLiteral("LED点滅, ブザー試験"), 0xE8, 0, 0, 0},
  };
  ASSERT_EQ(seen.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& [step, state, red, yellow, green] = want[i];
    SCOPED_TRACE(step.toStdString());
    EXPECT_EQ(seen[i].Step, step);
    EXPECT_EQ(seen[i].Rundle, state);
    EXPECT_EQ(seen[i].P1, state);
    EXPECT_EQ(seen[i].P2, state);
    if (red != 0) {
      EXPECT_EQ(seen[i].Red, red);
      EXPECT_EQ(seen[i].Yellow, yellow);
      EXPECT_EQ(seen[i].Green, green);
      EXPECT_EQ(seen[i].Sound, TSound::None);
    } else {
      EXPECT_EQ(seen[i].Sound, TSound::Beep1);
    }
  }
  // Everything off at the end; the VUROVURE device was left alone.
  EXPECT_EQ(rundle.Device().State(), 0);
  rundle.Refresh();
  EXPECT_EQ(rundle.Sound(), TSound::None);
  EXPECT_EQ(rundle.GreenLamp->Colour(), GreenDark);
  EXPECT_EQ(dev3.Signal(), 0);
  EXPECT_EQ(dev5.Signal(), 0x55);
  EXPECT_TRUE(dev5.Requests().empty());

  // A target whose read fails stops the test before any lamp changes.
  dev4.SetFault(TAlarmDeviceEmulator::TFault::Refuse);
  rundle.Device().SetState(0x01);
  seen.clear();
  dialogs.Boxes.clear();
  form->SelectAllDevices();
  form->LampTestClick();
  ASSERT_EQ(dialogs.Boxes.size(), 2u);
  EXPECT_EQ(dialogs.Boxes[1].Text,
            QStringLiteral("デバイス送信中にエラーが発生しました。  (Vesper-Perform_LED_BUZZ_TEST-002)"));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(rundle.Device().State(), 0x01);
  // The refresh shows the lost device; the reset clears the mark.
  ASSERT_FALSE(Row("P2")->text(ColLost).isEmpty());
  dialogs.Boxes.clear();
  form->ErrorResetClick();
  EXPECT_EQ(dialogs.Texts(),
            QStringList{QStringLiteral("全アラームデバイスの接続エラー情報をクリアします。続けますか?")});
  EXPECT_TRUE(Row("P2")->text(ColLost).isEmpty());
}

TEST_F(Vesper, TextsCP932CannotHoldAreRefusedWhereTheyAreTyped) {
  Start({Device("P1", "PULSOR", dev3)});
  const std::vector<TFileItem> before = FileItems();
  const std::string stamp = form->LastUpdate();
  // Each field of the device dialog: OK names the field and the
  // characters, the dialog stays open, and nothing reaches the server.
  const struct {
    QLineEdit* vesper::TDeviceForm::*Edit;
    QString Text;
    QString Box;
  } cases[] = {
      {&vesper::TDeviceForm::DeviceNameEdit, QStringLiteral("TOWER-é-あ"), QStringLiteral("「名前」に使えない文字があります: é")},
      {&vesper::TDeviceForm::DeviceGroupEdit, QStringLiteral("Grüße €"), QStringLiteral("「グループ名」に使えない文字があります: ü ß €")},
      {&vesper::TDeviceForm::DeviceHostEdit, QStringLiteral("tür.example"), QStringLiteral("「ホスト名」に使えない文字があります: ü")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text.toStdString());
    dialogs.Boxes.clear();
    bool stayedOpen = false;
    AnswerDialogs([&](QDialog& D) {
      auto* f = dynamic_cast<vesper::TDeviceForm*>(&D);
      (f->*c.Edit)->setText(c.Text);
      D.setResult(QDialog::Rejected);
      f->OkBtn->click();
      stayedOpen = D.result() != QDialog::Accepted;
      (f->*c.Edit)->setText(QStringLiteral("ok-again"));  // put right for the next case
      return false;                                        // then the user gives up
    });
    form->AddClick();
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(dialogs.Boxes.size(), 2u);  // the add question, then the refusal
    EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Warning);
    EXPECT_TRUE(dialogs.Boxes[1].Text.startsWith(c.Box)) << dialogs.Boxes[1].Text.toStdString();
    EXPECT_EQ(FileItems(), before);
    EXPECT_EQ(form->LastUpdate(), stamp);
  }
  // Put right, the same dialog stores the device: "あ" is CP932's own.
  AnswerDialogs([&](QDialog& D) {
    auto* f = dynamic_cast<vesper::TDeviceForm*>(&D);
    f->EnabledChk->setChecked(false);  // no connection to make
    f->DeviceHostEdit->setText(QStringLiteral("127.0.0.1"));
    f->DeviceNameEdit->setText(QStringLiteral("TOWER-é-あ"));
    f->OkBtn->click();
    f->DeviceNameEdit->setText(QStringLiteral("TOWER-e-あ"));
    f->OkBtn->click();
    return D.result() == QDialog::Accepted;
  });
  dialogs.Boxes.clear();
  form->AddClick();
  const std::vector<TFileItem> after = FileItems();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(QString::fromStdString(after[1].at("Name")), QStringLiteral("TOWER-e-あ"));

  // The message test's lines: refused before the device gets anything.
  Select({"P1"});
  dev3.ClearRequests();
  dialogs.Boxes.clear();
  AnswerDialogs([&](QDialog& D) {
    auto* m = dynamic_cast<vesper::TMessageForm*>(&D);
    m->MsgLine2Edit->setText(QStringLiteral("Café ☕"));
    D.setResult(QDialog::Rejected);
    m->accept();
    return D.result() == QDialog::Accepted;
  });
  form->MessageClick();
  ASSERT_EQ(dialogs.Boxes.size(), 2u);
  EXPECT_TRUE(dialogs.Boxes[1].Text.startsWith(QStringLiteral("「LCD LINE#2」に使えない文字があります: é ☕")))
      << dialogs.Boxes[1].Text.toStdString();
  EXPECT_TRUE(dev3.Requests().empty());
}

TEST_F(Vesper, DeviceOperationsTakeOnlyTheirTargets) {
  rundle::TRundleForm rundle(QStringList{QString::number(castra_test::ServerTcpPort())});
  rundle.SetOnline(true);
  Start({{"R1", "127.0.0.1", std::to_string(rundle.Port()), "RUNDLE"}, Device("P1", "PULSOR", dev3), Device("V1", "VUROVURE", dev4),
         {"Off", "127.0.0.9", "1", "PULSOR", "False", "Line1", "False"}});
  const QString noTarget = QStringLiteral("有効なデバイスが選択されていません。");
  const struct {
    const char* Name;
    void (vesper::TMainForm::*Click)();
    QStringList Selected;
    QString Box;  // "" when it acts
  } cases[] = {
      {"message, RUNDLE only", &vesper::TMainForm::MessageClick, {"R1"}, noTarget + " (Vesper-Perform_MESSAGE_TEST-001)"},
      {"clock, RUNDLE only", &vesper::TMainForm::SyncClockClick, {"R1"}, noTarget + " (Vesper-Perform_SYNC_CLOCK-001)"},
      {"clock, disabled PULSOR", &vesper::TMainForm::SyncClockClick, {"Off"}, noTarget + " (Vesper-Perform_SYNC_CLOCK-001)"},
      {"erase, PULSOR and VUROVURE", &vesper::TMainForm::EraseClick, {"P1", "V1"}, noTarget + " (Vesper-Perform_EraseConfig-001)"},
      {"settings, RUNDLE", &vesper::TMainForm::ConfigClick, {"R1"}, noTarget + " (Vesper-ModifyPulsorConfig-001)"},
      {"clock, RUNDLE and PULSOR", &vesper::TMainForm::SyncClockClick, {"R1", "P1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    AnswerDialogs([](QDialog&) { return true; });
    Select(c.Selected);
    dialogs.Boxes.clear();
    dev3.ClearRequests();
    (form.get()->*c.Click)();
    ASSERT_FALSE(dialogs.Boxes.empty());
    if (c.Box.isEmpty()) {
      EXPECT_EQ(dialogs.Boxes.size(), 1u);
      ASSERT_TRUE(dev3.WaitRequests(1));
      EXPECT_EQ(dev3.Requests()[0][0], 'T');
    } else {
      EXPECT_EQ(dialogs.Boxes.back().Text, c.Box);
      EXPECT_EQ(dialogs.Boxes.back().Kind, TBoxKind::Error);
      EXPECT_TRUE(dev3.Requests().empty());
    }
  }
  // The message test: line 1 is not padded, line 2 follows it directly.
  Select({"R1", "P1"});
  dialogs.Boxes.clear();
  AnswerDialogs([](QDialog& D) {
    auto* m = dynamic_cast<vesper::TMessageForm*>(&D);
    m->MsgLine1Edit->setText(QStringLiteral("A&B<"));
    m->MsgLine2Edit->setText(QStringLiteral("0123456789ABCDEFGH"));  // cut at 16
    return true;
  });
  dialogs.Answers = {TAnswer::Ok, TAnswer::Cancel};
  form->MessageClick();
  EXPECT_EQ(dev3.Message().substr(0, 20), "A&B<0123456789ABCDEF");
  EXPECT_EQ(dev3.Resets(), 0);
}

TEST_F(Vesper, TheSettingsDialogReadsAndWritesTheDevicesROM) {
  Start({Device("P1", "PULSOR", dev3), Device("V1", "VUROVURE", dev4)});
  dev4.SetROMByte(50, 0x03);  // DIO_FLAG with another bit set
  dev4.SetROMByte(49, 0x05);  // AD_CONVERT_FLAG: on, 1 [s]
  dev4.SetROMByte(53, 0x01);  // DEVICE_INFO_LCD
  dev4.SetROMLongword(172, 0xFFFFFFFF);  // AD4 HIGH never written
  dev4.SetNetConfig({0xC0A8010A, 0xFFFFFF00, 0xC0A80100, 0xC0A80101, 27103});
  QStringList steps;
  QObject::connect(form->Runner(), &castra::ui::TRequestRunner::StepShown,
                   [&](const QString& S) { steps << S; });
  QString problemForBadIP, note;
  bool lcdUsable = true;
  AnswerDialogs([&](QDialog& D) {
    auto* f = dynamic_cast<vesper::TDetailConfigForm*>(&D);
    EXPECT_EQ(f->windowTitle(), QStringLiteral("VUROVURE の詳細設定"));
    EXPECT_EQ(f->IPAddrEdit->text(), "192.168.1.10");
    EXPECT_TRUE(f->DINPUTEnableChk->isChecked());
    EXPECT_TRUE(f->ADINEnableChk->isChecked());
    EXPECT_EQ(f->ADSampleRdo->checkedId(), 2);
    lcdUsable = f->DeviceInfoLCDEnableChk->isEnabled();
    note = f->Note->text();
    EXPECT_EQ(f->Limits[7]->value(), 1023);
    // Addresses and ports that would make the device unreachable.
    f->CSVIFIPEdit->setText("10.0.0.300");
    problemForBadIP = f->Problem->text();
    EXPECT_FALSE(f->OkBtn->isEnabled());
    f->CSVIFIPEdit->setText("10.0.0.30");
    f->CSVIFPortSpn->setValue(0);
    EXPECT_FALSE(f->OkBtn->isEnabled());
    f->CSVIFPortSpn->setValue(27102);
    EXPECT_TRUE(f->OkBtn->isEnabled());
    f->Limits[0]->setValue(12);
    return true;
  });
  Select({"V1"});
  form->ConfigClick();
  EXPECT_FALSE(lcdUsable);
  EXPECT_EQ(problemForBadIP, QStringLiteral("イベント送信先ホストアドレス は 192.168.1.10 の形で入力してください"));
  EXPECT_TRUE(note.contains("AD4 HIGH: 4294967295 → 1023")) << note.toStdString();
  ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Boxes[0].Text.toStdString();
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning);
  EXPECT_EQ(dev4.ROMByte(50), 0x01);  // written back as bit 0 alone
  EXPECT_EQ(dev4.ROMByte(49), 0x05);
  EXPECT_EQ(dev4.ROMLongword(112), 0x0A00001Eu);  // the CSV destination
  EXPECT_EQ(dev4.ROMLongword(116), 27102u);
  EXPECT_EQ(dev4.ROMLongword(144), 12u);
  EXPECT_EQ(dev4.ROMLongword(172), 1023u);
  EXPECT_TRUE(steps.contains(QStringLiteral("DEVICE_INFO_LCD を取得しています")));
  EXPECT_FALSE(steps.contains(QStringLiteral("DEVICE_INFO_LCD を設定しています")));  // not for a VUROVURE
  EXPECT_EQ(steps.last(), QStringLiteral("ALARM_ADRANGE_EXCEED を設定しています"));

  // A device that stops answering: the first failing read ends it.
  dev3.SetFault(TAlarmDeviceEmulator::TFault::Refuse);
  dialogs.Boxes.clear();
  Select({"P1"});
  form->ConfigClick();
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text,
            QStringLiteral("GetNetworkConfig 実行中にエラーが発生しました。  (Vesper-ModifyPulsorConfig-002)"));
}

TEST_F(Vesper, TheRangeCheckRunFlagsRoundTrip) {
  Start({Device("P1", "PULSOR", dev3)});
  dev3.SetRangeFlags({1, 0, 0, 0, 0, 0, 0, 1});
  vesper::TRunFlags shown{};
  AnswerDialogs([&](QDialog& D) {
    auto* f = dynamic_cast<vesper::TADRangeCheckRunForm*>(&D);
    shown = f->Flags();
    f->Boxes[0]->setChecked(false);
    f->Boxes[3]->setChecked(true);
    return true;
  });
  Select({"P1"});
  form->ADFlagsClick();
  EXPECT_EQ(shown, (vesper::TRunFlags{true, false, false, false, false, false, false, true}));
  EXPECT_TRUE(dialogs.Boxes.empty());
  // AD1 low, AD1 high, AD2 low, ... in the device's order.
  EXPECT_EQ(dev3.RangeFlags(), (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 1, 1}));
}

TEST_F(Vesper, KeysReachTheirActions) {
  Start({Device("A", "PULSOR", dev3), Device("B", "RUNDLE", dev4)});
  ASSERT_TRUE(castra_test::ShowActive(form.get()));
  form->List()->setFocus();
  QStringList opened;
  AnswerDialogs([&](QDialog& D) {
    opened << D.objectName();
    return false;
  });
  auto key = [&](QKeySequence Keys) {
    QTest::keySequence(form->List(), Keys);
    QApplication::processEvents();
  };
  key(QKeySequence(Qt::CTRL | Qt::Key_A));
  EXPECT_EQ(form->List()->selectedItems().size(), 2);
  // A double click with both selected changes the first row shown.
  form->List()->ColumnClick(ColName);  // descending: B first
  EXPECT_EQ(form->List()->selectedItems().size(), 2);  // the sort keeps the selection
  QString shown;
  AnswerDialogs([&](QDialog& D) {
    shown = dynamic_cast<vesper::TDeviceForm*>(&D)->DeviceNameEdit->text();
    return false;
  });
  emit form->List()->itemDoubleClicked(Row("A"), ColName);
  EXPECT_EQ(shown, "B");
  AnswerDialogs([&](QDialog& D) {
    opened << D.objectName();
    return false;
  });
  Select({"A"});
  key(QKeySequence(Qt::Key_Return));  // change: the dialog, cancelled
  EXPECT_EQ(opened, QStringList{"DeviceForm"});
  dialogs.Answers = {TAnswer::Cancel, TAnswer::Cancel, TAnswer::Cancel};
  key(QKeySequence(Qt::CTRL | Qt::Key_N));
  Select({"A"});
  key(QKeySequence(QKeySequence::Delete));
  Select({"A"});
  key(QKeySequence(Qt::CTRL | Qt::Key_T));
  EXPECT_EQ(dialogs.Texts(), (QStringList{QStringLiteral("アラームデバイスの追加を行います。続けますか?"),
                                          QStringLiteral("アラームデバイスの削除を行います。続けますか?"),
                                          QStringLiteral("アラームデバイスのランプとブザーの試験を行います。続けますか?")}));
  // F5 reads the list again.
  OtherClientStores("Other");
  key(QKeySequence(Qt::Key_F5));
  EXPECT_EQ(form->List()->ColumnTexts(ColName), QStringList{"Other"});
}

TEST_F(Vesper, AnEmptyListTakesItsFirstDevice) {
  Start({});
  EXPECT_EQ(form->List()->topLevelItemCount(), 0);
  EXPECT_TRUE(form->AddAct->isEnabled());
  EXPECT_FALSE(form->RemoveAct->isEnabled());
  EXPECT_FALSE(form->ModifyAct->isEnabled());
  AnswerDialogs([&](QDialog& D) {
    auto* f = dynamic_cast<vesper::TDeviceForm*>(&D);
    f->DeviceNameEdit->setText("First");
    f->DeviceHostEdit->setText(QString::fromStdString(dev3.Address()));
    f->DevicePortSpn->setValue(dev3.Port());
    return true;
  });
  form->AddClick();
  const std::vector<TFileItem> items = FileItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].at("Name"), "First");
  EXPECT_EQ(items[0].at("Type"), "VUROVURE");  // the dialog's first choice
  EXPECT_EQ(form->List()->ColumnTexts(ColName), QStringList{"First"});
}

TEST_F(Vesper, ACancelledChangeSaysWhatItLeftAndShowsTheListTheServerHolds) {
  Start({Device("P1", "PULSOR", dev3)});
  // The server answers through a relay that holds its reply: the request
  // was carried out when the user stops the wait.
  castra_test::TcpRelay relay("127.0.0.1", server->Port());
  form->UseServer("127.0.0.1", relay.Port(), "");
  auto held = [&] { return relay.WaitHeld(0); };
  auto pass = [&] { relay.HoldReplies(false); };
  const QString cancelled = QString::fromUtf8(castra::ui::CancelledNoticeText) + "\n";
  // Runs Action, stops its wait once a reply is held: the box that follows
  // the action's question.
  auto stopped = [&](const std::function<void()>& Action) {
    dialogs.Boxes.clear();
    castra_test::BusyCancel cancel(held, pass);
    Action();
    EXPECT_TRUE(cancel.Pressed());
    EXPECT_EQ(dialogs.Boxes.size(), 2u);
    if (dialogs.Boxes.size() != 2u) return QString();
    EXPECT_EQ(dialogs.Boxes[1].Kind, TBoxKind::Warning);
    return dialogs.Boxes[1].Text;
  };

  // An add whose store went out: it may stand, and no restart was made.
  // The list the server holds is read again after the box.
  AnswerNewDevice("P2", dev4, [&] { relay.HoldReplies(true); });
  EXPECT_EQ(stopped([&] { form->AddClick(); }),
            QString::fromUtf8(castra::ui::MayHaveChangedText) + "\n" + QString::fromUtf8(vesper::NotRestartedText));
  EXPECT_EQ(FileItems().size(), 2u) << "the server stored it";
  EXPECT_EQ(form->CachedList().Devices.size(), 2u) << "the list was read again";
  ASSERT_NE(Row("P2"), nullptr);
  EXPECT_TRUE(Row("P2")->text(ColUID).isEmpty()) << "not restarted: the module does not drive it";
  EXPECT_TRUE(form->StatusText().isEmpty());

  // An add stored, stopped in the restart once the server had switched the
  // module off: the start still follows, the box says the device was
  // added and what became of the module, and the list shows the device
  // with the time stamp the next change must send.
  AnswerNewDevice("P3", dev5, [&] { relay.HoldRepliesAfter(1); });
  EXPECT_EQ(stopped([&] { form->AddClick(); }),
            cancelled + QStringLiteral("デバイスを追加しました。\n") + QString::fromUtf8(vesper::StartAskedText));
  EXPECT_TRUE(server->WaitModule("ALARM", "ONLINE", std::chrono::seconds(30)));
  EXPECT_EQ(form->List()->ColumnTexts(ColName), (QStringList{"P1", "P2", "P3"}));
  Select({"P3"});
  dialogs.Boxes.clear();
  AnswerDialogs([](QDialog& D) {
    dynamic_cast<vesper::TDeviceForm*>(&D)->DeviceNameEdit->setText("P3 'changed'");
    return true;
  });
  form->ModifyClick();
  EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("デバイスを修正しました。")}) << "no timestamp mismatch";
  EXPECT_EQ(FileItems().at(2)["Name"], "P3 'changed'");

  // A restart stopped once the server had switched the module off: the
  // start still follows, and the box says what became of the module. It
  // changed no stored data: the stop and the start are all it sent.
  relay.HoldReplies(true);
  const std::size_t connections = relay.Accepted();
  EXPECT_EQ(stopped([&] { form->RestartClick(); }), cancelled + QString::fromUtf8(vesper::StartAskedText));
  EXPECT_TRUE(server->WaitStderr("StartupModules: start... module = ALARM"));
  EXPECT_TRUE(server->WaitModule("ALARM", "ONLINE", std::chrono::seconds(30)));
  EXPECT_EQ(relay.Accepted() - connections, 2u) << "no refresh after the stop";
}

TEST_F(Vesper, AChangeWithoutAReplyAndWithoutCancelMayHaveBeenDoneAndTheListIsReadAgain) {
  Start({Device("P1", "PULSOR", dev3)});
  castra_test::TcpRelay relay("127.0.0.1", server->Port());
  form->UseServer("127.0.0.1", relay.Port(), "");
  auto add = [&](const char* Name, const TAlarmDeviceEmulator& D, const std::function<void()>& Hold) {
    AnswerNewDevice(Name, D, Hold);
    form->AddClick();
  };
  struct TCase {
    const char* Name;
    std::function<void()> Act;  // the action, its reply held at the write
    bool ServerStops;  // else the link is cut
    QString First;     // the warning's first line, the error's follows
    QString Left;      // its lines after the error
    QStringList Listed;
  };
  // The list stood stored: the warning says so rather than that it may.
  const QString stored = QString::fromUtf8(castra::ui::NoReplyNoticeText);
  const QString onServer = QString::fromUtf8(castra::ui::NoReplyText);
  // A device's settings and the commands to it reach the device.
  const QString onDevice = stored + QString::fromUtf8(castra::ui::DeviceChangedText);
  auto held = [&](void (vesper::TMainForm::*Click)()) {
    return [this, &relay, Click] {
      Select({"P1"});
      relay.HoldReplies(true);
      (form.get()->*Click)();
    };
  };
  const TCase cases[] = {
      {"add, the store's reply held, the server stopped",
       [&] { add("P2", dev4, [&] { relay.HoldReplies(true); }); }, true, onServer,
       QString::fromUtf8(vesper::NotRestartedText), {"P1", "P2"}},
      {"add stored, the stop's reply held, the link cut",
       [&] { add("P3", dev5, [&] { relay.HoldRepliesAfter(1); }); }, false, stored,
       QStringLiteral("デバイスを追加しました。\n") + QString::fromUtf8(vesper::StartAskedText), {"P1", "P2", "P3"}},
      {"the device's settings written, the link cut",
       [&] {
         Select({"P1"});
         AnswerDialogs([&](QDialog&) {
           relay.HoldReplies(true);
           return true;
         });
         form->ConfigClick();
       },
       false, onDevice, QString(), {"P1", "P2", "P3"}},
      {"the device's clock set, the server stopped", held(&vesper::TMainForm::SyncClockClick), true, onDevice,
       QString(), {"P1", "P2", "P3"}},
      // The marks of lost connections are the server's own.
      {"the connection error marks cleared, the link cut", held(&vesper::TMainForm::ErrorResetClick), false, onServer,
       QString(), {"P1", "P2", "P3"}},
      // The target was read; its first signal lost its reply. The lamps
      // are switched off again, so nothing is left lit.
      {"the lamp test's first signal, the link cut",
       [&] {
         Select({"P1"});
         relay.HoldRepliesAfter(1);
         form->LampTestClick();
       },
       false, onDevice, QString(), {"P1", "P2", "P3"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dialogs.Boxes.clear();
    castra_test::LostReply lost(relay, *server, c.ServerStops);
    // The warning shows while the server answers again: the list is read
    // after it.
    dialogs.WhileShown = [&](const castra_test::ScriptedDialogs::Box& B) { lost.AnswerAtWarning(B); };
    c.Act();
    lost.Answer();
    dialogs.WhileShown = nullptr;
    ASSERT_TRUE(lost.Lost()) << "the reply was never held";
    EXPECT_TRUE(dialogs.TextsOf(TBoxKind::Error).isEmpty()) << dialogs.Texts().join("|").toStdString();
    const QStringList warnings = dialogs.TextsOf(TBoxKind::Warning);
    ASSERT_EQ(warnings.size(), 1) << dialogs.Texts().join("|").toStdString();
    QStringList lines{c.First, castra_test::kRequestError};
    if (!c.Left.isEmpty()) lines += c.Left.split('\n');
    EXPECT_TRUE(castra_test::LinesAre(warnings[0], lines));
    EXPECT_EQ(form->List()->ColumnTexts(ColName), c.Listed) << "the list was read again";
    EXPECT_TRUE(server->WaitModule("ALARM", "ONLINE", std::chrono::seconds(30)));
  }
}

TEST_F(Vesper, StoppedDeviceWorkShowsNoFailureAndSaysWhatMayHaveReachedTheDevice) {
  castra_test::EventLogCatcher catcher;
  castra_test::ProgramEvents events(catcher, "VesperStops", vesper::Module);
  ASSERT_TRUE(events.Ok());
  Start({Device("P1", "PULSOR", dev3)});
  Select({"P1"});
  // The device answers only when the test lets it (Hold): the server waits
  // for it, and the program for the server, until the user stops.

  // The lamp test's first step reads every target before a lamp is set:
  // stopped there, nothing was changed and nothing is said.
  dev3.SetSignal(0x01);
  dev3.SetFault(TAlarmDeviceEmulator::TFault::Hold);
  {
    castra_test::BusyCancel cancel({}, [&] { dev3.Release(); });
    form->LampTestClick();
    ASSERT_TRUE(cancel.Pressed());
  }
  EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("アラームデバイスのランプとブザーの試験を行います。続けますか?")});
  EXPECT_EQ(dev3.Signal(), 0x01) << "no lamp was set";

  // The settings written, stopped at the first write: it had gone out
  // whole, so the device may have taken it; never a failure.
  dev3.SetFault(TAlarmDeviceEmulator::TFault::None);
  dialogs.Boxes.clear();
  // The device got a request since Count: the write is in flight, past
  // the server (the box may stand before it is sent).
  auto sentSince = [&](const std::size_t& Count) { return [&] { return dev3.Requests().size() > Count; }; };
  std::size_t read = SIZE_MAX;  // the settings were read, the dialog closed with OK
  AnswerDialogs([&](QDialog&) {
    dev3.SetFault(TAlarmDeviceEmulator::TFault::Hold);
    read = dev3.Requests().size();
    return true;
  });
  {
    castra_test::BusyCancel cancel(sentSince(read), [&] { dev3.Release(); });
    form->ConfigClick();
    ASSERT_TRUE(cancel.Pressed());
  }
  const QString onDevice =
      QString::fromUtf8(castra::ui::CancelledNoticeText) + QString::fromUtf8(castra::ui::DeviceChangedText);
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning);
  EXPECT_EQ(dialogs.Boxes[0].Text, onDevice);

  // The list was read again after the notice, to show what the server
  // holds.
  EXPECT_EQ(form->List()->ColumnTexts(ColName), QStringList{"P1"});

  // The clock sync, stopped: the same words.
  Select({"P1"});
  dev3.SetFault(TAlarmDeviceEmulator::TFault::Hold);
  dialogs.Boxes.clear();
  {
    const std::size_t before = dev3.Requests().size();
    castra_test::BusyCancel cancel(sentSince(before), [&] { dev3.Release(); });
    form->SyncClockClick();
    ASSERT_TRUE(cancel.Pressed());
  }
  ASSERT_EQ(dialogs.Boxes.size(), 2u);
  EXPECT_EQ(dialogs.Boxes[1].Text, onDevice);
  dev3.SetFault(TAlarmDeviceEmulator::TFault::None);
  // No stop was logged as a failure.
  const std::vector<std::string> failures = events.Failures();
  EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(Vesper, WithoutAListAnAddSaysSoInJapaneseAndTheMessageFormShowsItsCaption) {
  Start({Device("P1", "PULSOR", dev3)});
  vesper::TMainForm fresh;  // its first refresh never ran
  fresh.UseServer("127.0.0.1", server->Port(), "");
  fresh.ShowModal = [](QDialog& D) {
    ADD_FAILURE() << "unexpected dialog " << D.objectName().toStdString();
    return false;
  };
  fresh.AddClick();
  ASSERT_FALSE(dialogs.Boxes.empty());
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Error);
  EXPECT_EQ(dialogs.Boxes[0].Text,
            QStringLiteral("デバイスリストを読み込んでいないため、追加できません。「 更新 」でデバイスリストを読み込んでから、もう一度追加してください。"));
  EXPECT_EQ(fresh.CachedList().Devices.size(), 1u) << "the action's refresh read it";

  vesper::TMessageForm* message = form->MessageForm();
  message->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(message));
  EXPECT_GE(message->width(), castra::ui::CaptionWidth(message->windowTitle(), message->font()));
  message->hide();
}
