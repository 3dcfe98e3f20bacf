// The two lists of the settings page with their entry dialogs, driven as a
// user would: the confirmations, the dialogs' checks, the numbering and
// the selection rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include "Clients/Setlow/ListEditor.h"
#include "Clients/Setlow/MQTTEndPointForm.h"
#include "Clients/Setlow/SerialDeviceForm.h"
#include "Setlow/PageTestSupport.h"
#include "support/ScriptedDialogs.h"

using castra::ui::TAnswer;
using setlow::TListEditor;
using setlow::TListKind;
using setlow::TRow;
using setlow_test::Child;

namespace {


// Nine slots in the order the editor's rows use: the port is slot 0, the buffered flag slot 2 and
// the title slot 8. The tests below index rows by these positions.
TRow SerialRow(const std::string& Port, const std::string& Title = "") {
  return {Port, "STRING", "False", "9600", "8", "1", "NONE", "NONE", Title};
}

// Column 0 holds the running number, not row data, so it is checked here while the port is read
// from Rows()[i][0].
QStringList Captions(QTreeWidget* View) {
  QStringList out;
  for (int i = 0; i < View->topLevelItemCount(); ++i) out << View->topLevelItem(i)->text(0);
  return out;
}

// Row counts from 0, so Select(view, 1) takes the item numbered "02".
void Select(QTreeWidget* View, int Row) { View->setCurrentItem(View->topLevelItem(Row)); }

}  // namespace

// One editor goes through add, modify and delete in turn. The modify step works on the row that
// the add step left, so the order of the blocks matters.
TEST(SetlowLists, SerialDevicesAreAddedModifiedAndDeleted) {
  castra_test::ScriptedDialogs dialogs;
  TListEditor editor(TListKind::Serial, "SerialDeviceListView");
  editor.show();
  auto* view = editor.View();
  auto* mod = Child<QPushButton>(&editor, "SerialModBtn");
  auto* del = Child<QPushButton>(&editor, "SerialDelBtn");
  EXPECT_FALSE(mod->isEnabled());
  EXPECT_FALSE(del->isEnabled());

  // Cancel at the question: no dialog.
  dialogs.Answers = {TAnswer::Cancel};
  // Only this question gets a scripted answer. The later AddClick sets none and still has to reach
  // the entry dialog.
  editor.AddClick();
  EXPECT_EQ(view->topLevelItemCount(), 0);
  EXPECT_EQ(dialogs.Boxes.back().Text, "シリアルデバイスの追加を行います。続けますか?");

  // OK without a port stays open; a port and a padded title go in as typed.
  {
    // The driver must exist before AddClick is called, because that call returns only once the
    // entry dialog has closed. Both steps see the same dialog: Return in the first is refused, so
    // the second finds it still open.
    setlow_test::ModalDriver<setlow::TSerialDeviceForm> drive({
        [](auto* d) {
          EXPECT_EQ(d->windowTitle(), "新規シリアルデバイスの情報");
          EXPECT_EQ(Child<QComboBox>(d, "BaudRateCbx")->currentText(), "9600");
          QTest::keyClick(d, Qt::Key_Return);
        },
        [](auto* d) {
          EXPECT_TRUE(d->isVisible()) << "an empty port keeps the dialog open";
          Child<QComboBox>(d, "ComComboBox1")->setEditText("COM3");
          Child<QLineEdit>(d, "ComTitleEdit")->setText(" line 1 ");
          Child<QCheckBox>(d, "BufferedModeChk")->setChecked(true);
          QTest::keyClick(d, Qt::Key_Return);
        },
    });
    editor.AddClick();
  }
  ASSERT_EQ(view->topLevelItemCount(), 1);
  // Slots 0, 2 and 8 hold what the step entered. The others are what the new dialog opened with,
  // and the title keeps its outer blanks on this path.
  EXPECT_EQ(editor.Rows()[0], (TRow{"COM3", "STRING", "True", "9600", "8", "1", "NONE", "NONE", " line 1 "}));
  EXPECT_EQ(view->topLevelItem(0)->text(0), "01");

  // Modify drops the title's blanks; a title with "%" blocks even Cancel.
  Select(view, 0);
  EXPECT_TRUE(mod->isEnabled());
  {
    setlow_test::ModalDriver<setlow::TSerialDeviceForm> drive({
        [](auto* d) {
          EXPECT_EQ(d->windowTitle(), "修正するシリアルデバイスの情報");
          EXPECT_EQ(Child<QLineEdit>(d, "ComTitleEdit")->text(), " line 1 ");
          Child<QLineEdit>(d, "ComTitleEdit")->setText("100%");
          QTest::keyClick(d, Qt::Key_Escape);
        },
        [](auto* d) {
          EXPECT_TRUE(d->isVisible()) << "a bad title keeps the dialog open";
          Child<QLineEdit>(d, "ComTitleEdit")->setText(" line A ");
          QTest::keyClick(d, Qt::Key_Return);
        },
    });
    // Return in the list opens the modify dialog for the selected row, without the button.
    QTest::keyClick(view, Qt::Key_Return);
  }
  // " line A " loses its outer blanks only; the one between the words stays.
  EXPECT_EQ(editor.Rows()[0][8], "line A");
  EXPECT_FALSE(mod->isEnabled()) << "every operation clears the selection";

  // Deleting the second of three renumbers the rest in their order.
  editor.SetRows({SerialRow("COM1"), SerialRow("COM2"), SerialRow("COM3")});
  Select(view, 1);
  dialogs.Answers = {TAnswer::Ok};
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(dialogs.Boxes.back().Text, "シリアルデバイス(COM2) を削除します。続けますか?");
  // COM3 was "03" and becomes "02": the number follows the position and is not kept with the row.
  EXPECT_EQ(Captions(view), (QStringList{"01", "02"}));
  EXPECT_EQ(editor.Rows()[0][0], "COM1");
  EXPECT_EQ(editor.Rows()[1][0], "COM3");
  EXPECT_FALSE(del->isEnabled());
}

// Follows one end point from its generated client id, through a port that cannot be edited, to its
// deletion.
TEST(SetlowLists, EndPointsGetAClientIdAndKeepTheirWillMessage) {
  castra_test::ScriptedDialogs dialogs;
  TListEditor editor(TListKind::MQTT, "MQTTEndPointListView");
  editor.show();
  // Zero-filled, and gethostname is given one byte less, so the text is terminated even if a long
  // host name is cut.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  {
    setlow_test::ModalDriver<setlow::TMQTTEndPointForm> drive({
        [&](auto* d) {
          const QString id = Child<QLineEdit>(d, "ClientIDEdit")->text();
          EXPECT_TRUE(id.startsWith("tarnw:")) << id.toStdString();
          EXPECT_TRUE(id.endsWith(QString("-") + host)) << id.toStdString();
          EXPECT_EQ(Child<QLineEdit>(d, "BrokerHostNameEdit")->text(), "127.0.0.1");
          EXPECT_EQ(Child<QLineEdit>(d, "PasswordEdit")->echoMode(), QLineEdit::Password);
          Child<QLineEdit>(d, "ClientIDEdit")->setText("plant-1");
          // Markup characters and "%" must come back unchanged in slot 9; the check that blocks
          // "%" in a serial title does not apply to this field.
          Child<QLineEdit>(d, "WillMessageEdit")->setText("a<b & 5%");
          QTest::keyClick(d, Qt::Key_Return);
        },
    });
    editor.AddClick();
  }
  ASSERT_EQ(editor.Rows().size(), 1u);
  // A copy, because the list is replaced below while this row is still used to build the bad one.
  const TRow row = editor.Rows()[0];
  EXPECT_EQ(row[1], "plant-1");
  EXPECT_EQ(row[3], "1883");
  EXPECT_EQ(row[9], "a<b & 5%");
  EXPECT_EQ(row[12], "2000000");
  EXPECT_EQ(row[11], "False");

  // A row whose port is not a number cannot be modified.
  TRow bad = row;
  bad[3] = "18x3";
  // SetRows takes the row as it is. The port is checked only when Modify has to turn it into a
  // number, and then an error box appears in place of the dialog.
  editor.SetRows({bad});
  Select(editor.View(), 0);
  Child<QPushButton>(&editor, "EndPointModBtn")->click();
  ASSERT_FALSE(dialogs.Boxes.empty());
  EXPECT_EQ(dialogs.Boxes.back().Kind, castra::ui::TBoxKind::Error);
  EXPECT_TRUE(dialogs.Boxes.back().Text.contains("18x3"));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // The unusable port does not stop a delete, which needs only the client id for its question.
  dialogs.Answers = {TAnswer::Ok};
  Select(editor.View(), 0);
  editor.DelClick();
  EXPECT_EQ(dialogs.Boxes.back().Text, "エンドポイント(plant-1) を削除します。続けますか?");
  EXPECT_TRUE(editor.Rows().empty());
}

// As text "100" sorts before "99", so crossing from two digits to three shows that rows stay in
// numeric order. Index 98 is row 99.
TEST(SetlowLists, ManyRowsKeepTheirNumbersOrder) {
  TListEditor editor(TListKind::Serial, "SerialDeviceListView");
  std::vector<TRow> rows;
  for (int i = 1; i <= 150; ++i) rows.push_back(SerialRow("COM" + std::to_string(i)));
  editor.SetRows(rows);
  const QStringList captions = Captions(editor.View());
  ASSERT_EQ(captions.size(), 150);
  EXPECT_EQ(captions[98], "99");
  EXPECT_EQ(captions[99], "100");
  EXPECT_EQ(editor.Rows(), rows);
}

TEST(SetlowLists, EntryDialogsRefuseTextsTheFileCannotHold) {
  castra_test::ScriptedDialogs dialogs;
  // CP932 has "あ" but not "é", so exactly one character of this text is at fault.
  const QString bad = "Tower-é-あ";
  setlow::TSerialDeviceForm serial({});
  setlow::TMQTTEndPointForm endpoint;
  struct Case {
    // Field is the widget's object name; Name is the caption the warning must begin with.
    QDialog* Dialog;
    const char* Field;
    const char* Name;
  } cases[] = {
      {&serial, "ComComboBox1", "COM ポート名"}, {&serial, "ComTitleEdit", "タイトル"},
      {&serial, "BaudRateCbx", "ボーレート"},    {&serial, "FlowControlCbx", "フローコントロール"},
      {&endpoint, "TitleEdit", "タイトル"},      {&endpoint, "ClientIDEdit", "ClientID"},
      {&endpoint, "BrokerHostNameEdit", "BrokerHostName"}, {&endpoint, "UserNameEdit", "UserName"},
      {&endpoint, "PasswordEdit", "Password"},   {&endpoint, "WillTopicEdit", "WillTopic"},
      {&endpoint, "WillQoSCbx", "WillQoS"},      {&endpoint, "WillMessageEdit", "WillMessage"},
      {&endpoint, "AutoSubscribeTopicListEdit", "起動時に購読するトピック"},
      {&endpoint, "AutoSubscribeQoSListEdit", "起動時に購読するトピックの QoS"},
  };
  for (const Case& c : cases) {
    // Both dialogs are refilled each round. Otherwise the bad text of the previous case would
    // still be there and could be the one reported.
    serial.SetRow(SerialRow("COM3", "line 1"));
    endpoint.SetNew("plant-1");
    QObject* field = c.Dialog->findChild<QObject*>(c.Field);
    ASSERT_NE(field, nullptr) << c.Field;
    if (auto* combo = qobject_cast<QComboBox*>(field)) {
      combo->setEditText(bad);
    } else {
      qobject_cast<QLineEdit*>(field)->setText(bad);
    }
    // Set beforehand because a refused done() leaves the result alone; an Accepted seen afterwards
    // can then come only from this call.
    c.Dialog->setResult(QDialog::Rejected);
    dialogs.Boxes.clear();
    c.Dialog->done(QDialog::Accepted);
    EXPECT_EQ(c.Dialog->result(), QDialog::Rejected) << c.Field << ": OK must not close";
    ASSERT_EQ(dialogs.Boxes.size(), 1u) << c.Field;
    EXPECT_EQ(dialogs.Boxes[0].Kind, castra::ui::TBoxKind::Warning);
    EXPECT_TRUE(dialogs.Boxes[0].Text.startsWith(QString("「") + c.Name + "」"))
        << c.Field << ": " << dialogs.Boxes[0].Text.toStdString();
    // The line break directly after "é" shows that the list of characters ends there, without "あ".
    EXPECT_TRUE(dialogs.Boxes[0].Text.contains(": é\n")) << c.Field << ": the one character named";
    // Cancel keeps nothing, so it needs no check.
    dialogs.Boxes.clear();
    c.Dialog->done(QDialog::Rejected);
    EXPECT_TRUE(dialogs.Boxes.empty()) << c.Field;
  }
  // What CP932 holds passes.
  serial.SetRow(SerialRow("COM3", "東京-①-ｶﾅ"));
  // "①" is among the characters CP932 adds to standard Shift JIS, so a check against the narrower
  // set would wrongly refuse this title.
  serial.done(QDialog::Accepted);
  EXPECT_EQ(serial.result(), QDialog::Accepted);
  EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST(SetlowLists, EndPointPasswordIsMaskedAndNumbersOutsideTheirRangeAreKept) {
  castra_test::ScriptedDialogs dialogs;
  TListEditor editor(TListKind::MQTT, "MQTTEndPointListView");
  editor.show();
  // A row as the file may hold it: a port and a buffer the dialog would not let a user type.
  const TRow row = {"title", "plant-1", "127.0.0.1", "0", "a/b", "0", "user", "s3cret", "will", "bye", "0", "False",
                    "300000000", "False"};
  editor.SetRows({row});
  auto* item = editor.View()->topLevelItem(0);
  for (int c = 0; c < editor.View()->columnCount(); ++c)
    EXPECT_FALSE(item->text(c).contains("s3cret")) << "column " << c;
  // The number column shifts the fields by one, so slot 7, the password, shows in column 8. The
  // mask has eight stars for a six-letter password, so it does not give the length away.
  EXPECT_EQ(item->text(8), "********");
  // Masking affects the view only; Rows() still returns the real password, which saving depends
  // on.
  EXPECT_EQ(editor.Rows()[0], row);

  // Modify and OK without touching anything: the row stays as it was.
  Select(editor.View(), 0);
  {
    setlow_test::ModalDriver<setlow::TMQTTEndPointForm> drive({[](auto* d) {
      auto* password = Child<QLineEdit>(d, "PasswordEdit");
      EXPECT_EQ(password->text(), "s3cret");
      EXPECT_EQ(password->displayText(), "******");
      EXPECT_EQ(Child<QSpinBox>(d, "PortNumberSpn")->value(), 0);
      // A spin box clamps values to its range. If the range were not wide enough for this row,
      // pressing OK would silently change the buffer size.
      EXPECT_EQ(Child<QSpinBox>(d, "RecvBuffInitSpn")->value(), 300000000);
      QTest::keyClick(d, Qt::Key_Return);
    }});
    Child<QPushButton>(&editor, "EndPointModBtn")->click();
  }
  EXPECT_EQ(editor.Rows()[0], row);
  EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts().join("|").toStdString();
}

TEST(SetlowLists, EntryDialogsGiveBackLongValuesWhole) {
  // Longer than a line edit holds by default: every text and list of each
  // dialog, shown and left alone, comes back as it went in.
  const std::string text(40000, 'w');
  setlow::TSerialDeviceForm serial({});
  const TRow serialRow = {text, "STRING", "False", text, text, text, text, text, text};
  serial.SetRow(serialRow);
  EXPECT_TRUE(serial.Row(false) == serialRow);
  setlow::TMQTTEndPointForm endPoint;
  // Slots 3 and 12 go through spin boxes, so they hold real numbers instead of the long text.
  const TRow endPointRow = {text, text, text, "1883", text, text, text, text, text, text, text, "False", "2000000", "False"};
  endPoint.SetRow(endPointRow);
  EXPECT_TRUE(endPoint.Row() == endPointRow);
}

TEST(SetlowLists, SerialHelpTextsKeepTheirLines) {
  setlow::TSerialDeviceForm dialog({});
  dialog.show();
  // Label sizes are settled by the layout when the dialog is shown, so they are measured only
  // after that.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  for (const char* name : {"BufferedModeHelp", "DeviceTypeHelp", "FlowControlHelp"}) {
    auto* help = Child<QLabel>(&dialog, name);
    EXPECT_FALSE(help->wordWrap()) << name << ": lines are broken only where written";
    EXPECT_GE(help->width(), help->sizeHint().width()) << name << ": lines are not cut";
    EXPECT_GE(help->height(), help->sizeHint().height()) << name;
  }
  // The two leading blanks and the closing line break are part of the match, so trimmed or joined
  // lines would fail.
  EXPECT_TRUE(Child<QLabel>(&dialog, "DeviceTypeHelp")->text().contains("  Arduino標準ライブラリで使用される FIRMATA プロトコルのデータ\n"));
}
