/*
 * Builds the settings dialog of one device in code and moves values between its widgets and a
 * TDeviceSettings. The constructor creates the fields and wires the address and port fields to
 * Check, which decides after each change whether OK can be pressed. SetSettings loads what was
 * read from a device, turning values the widgets cannot hold into ones they can, and Settings
 * reads the widgets back into a new structure. The dialog sends nothing itself. Limits,
 * kLimitLabels and the Limits array of TDeviceSettings share one index order, which has to stay
 * the same in all three.
 */
#include "Clients/Vesper/DetailConfigForm.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "Clients/Vesper/DeviceList.h"
#include "Clients/Vesper/DialogButtons.h"

namespace vesper {

namespace {

QSpinBox* PortSpin(QWidget* Parent, const char* Name) {
  auto* s = new QSpinBox(Parent);
  s->setObjectName(QString::fromLatin1(Name));
  s->setRange(0, 65535);  // 0 only as read from a device; OK needs 1 to 65535
  return s;
}

// 15 characters is the length of the longest dotted address, such as 255.255.255.255. QLineEdit
// cuts longer text at this length, also text set by SetSettings. The form of the address is tested
// in Check, not here.
QLineEdit* AddressEdit(QWidget* Parent, const char* Name) {
  auto* e = new QLineEdit(Parent);
  e->setObjectName(QString::fromLatin1(Name));
  e->setMaxLength(15);
  return e;
}

QCheckBox* Box(QWidget* Parent, const char* Name, const QString& Text) {
  auto* c = new QCheckBox(Text, Parent);
  c->setObjectName(QString::fromLatin1(Name));
  return c;
}

// Indexes 0 to 3 are the low limits of AD1 to AD4 and 4 to 7 the high ones. The labels also give
// the spin boxes their object names and name the moved values in Note, so changing a text here
// changes all three.
const char* kLimitLabels[8] = {"AD1 LOW", "AD2 LOW", "AD3 LOW", "AD4 LOW",
                               "AD1 HIGH", "AD2 HIGH", "AD3 HIGH", "AD4 HIGH"};

}  // namespace

TDetailConfigForm::TDetailConfigForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("DetailConfigForm"));
  // Network and flags on the left, A/D on the right, the reasons and the
  // buttons below both.
  auto* outer = new QVBoxLayout(this);
  auto* columns = new QHBoxLayout;
  outer->addLayout(columns);
  auto* layout = new QVBoxLayout;
  columns->addLayout(layout);
  auto* netBox = new QGroupBox(QStringLiteral("ネットワーク"), this);
  auto* net = new QFormLayout(netBox);
  IPAddrEdit = AddressEdit(netBox, "IPAddrEdit");
  NetMaskEdit = AddressEdit(netBox, "NetMaskEdit");
  DefGatewayEdit = AddressEdit(netBox, "DefGatewayEdit");
  MyPortSpin = PortSpin(netBox, "MyPortSpin");
  net->addRow(QStringLiteral("IP アドレス"), IPAddrEdit);
  net->addRow(QStringLiteral("IP ネットワークマスク"), NetMaskEdit);
  net->addRow(QStringLiteral("デフォルトゲートウェイアドレス"), DefGatewayEdit);
  net->addRow(QStringLiteral("ポート番号"), MyPortSpin);
  CSVIFIPEdit = AddressEdit(netBox, "CSVIFIPEdit");
  CSVIFPortSpn = PortSpin(netBox, "CSVIFPortSpn");
  net->addRow(QStringLiteral("イベント送信先ホストアドレス"), CSVIFIPEdit);
  net->addRow(QStringLiteral("送信先ポート番号"), CSVIFPortSpn);
  layout->addWidget(netBox);

  Send_BUTTON_PUSH_chk = Box(this, "Send_BUTTON_PUSH_chk", QStringLiteral("ボタンを押した時に、サーバーにCSVIFパケット送信"));
  DINPUTEnableChk = Box(this, "DINPUTEnableChk", QStringLiteral("DINPUT を有効にする"));
  Send_DINPUT_CHANGE_chk =
      Box(this, "Send_DINPUT_CHANGE_chk", QStringLiteral("DINPUT 値が変化した時に、サーバーにCSVIFパケット送信"));
  DeviceInfoLCDEnableChk =
      Box(this, "DeviceInfoLCDEnableChk", QStringLiteral("デバイス設定のLCD 表示を有効にする(PULSORのみ)"));
  for (QCheckBox* c : {Send_BUTTON_PUSH_chk, DINPUTEnableChk, Send_DINPUT_CHANGE_chk, DeviceInfoLCDEnableChk})
    layout->addWidget(c);
  layout->addStretch();

  auto* adBox = new QGroupBox(QStringLiteral("A/D"), this);
  auto* ad = new QVBoxLayout(adBox);
  ADINEnableChk = Box(adBox, "ADINEnableChk", QStringLiteral("A/D 入力を有効にする"));
  ad->addWidget(ADINEnableChk);
  auto* rateBox = new QGroupBox(QStringLiteral("A/D サンプリングレート"), adBox);
  auto* rateRow = new QHBoxLayout(rateBox);
  // The button ids 0 to 3 are the values of ADSampling itself: SetSettings selects by id and
  // Settings returns the checked id. The order of the rates is therefore part of the data, not
  // just of the layout.
  ADSampleRdo = new QButtonGroup(this);
  const char* rates[] = {"10 [ms]", "100 [ms]", "1 [s]", "1 [min]"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QRadioButton(QString::fromLatin1(rates[i]), rateBox);
    b->setObjectName(QStringLiteral("ADSampleRdo%1").arg(i));
    ADSampleRdo->addButton(b, i);
    rateRow->addWidget(b);
  }
  ADSampleRdo->button(0)->setChecked(true);
  ad->addWidget(rateBox);
  ADRangeEnableChk = Box(adBox, "ADRangeEnableChk", QStringLiteral("A/D レンジチェックを有効にする"));
  ad->addWidget(ADRangeEnableChk);
  auto* limitsBox = new QGroupBox(QStringLiteral("ALARM_ADRANGE_EXCEED"), adBox);
  auto* grid = new QGridLayout(limitsBox);
  for (int i = 0; i < 8; ++i) {
    auto* s = new QSpinBox(limitsBox);
    // The object name is the label without its blank, plus "Spn": "AD2 HIGH" gives AD2HIGHSpn.
    const QString name = QString::fromLatin1(kLimitLabels[i]).remove(' ');
    s->setObjectName(name + QStringLiteral("Spn"));
    s->setRange(LimitMin, LimitMax);
    // Starting values until SetSettings runs: 300 for the four low limits, 700 for the four high
    // ones.
    s->setValue(i < 4 ? 300 : 700);
    Limits[i] = s;
    // Each group of four takes two grid rows, labels above spin boxes. For i = 5 (AD2 HIGH), 5 / 4
    // * 2 = 2 puts the label in row 2, column 1, and the spin box in row 3 below it.
    grid->addWidget(new QLabel(QString::fromLatin1(kLimitLabels[i]), limitsBox), i / 4 * 2, i % 4);
    grid->addWidget(s, i / 4 * 2 + 1, i % 4);
  }
  ad->addWidget(limitsBox);
  ad->addStretch();
  columns->addWidget(adBox);

  Note = new QLabel(this);
  Note->setObjectName(QStringLiteral("Note"));
  Note->setWordWrap(true);
  outer->addWidget(Note);
  Problem = AddProblemLabel(this, outer);
  OkBtn = AddOkCancel(this, outer);
  // Connected only now, because Check uses Problem, OkBtn and all the address and port fields; a
  // signal sent earlier would reach pointers not yet set. The call at the end gives the empty
  // dialog its first state: OK off, with the IP address named as the reason.
  for (QLineEdit* e : {IPAddrEdit, NetMaskEdit, DefGatewayEdit, CSVIFIPEdit})
    connect(e, &QLineEdit::textChanged, this, &TDetailConfigForm::Check);
  for (QSpinBox* s : {MyPortSpin, CSVIFPortSpn})
    connect(s, &QSpinBox::valueChanged, this, &TDetailConfigForm::Check);
  Check();
}

// Shows the first problem found and turns OK on only when there is none. Once why has text the
// later tests are skipped, so the user sees one reason at a time, in the order of the fields: the
// addresses, then the two ports.
void TDetailConfigForm::Check() {
  const struct {
    QLineEdit* Edit;
    const char* Label;
  } addresses[] = {{IPAddrEdit, "IP アドレス"},
                   {NetMaskEdit, "IP ネットワークマスク"},
                   {DefGatewayEdit, "デフォルトゲートウェイアドレス"},
                   {CSVIFIPEdit, "イベント送信先ホストアドレス"}};
  QString why;
  for (const auto& a : addresses) {
    if (why.isEmpty() && !IsDottedIPv4(a.Edit->text().toStdString()))
      why = QString::fromUtf8(a.Label) + QStringLiteral(" は 192.168.1.10 の形で入力してください");
  }
  // Only the lower end needs a test, as the spin box itself stops at 65535.
  if (why.isEmpty() && MyPortSpin->value() < 1)
    why = QStringLiteral("ポート番号は 1 から 65535 の間で入力してください");
  if (why.isEmpty() && CSVIFPortSpn->value() < 1)
    why = QStringLiteral("送信先ポート番号は 1 から 65535 の間で入力してください");
  Problem->setText(why);
  OkBtn->setEnabled(why.isEmpty());
}

// Changed addresses and ports already run Check through their signals while the dialog is being
// filled, so its result can change on the way; the call at the end judges the complete set.
void TDetailConfigForm::SetSettings(const TDeviceSettings& S, bool WithLCD) {
  IPAddrEdit->setText(QString::fromStdString(S.IP));
  NetMaskEdit->setText(QString::fromStdString(S.NetMask));
  DefGatewayEdit->setText(QString::fromStdString(S.DefaultGatewayIP));
  CSVIFIPEdit->setText(QString::fromStdString(S.CSVIFServer));
  // A port outside the range reads as 0, which OK does not take.
  auto port = [](long long P) { return P >= 1 && P <= 65535 ? static_cast<int>(P) : 0; };
  // Without the lambda the spin box would bring 70000 down to 65535, a port OK accepts though the
  // device never held it. As 0 it keeps OK off until the user enters a port.
  MyPortSpin->setValue(port(S.MyPort));
  CSVIFPortSpn->setValue(port(S.CSVIFPort));
  Send_BUTTON_PUSH_chk->setChecked(S.SendButtonPush);
  DINPUTEnableChk->setChecked(S.DInputEnabled);
  Send_DINPUT_CHANGE_chk->setChecked(S.SendDInputChange);
  DeviceInfoLCDEnableChk->setChecked(S.DeviceInfoLCD);
  // Disabling the box keeps its check mark, so Settings still returns the flag as it was read for
  // a device without the LCD.
  DeviceInfoLCDEnableChk->setEnabled(WithLCD);
  ADINEnableChk->setChecked(S.ADInput);
  // The mask keeps the id within 0 to 3, since button() gives null for an id that has no button. A
  // value of 6 selects button 2, "1 [s]".
  ADSampleRdo->button(S.ADSampling & 3)->setChecked(true);
  ADRangeEnableChk->setChecked(S.ADRangeCheck);
  QStringList moved;
  for (int i = 0; i < 8; ++i) {
    const long long v = S.Limits[i];
    // Clamped as long long before the cast, so that a huge value is not cut to an int that happens
    // to lie in range. A limit of 1500 becomes 1023 and is listed as "AD1 LOW: 1500 → 1023".
    const int in = static_cast<int>(std::clamp<long long>(v, LimitMin, LimitMax));
    if (in != v)
      moved << QStringLiteral("%1: %2 → %3").arg(QString::fromLatin1(kLimitLabels[i])).arg(v).arg(in);
    Limits[i]->setValue(in);
  }
  // Set on every load, so the note of an earlier device does not stay. Later edits leave it
  // standing.
  Note->setText(moved.isEmpty() ? QString()
                                : QStringLiteral("デバイスの値が 0～1023 の範囲外でした (") +
                                      moved.join(QStringLiteral(", ")) + QStringLiteral(")"));
  Check();
}

// Does not test anything: the addresses and ports are valid only while OK is on. Members of
// TDeviceSettings without a field here keep their defaults and are not carried over from
// SetSettings.
TDeviceSettings TDetailConfigForm::Settings() const {
  TDeviceSettings s;
  s.IP = IPAddrEdit->text().toStdString();
  s.NetMask = NetMaskEdit->text().toStdString();
  s.DefaultGatewayIP = DefGatewayEdit->text().toStdString();
  s.MyPort = MyPortSpin->value();
  s.CSVIFServer = CSVIFIPEdit->text().toStdString();
  s.CSVIFPort = CSVIFPortSpn->value();
  s.SendButtonPush = Send_BUTTON_PUSH_chk->isChecked();
  s.DInputEnabled = DINPUTEnableChk->isChecked();
  s.SendDInputChange = Send_DINPUT_CHANGE_chk->isChecked();
  s.DeviceInfoLCD = DeviceInfoLCDEnableChk->isChecked();
  s.ADInput = ADINEnableChk->isChecked();
  // checkedId() is -1 when no button is checked; that reads as 0, the rate the constructor
  // selects.
  s.ADSampling = ADSampleRdo->checkedId() < 0 ? 0 : ADSampleRdo->checkedId();
  s.ADRangeCheck = ADRangeEnableChk->isChecked();
  for (int i = 0; i < 8; ++i) s.Limits[i] = Limits[i]->value();
  return s;
}

}  // namespace vesper
