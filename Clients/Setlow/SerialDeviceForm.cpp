/*
 * Builds the entry dialog for one serial device and converts between its controls and a TRow, the
 * nine texts of a device in the column order of ListColumns(TListKind::Serial). The constructor
 * makes the controls once. SetNew or SetRow then fills them, and Row collects them again. The
 * index into kTypes links the radio buttons to the stored type names, so the constructor, SetRow
 * and Row all depend on its order. Closing goes through done, which keeps the dialog open while an
 * entry is not acceptable.
 */
#include "Clients/Setlow/SerialDeviceForm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "Clients/Setlow/PageParts.h"
#include "Clients/Setlow/ServerSettings.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/ProgramStart.h"

namespace setlow {

namespace {

// The index is the button's id in DeviceTypeRdo and the text is what the Type column stores. A
// further type also needs the loop bounds of 4 in the constructor and in SetRow raised.
const char* const kTypes[] = {"STRING", "FIRMATA", "RAW", "TWE"};

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

}  // namespace

TSerialDeviceForm::TSerialDeviceForm(const QStringList& PortNames, QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("SerialDeviceForm"));
  setFont(castra::ui::UiFont());
  ComComboBox1 = EditableCombo("ComComboBox1", PortNames, this);
  ComTitleEdit = new QLineEdit(this);
  ComTitleEdit->setObjectName(QStringLiteral("ComTitleEdit"));
  auto* types = new QGroupBox(QStringLiteral("デバイスタイプ"), this);
  auto* typeRow = new QHBoxLayout(types);
  DeviceTypeRdo = new QButtonGroup(this);
  for (int i = 0; i < 4; ++i) {
    auto* r = new QRadioButton(QString::fromLatin1(kTypes[i]), types);
    r->setObjectName(QStringLiteral("DeviceType%1").arg(kTypes[i]));
    DeviceTypeRdo->addButton(r, i);
    typeRow->addWidget(r);
  }
  // One button is checked from the start, and an exclusive group keeps one checked from then on.
  DeviceTypeRdo->button(0)->setChecked(true);
  BufferedModeChk = new QCheckBox(QStringLiteral("バッファー入力を行う"), this);
  BufferedModeChk->setObjectName(QStringLiteral("BufferedModeChk"));
  // The lists are only suggestions: the fields are editable and Row takes the text shown, so a
  // rate that is not listed is kept as typed.
  BaudRateCbx = EditableCombo("BaudRateCbx",
                        {"300", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "57600", "115200"}, this);
  DataBitsCbx = EditableCombo("DataBitsCbx", {"5", "6", "7", "8"}, this);
  StopBitsCbx = EditableCombo("StopBitsCbx", {"1", "1.5", "2"}, this);
  ParityBitCbx = EditableCombo("ParityBitCbx", {"NONE", "EVEN", "ODD"}, this);
  FlowControlCbx = EditableCombo("FlowControlCbx", {"NONE", "HARD", "SOFT", "DTR"}, this);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("COM ポート名 "), ComComboBox1);
  form->addRow(QStringLiteral("タイトル "), ComTitleEdit);
  form->addRow(types);
  form->addRow(BufferedModeChk);
  form->addRow(QStringLiteral("ボーレート"), BaudRateCbx);
  form->addRow(QStringLiteral("データビット"), DataBitsCbx);
  form->addRow(QStringLiteral("ストップビット"), StopBitsCbx);
  form->addRow(QStringLiteral("パリティ"), ParityBitCbx);
  form->addRow(QStringLiteral("フローコントロール"), FlowControlCbx);
  // The three help texts keep their lines as written: a line is never
  // broken again (which would split a word), and each box is as wide as
  // its longest line.
  auto helpText = [this](const char* Name, const QStringList& Lines) {
    auto* l = new QLabel(Lines.join(QLatin1Char('\n')), this);
    l->setObjectName(QString::fromLatin1(Name));
    // Plain text is set explicitly, because Qt would otherwise guess the format, and rich text
    // would fold the leading blanks and line breaks.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(false);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setFrameShape(QFrame::StyledPanel);
    l->setMargin(4);
    l->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // With Minimum the size hint is the smallest size the layout may give, so a long line is not
    // cut off.
    l->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    return l;
  };
  auto* help = new QVBoxLayout;
  help->addWidget(helpText("BufferedModeHelp",
                           {"[バッファー入力]", "  ポートから受信した文字列またはデータパケットを一旦バッファに貯めて、",
                            "  スクリプト中から順次取り出す場合にはチェックを付けます。", "",
                            "  シリアルポートから、文字列またはバイナリデータを受信する毎に",
                            "  イベントを発生させたい場合にはチェックを外します。"}));
  help->addWidget(helpText(
      "DeviceTypeHelp",
      {"[STRING]", "  ポートから受信したデータを文字列として扱います。 文字列のデリミタは",
       "  Null(0x00), LF(0x0A), CR(0x0D) と CR-LF です。", "", "[FIRMATA]",
       "  Arduino標準ライブラリで使用される FIRMATA プロトコルのデータ", "  パケットとしてバイナリデータを扱います。", "",
       "[RAW]", "  OS のシリアルポートドライバとライブラリ経由で受信したバイナリデータ", "  を、そのままの形で利用します。", "",
       "[TWE]", "  TWEワイヤレスデバイスのファームウエアで使用される、 アスキー形式", "　のデータパケットを扱います。"}));
  help->addWidget(helpText("FlowControlHelp",
                           {"[フローコントロール]", "  [NONE]  フロー制御を行いません",
                            "  [HARD]  RTS,CTS ラインによるフロー制御を行います",
                            "  [SOFT]   XON/XOFF データによるフロー制御を行います",
                            "  [DTR]    DTRラインのみを有効にして、フロー制御は", "              行いません"}));
  help->addStretch();
  auto* buttons = OkCancelButtons(this);
  auto* row = new QHBoxLayout;
  // The stretch of 1 gives spare width to the form; the help column keeps to the width its lines
  // need.
  row->addLayout(form, 1);
  row->addLayout(help);
  auto* all = new QVBoxLayout(this);
  all->addLayout(row, 1);
  all->addWidget(buttons);
  // Called once all the fields exist, so that each of them is covered.
  HoldWholeSettings(this);
}

// Sets every control, because the dialog keeps its values from one use to the next. The result
// equals the row "", STRING, False, 9600, 8, 1, NONE, NONE, "". The port is left empty, so done
// refuses OK until one is entered.
void TSerialDeviceForm::SetNew() {
  ComComboBox1->setEditText(QString());
  ComTitleEdit->clear();
  DeviceTypeRdo->button(0)->setChecked(true);
  BufferedModeChk->setChecked(false);
  BaudRateCbx->setEditText(QStringLiteral("9600"));
  DataBitsCbx->setEditText(QStringLiteral("8"));
  StopBitsCbx->setEditText(QStringLiteral("1"));
  ParityBitCbx->setEditText(QStringLiteral("NONE"));
  FlowControlCbx->setEditText(QStringLiteral("NONE"));
  ComComboBox1->setFocus();
}

// Reads by position: 0 port, 1 type, 2 buffered input, 3 to 7 the line settings, 8 title. These
// numbers must follow ListColumns and the order used in Row. A row shorter than nine texts is no
// error; each missing one reads as empty.
void TSerialDeviceForm::SetRow(const TRow& Row) {
  auto at = [&](std::size_t i) { return i < Row.size() ? Q(Row[i]) : QString(); };
  ComComboBox1->setEditText(at(0));
  // Buttons are only switched on here, as the group clears the previous one. The comparison is
  // exact, so "raw" matches nothing.
  for (int i = 0; i < 4; ++i)
    if (at(1) == QLatin1String(kTypes[i])) DeviceTypeRdo->button(i)->setChecked(true);
  BufferedModeChk->setChecked(at(2) == QLatin1String("True"));
  BaudRateCbx->setEditText(at(3));
  DataBitsCbx->setEditText(at(4));
  StopBitsCbx->setEditText(at(5));
  ParityBitCbx->setEditText(at(6));
  FlowControlCbx->setEditText(at(7));
  ComTitleEdit->setText(at(8));
  ComComboBox1->setFocus();
}

// The reverse of SetRow: nine texts in column order, the line settings exactly as shown, with no
// check that they are numbers. With TrimTitle a title " Pump " becomes "Pump"; the port is not
// trimmed in either case.
TRow TSerialDeviceForm::Row(bool TrimTitle) const {
  const QString title = TrimTitle ? ComTitleEdit->text().trimmed() : ComTitleEdit->text();
  // checkedId is -1 when no button is checked; max turns that into 0, hence STRING, instead of an
  // index before the array.
  return {ComComboBox1->currentText().toStdString(),
          kTypes[std::max(0, DeviceTypeRdo->checkedId())],
          BufferedModeChk->isChecked() ? "True" : "False",
          BaudRateCbx->currentText().toStdString(),
          DataBitsCbx->currentText().toStdString(),
          StopBitsCbx->currentText().toStdString(),
          ParityBitCbx->currentText().toStdString(),
          FlowControlCbx->currentText().toStdString(),
          title.toStdString()};
}

// QDialog's accept and reject both arrive here, so returning without calling QDialog::done keeps
// the dialog open. The checks run in the order port, title, character set, and the first that
// fails ends the attempt.
void TSerialDeviceForm::done(int Result) {
  // Tested for OK only, so a new entry still without a port can be cancelled.
  if (Result == QDialog::Accepted && ComComboBox1->currentText().isEmpty()) {
    QApplication::beep();
    ComComboBox1->setFocus();
    return;
  }
  // The title is tested as typed, before any trimming by Row.
  if (!IsPlainDeviceTitle(ComTitleEdit->text().toStdString())) {
    QApplication::beep();
    ComTitleEdit->setFocus();
    return;
  }
  // What is kept goes into the CP932 configuration file.
  if (Result == QDialog::Accepted) {
    // Each field is paired with the label that names it to the user. The device type and the
    // buffered flag are left out because their stored texts are fixed ASCII words. A true result
    // means a text was refused, and the dialog stays open.
    if (castra::ui::RefuseOutsideCp932(this, {
        {ComComboBox1, QStringLiteral("COM ポート名")}, {ComTitleEdit, QStringLiteral("タイトル")},
        {BaudRateCbx, QStringLiteral("ボーレート")},    {DataBitsCbx, QStringLiteral("データビット")},
        {StopBitsCbx, QStringLiteral("ストップビット")}, {ParityBitCbx, QStringLiteral("パリティ")},
        {FlowControlCbx, QStringLiteral("フローコントロール")}})) return;
  }
  QDialog::done(Result);
}

}  // namespace setlow
