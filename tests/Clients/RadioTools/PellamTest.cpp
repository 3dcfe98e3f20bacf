// Pellam offscreen against the real server's ZB service and the simulated
// ZigBee network: the device list after a discovery, the settings editor's
// reads and writes as the module receives them, its refusals, the send
// dialogs, and what an operation the user stops leaves said.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "Clients/RadioTools/ConfigEditor.h"
#include "Clients/RadioTools/ConnectForm.h"
#include "Clients/RadioTools/SendDialogs.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/RadioTools/EditorFlows.h"
#include "Clients/RadioTools/RadioText.h"
#include "RadioTools/RadioToolFixture.h"
#include "RadioTools/ZigBeeValues.h"
#include "support/KeyFocus.h"
#include "support/BusyCancel.h"
#include "support/CancelKeys.h"
#include "support/ProgramEvents.h"
#include "support/LostReply.h"
#include "support/TcpRelay.h"

using castra::ui::TAnswer;
using castra::ui::TBoxKind;
using namespace radiotest;

namespace {

const QString kSelf = "0013A20040A0B0C0";
const QString kRouter = "0013A20040000001";
const QString kEndDevice = "0013A20040000002";  // "a&b<2>"
const QString kOddType = "0013A20040000003";


}  // namespace

class Pellam : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = new RadioToolBench("ZB", true);
    bench_->Sim("node 0013A20040000001 1001 SENSOR-1");
    bench_->Sim("node 0013A20040000002 1002 hex:6126623C323E");
    bench_->Sim("node 0013A20040000003 1003 ODD");
    bench_->Sim("nd parent 0013A20040000002 1001 02");
    bench_->Sim("nd parent 0013A20040000003 0000 03");
    bench_->Sim("ndself on");
    for (const char* who : {"local", "0013A20040000001", "0013A20040000002", "0013A20040000003"}) {
      for (const auto& [at, value] : kZigBeeValues) bench_->Sim(std::string("set ") + who + " " + at + " " + value);
    }
    ASSERT_TRUE(bench_->Start("ZB")) << bench_->server->StderrText();
  }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }

  void SetUp() override {
    form = std::make_unique<radiotools::TMainForm>(radiotools::PellamKind());
    form->SetConnection("127.0.0.1", bench_->server->Port(), "");
    // No box may come up unless a test drives it.
    form->ShowModal = [](QDialog&) { return int(QDialog::Rejected); };
  }
  // The discovered list (discovers once).
  void Load() {
    static bool discovered = false;
    if (!discovered) {
      ASSERT_EQ(castra_test::ReplyResult(bench_->server->Call("ZB", "UpdateDeviceMaster")), "Success");
      discovered = true;
    }
    form->ReadSelfSerialNumber();
    form->UpdateDeviceList();
    bench_->sim->Frames();  // forget what came so far
  }
  std::vector<std::string> Edit(const QString& Serial, const std::function<bool(radiotools::TDetailConfigForm&)>& Drive,
                                bool* Shown = nullptr) {
    return RunEditor(*form, *bench_->sim, Serial, Drive, Shown);
  }

  castra_test::ScriptedDialogs dialogs;
  std::unique_ptr<radiotools::TMainForm> form;
  static RadioToolBench* bench_;
};

RadioToolBench* Pellam::bench_ = nullptr;

TEST_F(Pellam, TheListShowsTheDiscoveredNetwork) {
  // No master yet: the list stays as it is, without a word.
  bench_->server->Call("MASTERS", "DeleteMaster", {{"MasterName", "ZBDevice"}});
  form->ReadSelfSerialNumber();
  EXPECT_EQ(form->SelfSerial(), kSelf);
  form->UpdateDeviceList();
  EXPECT_EQ(form->List()->topLevelItemCount(), 0);
  EXPECT_TRUE(dialogs.Boxes.empty());

  // The discovery through the tool bar asks first, then lists.
  dialogs.Answers = {TAnswer::Ok};
  form->Action("探索＆登録")->trigger();
  ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Confirm);
  EXPECT_TRUE(dialogs.Boxes[0].Text.contains("\r\n\r\n"));
  ASSERT_EQ(form->List()->topLevelItemCount(), 4);
  EXPECT_EQ(form->List()->ColumnTexts(0), (QStringList{"001", "002", "003", "004"}));
  EXPECT_EQ(RowOf(*form, kSelf).mid(4, 2), (QStringList{"coordinator", QStringLiteral("○")}));
  EXPECT_EQ(RowOf(*form, kRouter).mid(2, 4), (QStringList{"1001", "SENSOR-1", "router", " "}));
  EXPECT_EQ(RowOf(*form, kEndDevice).mid(3, 4), (QStringList{"a&b<2>", "end device", " ", "1001"}));
  EXPECT_EQ(RowOf(*form, kOddType)[4], "03");  // an unknown type as it came
  EXPECT_TRUE(form->StatusText().isEmpty());

  // One row enables everything, two only the deletion.
  SelectSerial(*form, kRouter);
  EXPECT_TRUE(form->Action(" 設定変更 ")->isEnabled());
  form->List()->selectAll();
  EXPECT_FALSE(form->Action(" 設定変更 ")->isEnabled());
  EXPECT_FALSE(form->Action("ATコマンド")->isEnabled());
  EXPECT_TRUE(form->Action(" 削除 ")->isEnabled());
}

TEST_F(Pellam, TheEditorReadsEveryParameterThenWritesOnlyWhatChangedAndWR) {
  Load();
  QString lastCount;
  QObject::connect(form->ConnectBox(), &radiotools::TConnectForm::Stepped,
                   [&](const QString&, int Done, int Total) { lastCount = QString("%1 / %2").arg(Done).arg(Total); });
  // Unchanged: nothing written, no message.
  bool shown = false;
  std::vector<std::string> frames = Edit(
      kRouter,
      [&](radiotools::TDetailConfigForm& E) {
        EXPECT_EQ(E.windowTitle(), QStringLiteral("XBee-ZB デバイス(SENSOR-1) の詳細設定"));
        EXPECT_EQ(E.SerialEdit()->text(), kRouter);
        EXPECT_EQ(E.Edit("NI")->text(), "SENSOR-1");
        EXPECT_EQ(E.Edit("ID")->text(), "0000000000001234");
        EXPECT_EQ(E.Edit("SC")->text(), "7FFF");  // longer than the edit takes, shown whole
        EXPECT_TRUE(E.Edit("CH")->isReadOnly());   // the network's channel
        EXPECT_EQ(E.Spin("NT")->value(), 60);
        EXPECT_EQ(E.Spin("%V")->value(), 3638);  // 0xC20 steps = 3637.5 mV, to the even
        EXPECT_EQ(E.Group("PL")->checkedId(), 4);
        EXPECT_EQ(E.Group("BD")->checkedId(), 3);
        EXPECT_EQ(E.Group("D3")->checkedId(), 3);
        EXPECT_TRUE(E.PullUpBox("DIO0")->isChecked());  // bit 4
        EXPECT_FALSE(E.PullUpBox("DIO4")->isChecked());
        EXPECT_TRUE(E.Edit("KY")->text().isEmpty());
        return true;
      },
      &shown);
  EXPECT_TRUE(shown);
  EXPECT_EQ(lastCount, "65 / 65");
  std::vector<TATFrame> reads = ATFrames(frames);
  // The parameters of the other device types are not read.
  EXPECT_EQ(reads.size(), 60u);
  for (const TATFrame& r : reads) EXPECT_EQ(r.Address, kRouter.toStdString()) << r.AT;
  EXPECT_TRUE(Writes(frames).empty());
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();

  // One change: one write, then WR; markup typed in the identifier is
  // text on the way.
  frames = Edit(kRouter, [](radiotools::TDetailConfigForm& E) {
    E.Edit("NI")->setText("a&b<3>");
    return true;
  });
  EXPECT_EQ(Writes(frames), (std::vector<std::string>{"NI=6126623C333E", "WR="}));
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning);
  EXPECT_TRUE(dialogs.Boxes[0].Text.startsWith(QStringLiteral("XBeeデバイスの設定内容を変更しました。\r\n")));
  // The module holds it: read back through the server.
  kovel::Lines back = bench_->server->Call("ZB", "NI", {{"RemoteAddress", kRouter.toStdString()}});
  EXPECT_EQ(castra_test::ReplyNode(back, "NodeIdentifier"), "a@#38;b@#60;3@#62;");

  // Without the non-volatile box, no WR; a 128-bit link key goes whole.
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  frames = Edit(kRouter, [&](radiotools::TDetailConfigForm& E) {
    E.NonVolatileBox()->setChecked(false);
    E.Edit("NI")->setText("SENSOR-1");
    E.Edit("KY")->setText(QString::fromStdString(key));
    return true;
  });
  EXPECT_EQ(Writes(frames), (std::vector<std::string>{"NI=53454E534F522D31", "KY=" + key}));
  // Cancel writes nothing.
  frames = Edit(kRouter, [](radiotools::TDetailConfigForm& E) {
    E.NonVolatileBox()->setChecked(true);
    E.Edit("NI")->setText("other");
    return false;
  });
  EXPECT_TRUE(Writes(frames).empty());
}

TEST_F(Pellam, ValuesBeyondTheControlsAreWrittenBackClean) {
  Load();
  // Below the spin's range, pull-up bits without a box, a rate beyond the
  // "bps" items.
  for (const char* line : {"set 0013A20040000001 NT 10", "set 0013A20040000001 PR C010",
                           "set 0013A20040000001 BD 08"}) {
    bench_->Sim(line);
  }
  std::vector<std::string> frames = Edit(kRouter, [](radiotools::TDetailConfigForm& E) {
    EXPECT_EQ(E.Spin("NT")->value(), 32);
    EXPECT_EQ(E.Group("BD")->checkedId(), -1);
    EXPECT_EQ(E.Edit("BD")->text(), "08");
    return true;
  });
  EXPECT_EQ(Writes(frames), (std::vector<std::string>{"NT=20", "PR=0010", "WR="}));
  // Choosing 9600 bps puts 00000003 in the edit, which differs and goes.
  frames = Edit(kRouter, [](radiotools::TDetailConfigForm& E) {
    E.Group("BD")->button(3)->click();
    EXPECT_EQ(E.Edit("BD")->text(), "00000003");
    return true;
  });
  EXPECT_EQ(Writes(frames), (std::vector<std::string>{"BD=00000003", "WR="}));
  bench_->Sim("set 0013A20040000001 BD 03");
}

TEST_F(Pellam, InvalidHexBlocksOkAndNamesTheField) {
  Load();
  struct TCase {
    const char* AT;
    QString Text;
    QString Field;
  };
  const TCase cases[] = {
      {"DH", "12G4", "Destination Address High"},
      {"ID", "12345678901234567", "Extended PAN ID"},  // 17 digits: more than 64 bits
      {"KY", QString("F").repeated(33), "Link Key"},
      {"BD", "3 ", "Interface Data Rate"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.AT);
    dialogs.Boxes.clear();
    bool refused = false;
    std::vector<std::string> frames = Edit(kRouter, [&](radiotools::TDetailConfigForm& E) {
      E.Edit("NI")->setText("changed");  // a valid change beside the bad one
      E.Edit(c.AT)->setMaxLength(64);
      E.Edit(c.AT)->setText(c.Text);
      E.accept();
      refused = E.result() != QDialog::Accepted;
      return false;  // the user gives up
    });
    EXPECT_TRUE(refused);
    ASSERT_EQ(dialogs.Boxes.size(), 1u);
    EXPECT_EQ(dialogs.Boxes[0].Text, "\"" + c.Field + QStringLiteral("\" : 16進数(0-9,A-F)で入力してください"));
    EXPECT_TRUE(Writes(frames).empty());
  }
  // A value the module holds that is no hex blocks nothing while left
  // alone: it is not written.
  bench_->Sim("set 0013A20040000001 DD 1122334455667788AA");
  dialogs.Boxes.clear();
  std::vector<std::string> frames = Edit(kRouter, [](radiotools::TDetailConfigForm& E) {
    EXPECT_EQ(E.Edit("DD")->text(), "1122334455667788AA");
    E.Edit("NI")->setText("SENSOR-1b");
    return true;
  });
  EXPECT_EQ(Writes(frames), (std::vector<std::string>{"NI=53454E534F522D3162", "WR="}));
  bench_->Sim("set 0013A20040000001 DD 000A0003");
  bench_->Sim("set 0013A20040000001 NI 53454E534F522D31");
  // Typing a bad digit warns at once, too.
  dialogs.Boxes.clear();
  Edit(kRouter, [](radiotools::TDetailConfigForm& E) {
    E.Edit("DL")->setText("00Z");
    emit E.Edit("DL")->textEdited("00Z");
    return false;
  });
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Stop);
}

TEST_F(Pellam, TheDeviceTypeChoosesTheParameters) {
  Load();
  struct TCase {
    QString Serial;
    QStringList Shown, Hidden;
    size_t Reads;
  };
  const TCase cases[] = {
      {kSelf, {"NC", "AR", "II", "NK"}, {"MP", "JV", "NW", "JN", "DJ", "SM", "ST", "SO", "WH", "PO"}, 55},
      {kEndDevice, {"MP", "JN", "DJ", "SM", "ST", "SO", "WH", "PO"}, {"NC", "JV", "NW", "AR", "II", "NK"}, 60},
      {kOddType, {"NT", "KY"}, {"MP", "NC", "JV", "NW", "JN", "AR", "DJ", "II", "NK", "SM", "ST", "SO", "WH", "PO"},
       52},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Serial.toStdString());
    std::vector<std::string> frames = Edit(c.Serial, [&](radiotools::TDetailConfigForm& E) {
      for (const QString& at : c.Shown) EXPECT_FALSE(E.Row(at)->isHidden()) << at.toStdString();
      for (const QString& at : c.Hidden) {
        EXPECT_TRUE(E.Row(at)->isHidden()) << at.toStdString();
        EXPECT_FALSE(E.CaptionLabel(at)->isEnabled()) << at.toStdString();
      }
      // The hidden key edit is never written, whatever it holds.
      E.Edit("NK")->setText("1234");
      return true;
    });
    EXPECT_EQ(ATFrames(frames).size() - Writes(frames).size(), c.Reads);
    std::vector<std::string> writes = Writes(frames);
    const bool coordinator = c.Serial == kSelf;
    EXPECT_EQ(writes, (coordinator ? std::vector<std::string>{"NK=1234", "WR="} : std::vector<std::string>{}));
    // The server's own module is addressed without a remote address.
    for (const TATFrame& f : ATFrames(frames)) EXPECT_EQ(f.Remote, !coordinator) << f.AT;
  }
  EXPECT_TRUE(dialogs.Boxes.size() == 1u && dialogs.Boxes[0].Kind == TBoxKind::Warning);
}

TEST_F(Pellam, AFailedOrCancelledReadClosesTheEditorAndWritesNothing) {
  Load();
  const QString failed = QStringLiteral("XBeeデバイス通信中にエラーが発生しました。  (Pellam-ModifyOrtley-014)");
  struct TCase {
    const char* Name;
    std::string Setup;  // a simulator command first, or ""
    int SilentAt;       // the module goes silent at this read (0: never)
    int CancelAt;       // Cancel is pressed at this read (0: never)
    QStringList Boxes;
  };
  const TCase cases[] = {
      {"the module stops answering at the twentieth read", "", 20, 0, {failed}},
      {"Cancel at the tenth read", "", 0, 10, {}},
      // The sixteenth read (NT) answers 18 hex digits: no value of a spin.
      {"a value of more than 16 hex digits", "set 0013A20040000001 NT 112233445566778899", 0, 0, {failed}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    dialogs.Boxes.clear();
    if (!c.Setup.empty()) bench_->Sim(c.Setup);
    auto conn = QObject::connect(form->ConnectBox(), &radiotools::TConnectForm::Stepped,
                                 [&](const QString&, int Done, int) {
                                   if (Done == c.CancelAt) form->ConnectBox()->CancelButton()->click();
                                   if (Done == c.SilentAt) bench_->Sim("mode silent");
                                 });
    bool shown = true;
    std::vector<std::string> frames = Edit(
        kRouter,
        [](radiotools::TDetailConfigForm& E) {
          E.Edit("NI")->setText("half read");
          return true;
        },
        &shown);
    QObject::disconnect(conn);
    bench_->Sim("mode normal");
    bench_->Sim("set 0013A20040000001 NT 3C");
    EXPECT_FALSE(shown);
    EXPECT_TRUE(Writes(frames).empty());
    EXPECT_LE(ATFrames(frames).size(), 20u);
    EXPECT_EQ(dialogs.Texts(), c.Boxes);
  }
}

// The communicating box is a wait of the window's runner, the program's
// one wait: another wait that comes meanwhile (a timer's) runs nothing,
// and the runner's Cancel (what a close of the window does) stops the
// box's work as its own Cancel would. The box's work coming while another
// wait runs runs nothing either.
TEST_F(Pellam, TheCommunicatingBoxIsTheProgramsOneWait) {
  using castra::ui::TRequestRunner;
  castra_test::ProgramEvents events(bench_->server->Log(), "Pellam", "Pellam");
  ASSERT_TRUE(events.Ok());
  Load();
  ASSERT_TRUE(SelectSerial(*form, kRouter));
  int editors = 0;
  form->ShowModal = [&](QDialog&) {
    ++editors;
    return int(QDialog::Rejected);
  };
  bool otherRan = false;
  std::optional<TRequestRunner::TOutcome> other;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (other || !form->ConnectBox()->isVisible()) return;
    EXPECT_EQ(TRequestRunner::Of(form.get()).BusyBox(), form->ConnectBox());
    other = TRequestRunner::Of(form.get()).Run([&] { otherRan = true; }, {});
    EXPECT_TRUE(TRequestRunner::CancelRunning());
  });
  probe.start(10);
  bench_->server->Freeze();  // the editor's first read waits
  events.Forget();
  form->Action(" 設定変更 ")->trigger();
  bench_->server->Thaw();
  probe.stop();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, TRequestRunner::TOutcome::Busy);
  EXPECT_FALSE(otherRan);
  EXPECT_FALSE(form->ConnectBox()->isVisible());
  EXPECT_EQ(editors, 0) << "a stopped read shows nothing to edit";
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
  const std::vector<std::string> texts = events.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "ModifyOrtley: reading cancelled, nothing written"), texts.end())
      << testing::PrintToString(texts);
  EXPECT_TRUE(events.Failures().empty()) << events.Failures().front();

  // The box's work while another wait runs: nothing runs, no box shows.
  std::atomic<bool> tried{false};
  bool boxRan = false;
  std::optional<TRequestRunner::TOutcome> box;
  QTimer::singleShot(0, form.get(), [&] {
    box = form->ConnectBox()->Run(QStringLiteral("x"), [&](radiotools::TProgress&) { boxRan = true; }, {});
    tried = true;
  });
  EXPECT_EQ(TRequestRunner::Of(form.get()).Run([&] {
    while (!tried) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }, {}),
            TRequestRunner::TOutcome::Done);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(*box, TRequestRunner::TOutcome::Busy);
  EXPECT_FALSE(boxRan);
  EXPECT_FALSE(form->ConnectBox()->isVisible());
}

TEST_F(Pellam, TheATDialogDumpsTheAnswerFrames) {
  Load();
  struct TCase {
    QString Serial, Command, Param;
    QString Box;        // a refusal, or ""
    QString Contains;   // in the memo
  };
  const TCase cases[] = {
      {kRouter, "NI", "", "", " length = "},
      {kRouter, "N", "", QStringLiteral("AT コマンドは ASCII 2文字で入力してください"), ""},
      {kRouter, "DH", "12G", QStringLiteral("コマンドパラメータは、16進数表記(0-9,A-F)で入力してください"), ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command.toStdString());
    dialogs.Boxes.clear();
    SelectSerial(*form, c.Serial);
    QString memo;
    form->ShowModal = [&](QDialog&) {
      radiotools::TATCommandForm* at = form->AtForm();
      at->CommandEdit()->setText(c.Command);
      at->ParamsEdit()->setText(c.Param);
      at->SendATCmdBtnClick();
      memo = at->ResponseText();
      return int(QDialog::Rejected);
    };
    form->DoATCommand();
    EXPECT_EQ(form->AtForm()->NodeIdentifierEdit()->text(), "SENSOR-1");
    if (c.Box.isEmpty()) {
      EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
      // NI answers one frame: FrameData, numbered 1.
      EXPECT_TRUE(memo.startsWith("\n----------------- frame(1) -----------------\n\n length = ")) << memo.toStdString();
      EXPECT_FALSE(memo.contains("frame(2)"));
    } else {
      EXPECT_EQ(dialogs.Texts(), QStringList{c.Box});
      EXPECT_TRUE(memo.isEmpty());
    }
  }
  // ND on the server's own module: only the frames listed under Records.
  SelectSerial(*form, kSelf);
  QString memo;
  form->ShowModal = [&](QDialog&) {
    form->AtForm()->CommandEdit()->setText("ND");
    form->AtForm()->ParamsEdit()->clear();
    form->AtForm()->SendATCmdBtnClick();
    memo = form->AtForm()->ResponseText();
    return int(QDialog::Rejected);
  };
  form->DoATCommand();
  EXPECT_TRUE(memo.contains("frame(1)")) << memo.toStdString();
  EXPECT_TRUE(memo.contains("SENSOR-1") || memo.contains("S  E  N  S  O  R")) << memo.toStdString();
}

TEST_F(Pellam, TheTDCPDialogSendsToOneDestinationAndKeepsTheHistory) {
  Load();
  // The server's own module is refused for data and TDCP.
  SelectSerial(*form, kSelf);
  form->DoTDCPCommand();
  form->DoSendPacket();
  EXPECT_EQ(dialogs.Texts(),
            (QStringList{QStringLiteral("ローカルデバイスへのデータ送信はできません。  (Pellam-DoTDCPCommand-002)"),
                         QStringLiteral("ローカルデバイスへのデータ送信はできません。  (Pellam-DoSendPacket-002)")}));
  dialogs.Boxes.clear();

  struct TCase {
    QString Destination, Command;
    QString Box;    // "" = sent and answered
    QString Reply;
  };
  const TCase cases[] = {
      {"", "get", QStringLiteral("送信先デバイスが指定されていません (Pellam-SendATCmdBtnClick-001)"), ""},
      {"SENSOR-1,a&b<2>", "get",
       QStringLiteral("XBee-ZB を使用した TDCPZB デバイスでは、ルータアドレス指定はできません (Pellam-SendATCmdBtnClick-002)"),
       ""},
      {"SENSOR-1 a&b<2>", "get",
       QStringLiteral("XBee-ZB を使用した TDCPZB デバイスでは、ルータアドレス指定はできません (Pellam-SendATCmdBtnClick-002)"),
       ""},
      // Markup in a destination is text: the node is found by its name.
      {"a&b<2>", "get", "", "OK"},
      {"SENSOR-1", "put", "", "OK"},
  };
  SelectSerial(*form, kRouter);
  form->ShowModal = [&](QDialog&) {
    radiotools::TTDCPSendForm* t = form->TdcpForm();
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Destination.toStdString());
      dialogs.Boxes.clear();
      t->NodeIdentifierEdit()->setText(c.Destination);
      t->CommandEdit()->setText(c.Command);
      t->SendATCmdBtnClick();
      EXPECT_EQ(dialogs.Texts(), c.Box.isEmpty() ? QStringList{} : QStringList{c.Box});
      EXPECT_EQ(t->ReplyEdit()->text(), c.Reply);
    }
    // "<<" goes back through what was sent.
    t->PrevCmdBtnClick();
    EXPECT_EQ(t->CommandEdit()->text(), "get");
    t->NextCmdBtnClick();
    EXPECT_EQ(t->CommandEdit()->text(), "put");
    return int(QDialog::Rejected);
  };
  form->DoTDCPCommand();
  EXPECT_EQ(form->TdcpForm()->NodeIdentifierEdit()->text(), "SENSOR-1");
}

TEST_F(Pellam, TextsCP932CannotHoldAreRefusedBeforeAnythingReachesAModule) {
  Load();
  // The settings editor: the node identifier, named in the box; OK
  // refused, so nothing is written.
  bool refused = false;
  std::vector<std::string> frames = Edit(kRouter, [&](radiotools::TDetailConfigForm& E) {
    E.Edit("NI")->setText(QStringLiteral("TOWER-é-あ"));
    E.accept();
    refused = E.result() != QDialog::Accepted;
    return false;
  });
  EXPECT_TRUE(refused);
  EXPECT_TRUE(Writes(frames).empty());
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning);
  EXPECT_TRUE(dialogs.Boxes[0].Text.startsWith(QStringLiteral("「Node Identifier」に使えない文字があります: é")))
      << dialogs.Boxes[0].Text.toStdString();

  // The data and TDCP dialogs: each typed text, refused at Send.
  struct TCase {
    const char* Name;
    std::function<void()> Type;  // types into the open dialog and presses Send
    QString Box;
  };
  const TCase cases[] = {
      {"data",
       [&] {
         form->DataForm()->DataEdit()->setText(QStringLiteral("Grüße"));
         form->DataForm()->SendATCmdBtnClick();
       },
       QStringLiteral("「送信データ」に使えない文字があります: ü ß")},
      {"TDCP destination",
       [&] {
         form->TdcpForm()->NodeIdentifierEdit()->setText(QStringLiteral("SENSOR-€"));
         form->TdcpForm()->CommandEdit()->setText("get");
         form->TdcpForm()->SendATCmdBtnClick();
       },
       QStringLiteral("「Node Identifier」に使えない文字があります: €")},
      {"TDCP command",
       [&] {
         form->TdcpForm()->NodeIdentifierEdit()->setText("SENSOR-1");
         form->TdcpForm()->CommandEdit()->setText(QStringLiteral("set ☃"));
         form->TdcpForm()->SendATCmdBtnClick();
       },
       QStringLiteral("「TDCP コマンド」に使えない文字があります: ☃")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SelectSerial(*form, kRouter);
    std::vector<std::string> sent;
    form->ShowModal = [&](QDialog&) {
      bench_->sim->Frames();  // the opener's reads
      dialogs.Boxes.clear();
      c.Type();
      sent = bench_->sim->Frames();
      return int(QDialog::Rejected);
    };
    std::string(c.Name) == "data" ? form->DoSendPacket() : form->DoTDCPCommand();
    EXPECT_TRUE(sent.empty()) << sent.size() << " frames reached the module";
    ASSERT_EQ(dialogs.Boxes.size(), 1u);
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_TRUE(dialogs.Boxes[0].Text.startsWith(c.Box)) << dialogs.Boxes[0].Text.toStdString();
  }
  EXPECT_TRUE(form->TdcpForm()->ReplyEdit()->text().isEmpty());
}

TEST_F(Pellam, DeleteRemovesTheSelectedDevicesAfterTheQuestion) {
  Load();
  auto selectTwo = [&] {
    SelectSerial(*form, kRouter);
    for (int i = 0; i < form->List()->topLevelItemCount(); ++i) {
      if (form->List()->topLevelItem(i)->text(1) == kOddType) form->List()->topLevelItem(i)->setSelected(true);
    }
  };
  selectTwo();
  dialogs.Answers = {TAnswer::Cancel};
  form->Action(" 削除 ")->trigger();
  EXPECT_EQ(form->List()->topLevelItemCount(), 4);
  selectTwo();
  dialogs.Answers = {TAnswer::Ok};
  form->Action(" 削除 ")->trigger();
  ASSERT_EQ(dialogs.Boxes.size(), 2u);
  EXPECT_EQ(dialogs.Boxes[1].Text, QStringLiteral("XBeeデバイスをマスターから削除します。続けますか?"));
  QStringList left = form->List()->ColumnTexts(1);
  left.sort();
  EXPECT_EQ(left, (QStringList{kEndDevice, kSelf}));
  // Nothing selected: the operation says so.
  form->List()->clearSelection();
  dialogs.Boxes.clear();
  form->DeleteXBeeDevice();
  EXPECT_EQ(dialogs.Texts().last(), QStringLiteral("有効なデバイスが選択されていません。 (Pellam-DeleteXBeeDevice-001)"));
  // The network as it was, for the tests after this one.
  ASSERT_EQ(castra_test::ReplyResult(bench_->server->Call("ZB", "UpdateDeviceMaster")), "Success");
}

namespace {

// Clicks Cancel in the communicating box once it shows and When() holds.
class CancelInConnectBox {
 public:
  CancelInConnectBox(radiotools::TConnectForm* Box, std::function<bool()> When) : FBox(Box), FWhen(std::move(When)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (!FBox->isVisible() || !FBox->CancelButton()->isEnabled() || !FWhen()) return;
      ++FPressed;
      FBox->CancelButton()->click();
    });
    FTimer.start(10);
  }
  int Pressed() const { return FPressed; }

 private:
  radiotools::TConnectForm* FBox;
  std::function<bool()> FWhen;
  QTimer FTimer;
  int FPressed = 0;
};

}  // namespace

TEST_F(Pellam, ADeletionWithoutItsReplySaysItMayHaveBeenDoneAndTheListShowsWhatTheMasterHolds) {
  castra_test::ProgramEvents events(bench_->server->Log(), "Pellam", "Pellam");
  ASSERT_TRUE(events.Ok());
  castra_test::TcpRelay relay("127.0.0.1", bench_->server->Port());
  form->SetConnection("127.0.0.1", relay.Port(), "");
  const QString mayHaveBeenDone = QString::fromUtf8(castra::ui::MayHaveChangedText);
  struct TCase {
    const char* Name;
    bool Frozen;  // else the second deletion's reply is held
    bool Cut;     // no Esc: the link breaks while the reply is held
    std::vector<QStringList> Boxes;  // after the question, each box's lines
    int Listed;   // rows in the list after the stop
    bool Deleted; // both devices left the master
  };
  const TCase cases[] = {
      // The first deletion answered, the second done unanswered: the list
      // read after the notice shows both gone.
      {"Esc while the second deletion's reply is held", false, false, {{mayHaveBeenDone}}, 2, true},
      // Nothing reached the server: nothing said, nothing refreshed.
      {"Esc while the server is frozen", true, false, {}, 4, false},
      // No stop: the list is read again, and shows both gone.
      {"the second deletion's reply held, the link cut", false, true,
       {{QString::fromUtf8(castra::ui::NoReplyText), castra_test::kRequestError}}, 2, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Load();
    ASSERT_EQ(form->List()->topLevelItemCount(), 4);
    SelectSerial(*form, kRouter);
    for (int i = 0; i < form->List()->topLevelItemCount(); ++i) {
      if (form->List()->topLevelItem(i)->text(1) == kOddType) form->List()->topLevelItem(i)->setSelected(true);
    }
    QStringList selected;  // in list order: the first is deleted first
    for (int i = 0; i < form->List()->topLevelItemCount(); ++i) {
      if (form->List()->topLevelItem(i)->isSelected()) selected << form->List()->topLevelItem(i)->text(1);
    }
    dialogs.Boxes.clear();
    events.Forget();
    if (c.Frozen) bench_->server->Freeze();
    else relay.HoldRepliesAfter(1);
    // Presses Esc in the deletion's wait; the server answers again after it.
    castra_test::CancelKeys esc([&] { return !c.Cut && (c.Frozen || relay.WaitHeld(0)); },
                                [&] { relay.HoldReplies(false); });
    std::optional<castra_test::LostReply> cut;
    if (c.Cut) cut.emplace(relay, *bench_->server, false);
    dialogs.Answers = {TAnswer::Ok};
    form->Action(" 削除 ")->trigger();
    bench_->server->Thaw();
    relay.HoldReplies(false);
    EXPECT_EQ(esc.Pressed(), c.Cut ? 0 : 1) << "one Esc ends the deletion";
    ASSERT_GE(dialogs.Boxes.size(), 1u);
    dialogs.Boxes.erase(dialogs.Boxes.begin());  // the question
    ASSERT_EQ(dialogs.Boxes.size(), c.Boxes.size()) << dialogs.Texts().join("|").toStdString();
    for (std::size_t i = 0; i < c.Boxes.size(); ++i)
      EXPECT_TRUE(castra_test::LinesAre(dialogs.Boxes[i].Text, c.Boxes[i]));
    EXPECT_EQ(form->List()->topLevelItemCount(), c.Listed);
    if (!c.Frozen) {
      for (const QString& serial : selected) EXPECT_TRUE(RowOf(*form, serial).isEmpty()) << "the master's list";
    }
    // No failure is logged; a request without a reply is, by the link.
    for (const std::string& f : events.Failures()) EXPECT_TRUE(c.Cut && f.rfind("SendRequest:*ERROR* ", 0) == 0) << f;
    kovel::Lines devices = bench_->server->Call("ZB", "GetDeviceMaster");
    std::string all;
    for (const std::string& l : devices) all += l;
    for (const QString& serial : selected)
      EXPECT_EQ(all.find(serial.toStdString()) == std::string::npos, c.Deleted) << serial.toStdString();
    ASSERT_EQ(castra_test::ReplyResult(bench_->server->Call("ZB", "UpdateDeviceMaster")), "Success");
  }
}

TEST_F(Pellam, AWriteThatMayHaveReachedTheModuleIsSaidSoWithOrWithoutCancel) {
  castra_test::ProgramEvents events(bench_->server->Log(), "Pellam", "Pellam");
  ASSERT_TRUE(events.Ok());
  castra_test::TcpRelay relay("127.0.0.1", bench_->server->Port());
  form->SetConnection("127.0.0.1", relay.Port(), "");
  Load();
  const QString onTheModule = QString::fromUtf8(castra::ui::DeviceChangedText);
  const QString cancelled = QString::fromUtf8(castra::ui::CancelledNoticeText) + onTheModule;
  const QString noReply = QString::fromUtf8(castra::ui::NoReplyNoticeText) + onTheModule;
  const QString notStored = QString::fromUtf8(radiotools::NotStoredText);
  enum class TEnd { CancelHeld, CancelFrozen, Cut, Frozen };
  struct TCase {
    const char* Name;
    TEnd End;
    bool NonVolatile;
    QStringList Box;  // the box's lines (none: no box); the request's error follows the first when no Cancel came
    std::vector<std::string> Writes;  // what reached the module
    std::string Logged;
  };
  const TCase cases[] = {
      {"the reply of the NI write held, Cancel", TEnd::CancelHeld, true, {cancelled, notStored},
       {"NI=6E65772D6E616D65"},
       "ModifyOrtley: writing cancelled after 0 of 1 parameters written, NI was sent and may have been done, WR not sent"},
      {"held, Cancel, without the non-volatile write", TEnd::CancelHeld, false, {cancelled}, {"NI=6E65772D6E616D65"},
       "ModifyOrtley: writing cancelled after 0 of 1 parameters written, NI was sent and may have been done"},
      // Nothing left the client: nothing is said, nothing was written.
      {"the server frozen, Cancel", TEnd::CancelFrozen, true, {}, {},
       "ModifyOrtley: writing cancelled after 0 of 1 parameters written, WR not sent"},
      {"held, the link cut, no Cancel", TEnd::Cut, true, {noReply, castra_test::kRequestError, notStored},
       {"NI=6E65772D6E616D65"},
       "ModifyOrtley: writing got no reply after 0 of 1 parameters written, NI was sent and may have been done, WR not "
       "sent"},
      {"held, the server stopped, no Cancel", TEnd::Frozen, false, {noReply, castra_test::kRequestError},
       {"NI=6E65772D6E616D65"},
       "ModifyOrtley: writing got no reply after 0 of 1 parameters written, NI was sent and may have been done"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool cancel = c.End == TEnd::CancelHeld || c.End == TEnd::CancelFrozen;
    dialogs.Boxes.clear();
    events.Forget();
    // A device the master lost meanwhile: a refresh drops its row.
    const int rows = form->List()->topLevelItemCount();
    bench_->server->Call("MASTERS", "DeleteMasterItem",
                         {{"MasterName", "ZBDevice"}, {"ItemFirstTagValue", kOddType.toStdString()}}, {"silent=yes"});
    bool holding = false;
    CancelInConnectBox stop(form->ConnectBox(), [&] {
      return cancel && holding && (c.End == TEnd::CancelFrozen || relay.WaitHeld(0));
    });
    // What keeps the reply away without a Cancel.
    std::optional<castra_test::LostReply> lost;
    if (!cancel) lost.emplace(relay, *bench_->server, c.End == TEnd::Frozen);
    // The warning shows while the server answers again.
    dialogs.WhileShown = [&](const castra_test::ScriptedDialogs::Box&) {
      bench_->server->Thaw();
      relay.HoldReplies(false);
    };
    ASSERT_TRUE(SelectSerial(*form, kRouter));
    bench_->sim->Frames();
    form->ShowModal = [&](QDialog& D) {
      auto& editor = dynamic_cast<radiotools::TDetailConfigForm&>(D);
      editor.NonVolatileBox()->setChecked(c.NonVolatile);
      editor.Edit("NI")->setText("new-name");
      // The reads are done: from here the write is what waits.
      if (c.End == TEnd::CancelFrozen) bench_->server->Freeze();
      else relay.HoldReplies(true);
      holding = true;
      D.setResult(0);
      editor.accept();
      return D.result();
    };
    form->Action(" 設定変更 ")->trigger();  // as the tool bar runs it
    form->ShowModal = [](QDialog&) { return int(QDialog::Rejected); };
    if (lost) EXPECT_TRUE(lost->Lost());
    lost.reset();
    dialogs.WhileShown = nullptr;
    const std::vector<std::string> frames = bench_->sim->Frames();
    bench_->server->Thaw();
    relay.HoldReplies(false);
    ASSERT_TRUE(holding);
    EXPECT_EQ(stop.Pressed(), cancel ? 1 : 0);
    // A refresh follows, after a Cancel too once the write had gone out:
    // the list shows what the server holds. A stop before it went out
    // reads nothing again.
    EXPECT_EQ(form->List()->topLevelItemCount(), c.End == TEnd::CancelFrozen ? rows : rows - 1);
    if (c.Box.isEmpty()) {
      EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
    } else {
      ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
      EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning) << "never a failure";
      EXPECT_TRUE(castra_test::LinesAre(dialogs.Boxes[0].Text, c.Box));
    }
    EXPECT_EQ(Writes(frames), c.Writes);
    // One line tells how far the writing came; without a Cancel it ends
    // with the request's error, and stands for the step's own.
    const std::vector<std::string> texts = events.Texts();
    const auto told = [&](const std::string& T) {
      return cancel ? T == c.Logged : T.rfind(c.Logged + " (", 0) == 0 && T.back() == ')';
    };
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), told), 1) << testing::PrintToString(texts);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& T) { return T.find("got no reply") != std::string::npos; }),
              cancel ? 0 : 1)
        << testing::PrintToString(texts);
    // No failure is logged; a request without a reply is, by the link.
    for (const std::string& f : events.Failures()) {
      EXPECT_TRUE(!cancel && f.rfind("SendRequest:*ERROR* ZB ", 0) == 0) << f;
    }
    // What the module holds, as the server reads it.
    const std::string name =
        castra_test::ReplyNode(bench_->server->Call("ZB", "NI", {{"RemoteAddress", kRouter.toStdString()}}), "NodeIdentifier");
    EXPECT_EQ(name, c.Writes.empty() ? "SENSOR-1" : "new-name");
    bench_->Sim("set 0013A20040000001 NI 53454E534F522D31");
    ASSERT_EQ(castra_test::ReplyResult(bench_->server->Call("ZB", "UpdateDeviceMaster")), "Success");
    form->UpdateDeviceList();
  }
}

TEST_F(Pellam, ASendWithoutItsReplySaysItMayHaveChangedTheDeviceOnlyWhereItChangesIt) {
  castra_test::TcpRelay relay("127.0.0.1", bench_->server->Port());
  form->SetConnection("127.0.0.1", relay.Port(), "");
  Load();
  const QString noReply = QString::fromUtf8(castra::ui::NoReplyNoticeText);
  const QString changed = noReply + QString::fromUtf8(castra::ui::DeviceChangedText);
  radiotools::TATCommandForm* at = form->AtForm();
  radiotools::TTDCPSendForm* tdcp = form->TdcpForm();
  auto command = [&](const char* Command, const char* Parameter) {
    return [=] {
      at->CommandEdit()->setText(Command);
      at->ParamsEdit()->setText(Parameter);
      at->SendATCmdBtnClick();
    };
  };
  auto tdcpCommand = [&](bool WaitForReply) {
    return [=] {
      tdcp->CommandEdit()->setText("put");
      tdcp->NoReplyChk()->setChecked(!WaitForReply);
      tdcp->SendATCmdBtnClick();
      tdcp->NoReplyChk()->setChecked(false);
    };
  };
  // A send for the device's reply says no more than that none came, below
  // the dialog's own sentence.
  const QString atSent = QStringLiteral("ATコマンド実行中にエラーが発生しました。");
  const QString tdcpSent = QStringLiteral("TDCPコマンド実行中にエラーが発生しました。");
  const QString packet = QStringLiteral("XBeeデバイス通信中にエラーが発生しました。");
  struct TCase {
    const char* Name;
    void (radiotools::TMainForm::*Open)();
    std::function<void()> Send;  // in the open dialog, its reply held
    bool Cancel;                 // the user stops the wait (else the link breaks)
    QString First;               // the box's first line; none for nothing said
    QString Sentence = QString();  // the dialog's sentence above it, for a send for a reply
  };
  const TCase cases[] = {
      // The name the module has, written again: a write all the same.
      {"an AT command that writes", &radiotools::TMainForm::DoATCommand, command("NI", "53454E534F522D31"), false,
       changed},
      {"an AT command the module runs as an action", &radiotools::TMainForm::DoATCommand, command("WR", ""), false,
       changed},
      {"a TDCP command sent without waiting for its reply", &radiotools::TMainForm::DoTDCPCommand, tdcpCommand(false),
       false, changed},
      {"an AT command that reads", &radiotools::TMainForm::DoATCommand, command("NI", ""), false, noReply, atSent},
      {"a TDCP command sent for its reply", &radiotools::TMainForm::DoTDCPCommand, tdcpCommand(true), false, noReply,
       tdcpSent},
      {"a data packet", &radiotools::TMainForm::DoSendPacket,
       [&] {
         form->DataForm()->DataEdit()->setText("abc");
         form->DataForm()->SendATCmdBtnClick();
       },
       false, noReply, packet},
      {"an AT command that reads, stopped", &radiotools::TMainForm::DoATCommand, command("NI", ""), true, QString()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(SelectSerial(*form, kRouter));
    dialogs.Boxes.clear();
    std::optional<castra_test::LostReply> lost;
    std::optional<castra_test::BusyCancel> stop;
    if (c.Cancel) {
      stop.emplace([&] { return relay.WaitHeld(0); });
    } else {
      lost.emplace(relay, *bench_->server, false);
    }
    form->ShowModal = [&](QDialog&) {
      relay.HoldReplies(true);
      c.Send();
      return int(QDialog::Rejected);
    };
    (form.get()->*c.Open)();
    relay.HoldReplies(false);
    if (lost) EXPECT_TRUE(lost->Lost());
    if (stop) EXPECT_TRUE(stop->Pressed());
    if (c.First.isEmpty()) {
      EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
      continue;
    }
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(dialogs.Boxes[0].Kind, TBoxKind::Warning) << "never a failure";
    QStringList lines{c.First, castra_test::kRequestError};
    if (!c.Sentence.isEmpty()) lines.prepend(c.Sentence);
    EXPECT_TRUE(castra_test::LinesAre(dialogs.Boxes[0].Text, lines));
  }
  form->ShowModal = [](QDialog&) { return int(QDialog::Rejected); };
}

TEST_F(Pellam, TheKeysOfTheListAndTheDataDialog) {
  Load();
  ASSERT_TRUE(castra_test::ShowActive(form.get()));
  SelectSerial(*form, kRouter);
  form->List()->setFocus();
  // Enter opens the editor, Ctrl+D asks to discover, Del to delete.
  int editors = 0;
  form->ShowModal = [&](QDialog&) {
    ++editors;
    return int(QDialog::Rejected);
  };
  QTest::keyClick(form->List(), Qt::Key_Return);
  EXPECT_EQ(editors, 1);
  // The communicating box took the activation while it read.
  ASSERT_TRUE(castra_test::GiveFocus(form->List()));
  dialogs.Answers = {TAnswer::Cancel, TAnswer::Cancel};
  QTest::keyClick(form->List(), Qt::Key_D, Qt::ControlModifier);
  SelectSerial(*form, kRouter);
  QTest::keyClick(form->List(), Qt::Key_Delete);
  ASSERT_EQ(dialogs.Boxes.size(), 2u);
  EXPECT_TRUE(dialogs.Boxes[0].Text.startsWith("Node Discover"));
  EXPECT_EQ(dialogs.Boxes[1].Text, QStringLiteral("XBeeデバイスをマスターから削除します。続けますか?"));
  // F5 reads the list again.
  const int rows = form->List()->topLevelItemCount();
  bench_->server->Call("MASTERS", "DeleteMasterItem",
                       {{"MasterName", "ZBDevice"}, {"ItemFirstTagValue", kOddType.toStdString()}}, {"silent=yes"});
  QTest::keyClick(form->List(), Qt::Key_F5);
  EXPECT_EQ(form->List()->topLevelItemCount(), rows - 1);

  // A data packet in hex goes out as those bytes to the router.
  SelectSerial(*form, kRouter);
  bench_->sim->Frames();
  form->ShowModal = [&](QDialog&) {
    radiotools::TDataPacketForm* d = form->DataForm();
    d->HexChoice()->click();
    d->DataEdit()->setText("414243");
    d->SendATCmdBtnClick();
    return int(QDialog::Rejected);
  };
  form->DoSendPacket();
  EXPECT_TRUE(dialogs.Boxes.size() == 2u) << dialogs.Texts().join("|").toStdString();
  bool sent = false;
  for (const std::string& f : bench_->sim->Frames()) {
    // A transmit request to the router whose data ends the frame.
    if (f.substr(6, 2) == "10" && f.substr(10, 16) == kRouter.toStdString()) sent = f.substr(f.size() - 8, 6) == "414243";
  }
  EXPECT_TRUE(sent);
  form->hide();
  ASSERT_EQ(castra_test::ReplyResult(bench_->server->Call("ZB", "UpdateDeviceMaster")), "Success");
}
