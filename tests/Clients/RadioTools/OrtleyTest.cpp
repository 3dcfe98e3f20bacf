// Ortley offscreen against the real server's XBEE service and the
// simulated XBee 802.15.4 module: the list from the master, the smaller
// settings editor with its decimal pin settings and the destination
// button, and the TDCP command through relay devices.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "Clients/RadioTools/ConfigEditor.h"
#include "Clients/RadioTools/ConnectForm.h"
#include "Clients/RadioTools/SendDialogs.h"
#include "RadioTools/RadioToolFixture.h"

using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using namespace radiotest;

namespace {

const QString kSelf = "0013A20040A0B0C0";
const QString kSensor = "0013A20040000001";

// Hex text as the simulator takes it, set on the server's own module and on SENSOR-1. The editor
// checks below rest on these values: D3 at 03 is the button with id 3, and PR at 0010 has only bit
// 4 set, which is DIO0's pull-up.
const std::vector<std::pair<const char*, const char*>> kValues = {
    {"VR", "10E8"}, {"CH", "0C"}, {"ID", "3332"}, {"DH", "00000000"}, {"DL", "00000000"}, {"IT", "01"},
    {"IR", "0000"}, {"PR", "0010"}, {"IC", "00"}, {"D0", "00"}, {"D1", "00"}, {"D2", "02"}, {"D3", "03"},
    {"D4", "04"}, {"D5", "01"}, {"D6", "00"}, {"D7", "01"}, {"D8", "00"}, {"P0", "01"}, {"P1", "00"},
};

}  // namespace

// One simulator and one server serve the whole suite, while each test gets a new form and a new
// dialog script. A value changed on a module therefore outlives the test that set it, and the test
// has to put it back.
class Ortley : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = new RadioToolBench("XBEE", false);
    bench_->Sim("node 0013A20040000001 1001 SENSOR-1 30");
    // The hex bytes spell "a&b<2>", a name full of markup characters that must come through the
    // list and the TDCP destination as plain text.
    bench_->Sim("node 0013A20040000002 1002 hex:6126623C323E 2A");
    for (const char* who : {"local", "0013A20040000001"}) {
      for (const auto& [at, value] : kValues) bench_->Sim(std::string("set ") + who + " " + at + " " + value);
    }
    ASSERT_TRUE(bench_->Start("XBEE")) << bench_->server->StderrText();
    // Fills the master once. SetUp only lists what the master holds, so the rows the tests select
    // depend on this call, which needs the running server.
    ASSERT_EQ(castra_test::ReplyResult(bench_->server->Call("XBEE", "UpdateDeviceMaster")), "Success");
  }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }
  void SetUp() override {
    form = std::make_unique<radiotools::TMainForm>(radiotools::OrtleyKind());
    form->SetConnection("127.0.0.1", bench_->server->Port(), "");
    // Stands in for showing a dialog, so no test waits for a user. A test that needs a dialog
    // replaces it with a function that drives the open form and returns its result.
    form->ShowModal = [](QDialog&) { return int(QDialog::Rejected); };
    form->ReadSelfSerialNumber();
    form->UpdateDeviceList();
    // Drops the frames caused so far, so that a test sees only its own.
    bench_->sim->Frames();
  }
  // Drive works on the open editor and returns true for OK or false for Cancel. The result is the
  // frames the module received.
  std::vector<std::string> Edit(const QString& Serial, const std::function<bool(radiotools::TDetailConfigForm&)>& Drive) {
    return RunEditor(*form, *bench_->sim, Serial, Drive);
  }

  // Declared before the form, so it is destroyed after it and still there while the form goes
  // away.
  castra_test::ScriptedDialogs dialogs;
  std::unique_ptr<radiotools::TMainForm> form;
  static RadioToolBench* bench_;
};

RadioToolBench* Ortley::bench_ = nullptr;

TEST_F(Ortley, TheListComesFromTheMasterWithTheLocalMark) {
  EXPECT_EQ(form->SelfSerial(), kSelf);
  ASSERT_GE(form->List()->topLevelItemCount(), 2);
  const QStringList sensor = RowOf(*form, kSensor);
  // Guards the indexing below: number, serial, address, name, RSSI and local mark are columns 0 to
  // 5.
  ASSERT_EQ(sensor.size(), 6);
  EXPECT_EQ(sensor.mid(2, 2), (QStringList{"1001", "SENSOR-1"}));
  EXPECT_FALSE(sensor[4].isEmpty());  // RSSI
  EXPECT_EQ(sensor[5], " ");
  EXPECT_EQ(RowOf(*form, "0013A20040000002")[3], "a&b<2>");
  for (int i = 0; i < form->List()->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = form->List()->topLevelItem(i);
    EXPECT_EQ(row->text(5), row->text(1) == kSelf ? QStringLiteral("○") : QStringLiteral(" "));
  }
  EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(Ortley, TheEditorWritesTheChangedPinsAndTheDestination) {
  QString lastCount;
  QObject::connect(form->ConnectBox(), &radiotools::TConnectForm::Stepped,
                   [&](const QString&, int Done, int Total) { lastCount = QString("%1 / %2").arg(Done).arg(Total); });
  std::vector<std::string> frames = Edit(kSensor, [](radiotools::TDetailConfigForm& E) {
    EXPECT_EQ(E.windowTitle(), QStringLiteral("XBee デバイス(SENSOR-1) の詳細設定"));
    EXPECT_EQ(E.Edit("CH")->text(), "0C");
    EXPECT_EQ(E.Group("D3")->checkedId(), 3);
    EXPECT_EQ(E.Group("P0")->checkedId(), 1);
    EXPECT_TRUE(E.PullUpBox("DIO0")->isChecked());
    EXPECT_EQ(E.PullUpBox("DIO5"), nullptr);  // no pull-up on DIO5
    return true;
  });
  // Only the last step is kept, so this shows that the reading ran to its end.
  EXPECT_EQ(lastCount, "22 / 22");
  EXPECT_TRUE(Writes(frames).empty());
  EXPECT_TRUE(dialogs.Boxes.empty());

  frames = Edit(kSensor, [](radiotools::TDetailConfigForm& E) {
    E.DestinationButton()->click();
    EXPECT_EQ(E.Edit("DH")->text(), "0013A200");
    E.PullUpBox("DIO2")->setChecked(true);
    E.Group("D3")->button(2)->click();
    return true;
  });
  // The button splits the server's own serial number into DH and DL. PR was 10 hex and DIO2 adds
  // bit 2, 04 hex, which gives 14. WR comes last, after the values it is to store.
  EXPECT_EQ(Writes(frames), (std::vector<std::string>{"DH=0013A200", "DL=40A0B0C0", "PR=14", "D3=02", "WR="}));
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_TRUE(dialogs.Boxes[0].Text.endsWith(
      QStringLiteral("ボタンを押して、XBee デバイスから最新の情報を取得してマスタを更新してください。")));
  // Asks the module again through the server, which reports the pin setting as "2" where the frame
  // carried 02.
  kovel::Lines back = bench_->server->Call("XBEE", "D3", {{"RemoteAddress", kSensor.toStdString()}});
  EXPECT_EQ(castra_test::ReplyNode(back, "Config"), "2");
  // Back to the values of kValues, which the other tests expect on the shared module.
  bench_->Sim("set 0013A20040000001 D3 03");
  bench_->Sim("set 0013A20040000001 DH 00000000");
  bench_->Sim("set 0013A20040000001 DL 00000000");
  bench_->Sim("set 0013A20040000001 PR 0010");
}

TEST_F(Ortley, AnEmptyHexEditAndHighMaskBitsAreHandled) {
  // Bits above the eight boxes are not kept: unchanged boxes write nothing.
  bench_->Sim("set 0013A20040000001 PR 0110");
  std::vector<std::string> frames = Edit(kSensor, [](radiotools::TDetailConfigForm&) { return true; });
  EXPECT_TRUE(Writes(frames).empty());
  bench_->Sim("set 0013A20040000001 PR 0010");
  // Emptying the channel warns at once and blocks OK.
  bool refused = false;
  frames = Edit(kSensor, [&](radiotools::TDetailConfigForm& E) {
    E.Edit("CH")->clear();
    // Qt emits textEdited only for a user's typing, not for clear(), so the signal is sent by hand
    // to bring up the immediate warning.
    emit E.Edit("CH")->textEdited("");
    E.accept();
    refused = E.result() != QDialog::Accepted;
    return false;
  });
  EXPECT_TRUE(refused);
  // The first text comes from the edit and names no field; the second comes from OK and names the
  // channel.
  EXPECT_EQ(dialogs.Texts(), (QStringList{QStringLiteral("16進数(0-9,A-F)で入力してください"),
                                         QStringLiteral("\"Channel\" : 16進数(0-9,A-F)で入力してください")}));
  EXPECT_TRUE(Writes(frames).empty());
}

TEST_F(Ortley, TheTDCPDialogRelaysThroughUpToTwoDevices) {
  SelectSerial(*form, kSensor);
  struct TCase {
    QString Destination;
    QString Box;
  };
  // The destination that is really sent to stands last, because the reply checked after the loop
  // is the one it leaves.
  const TCase cases[] = {
      {"A,B,C,D", QStringLiteral("送信先とルータ指定されたデバイスが多すぎます(3 以内) (Ortley-SendATCmdBtnClick-002)")},
      {" ", QStringLiteral("送信先デバイスが指定されていません (Ortley-SendATCmdBtnClick-001)")},
      {"SENSOR-1", ""},
  };
  form->ShowModal = [&](QDialog&) {
    radiotools::TTDCPSendForm* t = form->TdcpForm();
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Destination.toStdString());
      dialogs.Boxes.clear();
      t->NodeIdentifierEdit()->setText(c.Destination);
      t->CommandEdit()->setText("get");
      t->SendATCmdBtnClick();
      EXPECT_EQ(dialogs.Texts(), c.Box.isEmpty() ? QStringList{} : QStringList{c.Box});
    }
    EXPECT_EQ(t->ReplyEdit()->text(), "OK");
    // Two names: the first device relays to the second.
    bench_->sim->Frames();
    dialogs.Boxes.clear();
    t->NodeIdentifierEdit()->setText("SENSOR-1,a&b<2>");
    // Without a reply to wait for, the send can return before the module has the frame, hence
    // WaitFrames below instead of Frames.
    t->NoReplyChk()->setChecked(true);
    t->SendATCmdBtnClick();
    EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
    const std::vector<std::string> sent = bench_->sim->WaitFrames(1);
    // An ASSERT macro returns void and cannot be used in this lambda, which returns int. The early
    // return keeps sent[0] from being read on an empty list.
    if (sent.empty()) {
      ADD_FAILURE() << "nothing was sent";
      return int(QDialog::Rejected);
    }
    // Two digits make a byte: the start byte and the length fill digits 0 to 5, the frame type 6
    // and 7, the frame id 8 and 9, and the 64-bit address the 16 from digit 10.
    EXPECT_EQ(sent[0].substr(6, 2), "00");  // a transmit to the first device's serial number
    EXPECT_EQ(sent[0].substr(10, 16), kSensor.toStdString());
    return int(QDialog::Rejected);
  };
  // The checks in the lambda above run inside this call.
  form->DoTDCPCommand();
}

TEST_F(Ortley, NodeDiscoveryDumpsTheNodesAndTheClosingFrame) {
  // The server's own module answers ND.
  ASSERT_TRUE(SelectSerial(*form, kSelf)) << form->List()->ColumnTexts(1).join(",").toStdString();
  QString memo;
  form->ShowModal = [&](QDialog&) {
    EXPECT_EQ(form->AtForm()->NoReplyChk(), nullptr);
    form->AtForm()->CommandEdit()->setText("ND");
    form->AtForm()->SendATCmdBtnClick();
    memo = form->AtForm()->ResponseText();
    return int(QDialog::Rejected);
  };
  form->DoATCommand();
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
  // Frames are numbered from 1, so a second heading shows that the answer held more than one
  // frame.
  EXPECT_TRUE(memo.contains("frame(2)")) << memo.toStdString();
}

// Last in this file: it adds a hundred devices to the master.
TEST_F(Ortley, DiscoveriesOfNoNodeAndOfAHundredNodes) {
  // Counted at run time, so the expected rows do not depend on what the master already holds.
  const int before = form->List()->topLevelItemCount();
  struct TCase {
    int Nodes;
    int Rows;
  };
  // A discovery that finds nothing removes no row: devices already in the master stay.
  const TCase cases[] = {{0, before}, {100, before + 100}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Nodes);
    bench_->Sim("mode ndcount " + std::to_string(c.Nodes));
    dialogs.Boxes.clear();
    dialogs.Answers = {TAnswer::Ok};
    form->Action("探索＆登録")->trigger();
    bench_->Sim("mode normal");
    // The one box is the question answered with Ok; finding no node brings up no further message.
    EXPECT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(form->List()->topLevelItemCount(), c.Rows);
  }
  // The number is padded to three digits: 3 rows before would make the last one "103".
  EXPECT_EQ(form->List()->ColumnTexts(0).last(), QString::asprintf("%3.3d", before + 100));
  // 63 hex is 99, the number in the node's name.
  EXPECT_EQ(RowOf(*form, "0013A20000000063")[3], "N99");
}
