/*
 * Builds a tabbed settings dialog from a parameter table, fills it with values read earlier and
 * works out which of them the user changed. The constructor creates the controls, with the DIO
 * ones made by BuildDioPages, and FControls and FValues share the row index of FKind.Params, which
 * ties a control to its definition and its kept value. Fill has to run before Changes, since
 * Changes compares the controls with what Fill stored. On OK, accept checks the hexadecimal edits
 * and then the free texts, and the dialog closes only when both checks pass; the caller then asks
 * for the changes.
 */
#include "Clients/RadioTools/ConfigEditor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "Clients/RadioTools/RadioText.h"
#include "Clients/RadioTools/UpperCaseEdit.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"

namespace radiotools {

using castra::ui::Dialogs;
using castra::ui::TBoxKind;

namespace {

// Shared by the warning while typing (ChannelEditChange) and the refusal on OK (accept), which
// puts the field's caption in front.
const QString kHexMessage = QStringLiteral("16進数(0-9,A-F)で入力してください");

// The digits of a 64-bit value; keys take 128 bits.
constexpr int kValueDigits = 16;
// A hexadecimal digit holds 4 bits, so 64 bits need 16 digits and 128 bits need 32.
constexpr int kKeyDigits = 32;

// RateEdit is listed here and in IsGroup as well, because it is a line edit with radio buttons
// beside it; MakeControl relies on the overlap to build both halves.
bool IsEdit(TControl C) {
  return C == TControl::ReadOnlyEdit || C == TControl::Edit || C == TControl::HexEdit || C == TControl::KeyEdit ||
         C == TControl::RateEdit;
}

bool IsGroup(TControl C) { return C == TControl::Radio || C == TControl::PinConfig || C == TControl::RateEdit; }

// An exclusive group does not let its checked button be unchecked, so exclusivity is lifted while
// all are cleared. An Index outside the items, such as -1, leaves nothing chosen. The range test
// also comes before the cast to int, so a large 64-bit value cannot wrap round to a valid id.
void CheckGroupItem(QButtonGroup* Group, qint64 Index) {
  Group->setExclusive(false);
  for (QAbstractButton* b : Group->buttons()) b->setChecked(false);
  Group->setExclusive(true);
  if (Index >= 0 && Index < Group->buttons().size()) {
    if (QAbstractButton* b = Group->button(static_cast<int>(Index))) b->setChecked(true);
  }
}

}  // namespace

// Kind is kept by reference and must outlive the form. FControls gets its full size here, before
// any control is made, because MakeControl works out a row's index from the element's address.
TDetailConfigForm::TDetailConfigForm(const TRadioKind& Kind, QWidget* Parent)
    : QDialog(Parent), FKind(Kind), FControls(Kind.Params.size()) {
  setObjectName("DetailConfigForm");
  setWindowTitle(Kind.EditorTitle);
  auto* layout = new QVBoxLayout(this);
  FPages = new QTabWidget(this);
  FPages->setObjectName("PageControl1");
  layout->addWidget(FPages);

  std::map<QString, QFormLayout*> forms;
  for (const QString& name : Kind.Pages) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* form = new QFormLayout(page);
    form->setLabelAlignment(Qt::AlignRight);
    forms[name] = form;
    FPages->addTab(page, name);
  }
  // The serial number heads the first page.
  FSerial = new QLineEdit;
  FSerial->setReadOnly(true);
  FSerial->setObjectName("SerialNumberEdit");
  // The table must name at least one page, as front() needs one.
  forms[Kind.Pages.front()]->addRow(QStringLiteral("Serial Number"), FSerial);

  for (std::size_t i = 0; i < Kind.Params.size(); ++i) {
    const TParamDef& d = Kind.Params[i];
    TControls& c = FControls[i];
    // These rows have no place on a table page. BuildDioPages makes their controls, and they get
    // no caption label, so Caption stays null for them.
    if (d.Page.isEmpty()) continue;  // DIO pages
    // A row naming a page that is not in Kind.Pages makes at() throw, so the two lists have to
    // agree.
    QFormLayout* form = forms.at(d.Page);
    QWidget* page = form->parentWidget();
    // The control and its unit share one widget, so that Fill can hide them together. The caption
    // is a separate label in the form layout and is only disabled.
    c.Row = new QWidget(page);
    auto* row = new QHBoxLayout(c.Row);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(MakeControl(d, c, c.Row));
    if (!d.Unit.isEmpty()) row->addWidget(new QLabel(d.Unit, c.Row));
    row->addStretch();
    c.Caption = new QLabel(d.Caption, page);
    // A row with only radio buttons has neither edit nor spin box; the buddy is then null, which
    // Qt takes as no buddy.
    c.Caption->setBuddy(c.Edit != nullptr ? static_cast<QWidget*>(c.Edit) : c.Spin);
    form->addRow(c.Caption, c.Row);
  }
  if (!Kind.ZigBee) {
    auto* dest = new QPushButton(QStringLiteral("Hexleyに接続したXBee をDestinationに指定"));
    dest->setObjectName("SetDestinationFromMasterBtn");
    // Push buttons in a dialog are auto-default unless told otherwise, and with the focus this one
    // would take Enter away from OK.
    dest->setAutoDefault(false);
    FDestBtn = dest;
    forms.at("Addressing")->addRow(QString(), FDestBtn);
    connect(FDestBtn, &QAbstractButton::clicked, this, &TDetailConfigForm::SetDestinationFromMasterBtnClick);
  }
  // Called after the table pages are added, so the DIO tab comes last.
  BuildDioPages();

  FWriteBox = new QCheckBox(QStringLiteral("設定内容をXBee デバイスの不揮発メモリに書き込む"), this);
  FWriteBox->setObjectName("WriteNonVolatileChk");
  // Set only here: Fill does not touch the box, so the user's choice stays when the form is filled
  // again.
  FWriteBox->setChecked(true);
  layout->addWidget(FWriteBox);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8(castra::ui::CancelButtonText));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &TDetailConfigForm::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TDetailConfigForm::reject);
  // Ctrl+PageDown and Ctrl+PageUp (or Ctrl+Tab, Ctrl+Shift+Tab) turn the
  // pages from anywhere in the editor.
  const auto turn = [this](int By) {
    // Adding count() keeps the left side of % from going negative. With 5 pages, going back from
    // page 0 gives (0 - 1 + 5) % 5 = 4, the last page.
    FPages->setCurrentIndex((FPages->currentIndex() + By + FPages->count()) % FPages->count());
  };
  for (const QKeySequence& k : {QKeySequence(Qt::CTRL | Qt::Key_PageDown), QKeySequence(QKeySequence::NextChild)}) {
    connect(new QShortcut(k, this), &QShortcut::activated, this, [turn] { turn(1); });
  }
  for (const QKeySequence& k : {QKeySequence(Qt::CTRL | Qt::Key_PageUp), QKeySequence(QKeySequence::PreviousChild)}) {
    connect(new QShortcut(k, this), &QShortcut::activated, this, [turn] { turn(-1); });
  }
  resize(780, 600);
}

// C must be an element of FControls, since its offset there is the parameter's row. The method
// stores the controls it makes in C and returns the widget to place in the layout, which for
// RateEdit is a pair holding both the edit and the group box.
QWidget* TDetailConfigForm::MakeControl(const TParamDef& Def, TControls& C, QWidget* Parent) {
  const int index = static_cast<int>(&C - FControls.data());
  if (IsEdit(Def.Control)) {
    C.Edit = new QLineEdit(Parent);
    C.Edit->setObjectName(Def.AT + "Edit");
    // For edits Max is a text length, and 0 leaves the default length of QLineEdit; for spin boxes
    // the same field is the highest value.
    if (Def.Max > 0) C.Edit->setMaxLength(Def.Max);
    C.Edit->setReadOnly(Def.Control == TControl::ReadOnlyEdit);
    if (Def.Control != TControl::Edit && Def.Control != TControl::ReadOnlyEdit) UpperCaseEdit(C.Edit);
    if (HexChecked(Def)) {
      // textEdited fires for the user's typing but not for setText, so Fill, the rate buttons and
      // the destination button do not bring up the warning.
      connect(C.Edit, &QLineEdit::textEdited, this, [this, index] { ChannelEditChange(index); });
    }
    C.Edit->setMinimumWidth(Def.Control == TControl::KeyEdit || Def.Max == 0 || Def.Max > 8 ? 260 : 110);
    // A RateEdit goes on to the group branch below, which places this edit next to the radio
    // buttons.
    if (Def.Control != TControl::RateEdit) return C.Edit;
  }
  if (Def.Control == TControl::Spin || Def.Control == TControl::ReadOnlySpin) {
    C.Spin = new QSpinBox(Parent);
    C.Spin->setObjectName(Def.AT + "Spin");
    C.Spin->setRange(Def.Min, Def.Max);
    C.Spin->setReadOnly(Def.Control == TControl::ReadOnlySpin);
    if (C.Spin->isReadOnly()) C.Spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    C.Spin->setMinimumWidth(110);
    return C.Spin;
  }
  if (IsGroup(Def.Control)) {
    auto* box = new QGroupBox(Def.Control == TControl::RateEdit ? QStringLiteral("bps") : QString(), Parent);
    box->setObjectName(Def.AT + "Grp");
    auto* grid = new QGridLayout(box);
    C.Group = new QButtonGroup(box);
    const int columns = Def.Control == TControl::RateEdit ? 2 : 1;
    // Rounds up, so that an odd item still gets a row. Items run down the columns: 8 items in 2
    // columns give (8 + 1) / 2 = 4 rows, and item 5 lands in row 1, column 1.
    const int rows = (static_cast<int>(Def.Items.size()) + columns - 1) / columns;
    for (int k = 0; k < Def.Items.size(); ++k) {
      auto* b = new QRadioButton(Def.Items[k], box);
      // The id is the item's index, which Fill passes in and Changes reads back as the value.
      C.Group->addButton(b, k);
      grid->addWidget(b, k % rows, k / rows);
    }
    C.GroupBox = box;
    if (Def.Control == TControl::RateEdit) {
      // idClicked comes only from a click, so CheckGroupItem can set a button during Fill without
      // overwriting the text read.
      connect(C.Group, &QButtonGroup::idClicked, this, &TDetailConfigForm::InterfaceDataRateGrpClick);
      auto* pair = new QWidget(Parent);
      auto* row = new QHBoxLayout(pair);
      row->setContentsMargins(0, 0, 0, 0);
      row->addWidget(C.Edit, 0, Qt::AlignTop);
      row->addWidget(box);
      return pair;
    }
    return box;
  }
  // Control kinds without a widget of their own, such as the two masks, get an empty placeholder;
  // the check boxes on the DIO pages stand for them.
  return new QWidget(Parent);
}

void TDetailConfigForm::BuildDioPages() {
  auto* holder = new QWidget;
  holder->setObjectName(FKind.DioPageName);
  auto* layout = new QVBoxLayout(holder);
  FDioPages = new QTabWidget(holder);
  FDioPages->setObjectName("DIOPageControl");
  FDioPages->setUsesScrollButtons(true);
  layout->addWidget(FDioPages);
  // A kind whose pages carry a PullUpBit must have a PR row, and one with a ChangeBit an IC row,
  // because the captions of the check boxes are taken from there.
  const int pr = FKind.Find("PR"), ic = FKind.Find("IC");
  for (const TDioPage& p : FKind.DioPages) {
    auto* page = new QWidget;
    page->setObjectName(p.Name);
    auto* v = new QVBoxLayout(page);
    v->addWidget(new QLabel(p.PinCaption, page));
    if (!p.ConfigAT.isEmpty()) {
      const int i = FKind.Find(p.ConfigAT);
      TControls& c = FControls[static_cast<std::size_t>(i)];
      c.Row = MakeControl(FKind.Params[static_cast<std::size_t>(i)], c, page);
      v->addWidget(c.Row);
    }
    if (p.PullUpBit >= 0) {
      auto* b = new QCheckBox(FKind.Params[static_cast<std::size_t>(pr)].Caption, page);
      b->setObjectName(p.Name + "PullUpChk");
      // Keyed by page name, so the names must differ. MaskOf and SetMask look the box up with at()
      // for each page whose bit is 0 or more, the same condition as here.
      FPullUp[p.Name] = b;
      v->addWidget(b);
    }
    if (p.ChangeBit >= 0) {
      auto* b = new QCheckBox(FKind.Params[static_cast<std::size_t>(ic)].Caption, page);
      b->setObjectName(p.Name + "ChangeChk");
      FChange[p.Name] = b;
      v->addWidget(b);
    }
    v->addStretch();
    FDioPages->addTab(page, p.Name);
  }
  FPages->addTab(holder, FKind.DioPageName);
}

int TDetailConfigForm::HexLimit(const TParamDef& Def) const {
  return Def.Control == TControl::KeyEdit ? kKeyDigits : kValueDigits;
}

bool TDetailConfigForm::HexChecked(const TParamDef& Def) const {
  return Def.Control == TControl::HexEdit || Def.Control == TControl::KeyEdit || Def.Control == TControl::RateEdit;
}

// Only warns: the text stays as typed, and accept is what refuses it. An empty key passes, since
// it means that the key is left as it is.
void TDetailConfigForm::ChannelEditChange(int Param) {
  const TParamDef& d = FKind.Params[static_cast<std::size_t>(Param)];
  const QLineEdit* e = FControls[static_cast<std::size_t>(Param)].Edit;
  if (!IsHexText(e->text(), HexLimit(d), FKind.EmptyHexInvalid() && d.Control != TControl::KeyEdit)) {
    Dialogs().MessageBox(this, TBoxKind::Stop, kHexMessage);
  }
}

void TDetailConfigForm::InterfaceDataRateGrpClick(int Index) {
  const int bd = FKind.Find("BD");
  if (bd < 0) return;
  // The index of the item is itself the value, the reverse of what Fill does when it picks the
  // button from the text.
  FControls[static_cast<std::size_t>(bd)].Edit->setText(HexDigits(static_cast<std::uint64_t>(Index), 8));
}

// Climbs from the control through its parents until one of them is a page of FPages; a control
// outside the pages changes nothing.
void TDetailConfigForm::ShowPageOf(QWidget* Control) {
  for (QWidget* w = Control; w != nullptr; w = w->parentWidget()) {
    const int page = FPages->indexOf(w);
    if (page >= 0) {
      FPages->setCurrentIndex(page);
      return;
    }
  }
}

// Collects the checked boxes into one number, a bit per DIO page. Boxes for bits 0 and 3 give 1 +
// 8 = 9, and with MaskBits of 1 only 1 remains.
unsigned TDetailConfigForm::MaskOf(const TParamDef& Def) const {
  const bool pull = Def.Control == TControl::PullUpMask;
  unsigned mask = 0;
  for (const TDioPage& p : FKind.DioPages) {
    const int bit = pull ? p.PullUpBit : p.ChangeBit;
    if (bit < 0) continue;
    const QCheckBox* b = (pull ? FPullUp : FChange).at(p.Name);
    if (b->isChecked()) mask |= 1u << bit;
  }
  return mask & Def.MaskBits;
}

// The reverse of MaskOf: a Mask of 5 checks the boxes of bits 0 and 2 and clears the others of
// that kind.
void TDetailConfigForm::SetMask(const TParamDef& Def, qint64 Mask) {
  const bool pull = Def.Control == TControl::PullUpMask;
  for (const TDioPage& p : FKind.DioPages) {
    const int bit = pull ? p.PullUpBit : p.ChangeBit;
    if (bit < 0) continue;
    QCheckBox* b = (pull ? FPullUp : FChange).at(p.Name);
    b->setChecked(((Mask >> bit) & 1) != 0);
  }
}

void TDetailConfigForm::Fill(const QString& Serial, const QString& NodeIdentifier, const QString& SelfSerial,
                             const std::vector<TKeptValue>& Values) {
  FValues = Values;
  // A short list is filled up with default values, so that every table row has an entry to index.
  FValues.resize(FKind.Params.size());
  FSelfSerial = SelfSerial;
  FSerial->setText(Serial);
  FPages->setCurrentIndex(0);
  FDioPages->setCurrentIndex(0);
  for (std::size_t i = 0; i < FKind.Params.size(); ++i) {
    const TParamDef& d = FKind.Params[i];
    const TKeptValue& v = FValues[i];
    TControls& c = FControls[i];
    if (c.Edit != nullptr) {
      // A value read longer than the edit takes is shown whole, so that it
      // is not cut (and then written back cut).
      if (d.Max > 0) c.Edit->setMaxLength(std::max<int>(d.Max, static_cast<int>(v.Text.size())));
      // The key read is not shown. The edit starts empty, and Changes takes an empty key as no
      // change.
      c.Edit->setText(d.Control == TControl::KeyEdit ? QString() : v.Text);
    }
    if (c.Spin != nullptr) {
      // Clamped while still 64 bits wide, so that the cast to int cannot cut a large number. Min
      // must not be above Max.
      c.Spin->setValue(static_cast<int>(std::clamp<qint64>(v.Number, d.Min, d.Max)));
    }
    if (c.Group != nullptr) {
      qint64 index = v.Number;
      if (d.Control == TControl::RateEdit) {
        const auto rate = ParseHex(v.Text);
        // Only 0 to 7 can pick a button: a text of 3 checks item 3, while 8 or unreadable text
        // gives -1 and checks none.
        index = rate && *rate <= 7 ? static_cast<qint64>(*rate) : -1;
      }
      CheckGroupItem(c.Group, v.Applies ? index : -1);
    }
    if (d.Control == TControl::PullUpMask || d.Control == TControl::ChangeMask) SetMask(d, v.Number);
    // A parameter for other device types: hidden, its caption disabled.
    const bool shown = d.AppliesTo(0) || v.Applies;
    if (c.Row != nullptr) c.Row->setVisible(shown);
    if (c.Caption != nullptr) c.Caption->setEnabled(shown);
  }
  setWindowTitle(FKind.DeviceName + QStringLiteral(" デバイス(") + NodeIdentifier + QStringLiteral(") の詳細設定"));
}

// Needs an earlier Fill, since FValues is indexed without a test for being empty. Rows with a
// WriteRank of 0 or less, or that do not apply, are left out.
std::vector<TWriteItem> TDetailConfigForm::Changes() const {
  std::vector<int> order;
  for (std::size_t i = 0; i < FKind.Params.size(); ++i) {
    if (FKind.Params[i].WriteRank > 0 && FValues[i].Applies) order.push_back(static_cast<int>(i));
  }
  // std::sort does not keep the order of equal elements, so rows whose relative order matters need
  // different ranks.
  std::sort(order.begin(), order.end(),
            [this](int A, int B) { return FKind.Params[A].WriteRank < FKind.Params[B].WriteRank; });
  std::vector<TWriteItem> out;
  for (int i : order) {
    const TParamDef& d = FKind.Params[static_cast<std::size_t>(i)];
    const TKeptValue& kept = FValues[static_cast<std::size_t>(i)];
    const TControls& c = FControls[static_cast<std::size_t>(i)];
    TWriteItem w;
    w.Param = i;
    // A continue inside this switch goes on with the next row of the outer loop, so an unchanged
    // value never reaches push_back; break leads to it.
    switch (d.Write) {
      case TWriteAs::None:
        continue;
      case TWriteAs::Text:
        if (c.Edit->text() == kept.Text) continue;
        w.Value = c.Edit->text().toStdString();
        break;
      case TWriteAs::Escaped:
        if (c.Edit->text() == kept.Text) continue;
        w.Value = c.Edit->text().toStdString();
        w.Ascii = true;
        break;
      case TWriteAs::Key:
        // There is no shown value to compare with, so any text entered counts as a new key.
        if (c.Edit->text().isEmpty()) continue;
        w.Value = c.Edit->text().toStdString();
        break;
      case TWriteAs::Volt:
        // Compared in millivolts, the unit of the spin box; only a changed value is turned into
        // steps.
        if (c.Spin->value() == kept.Number) continue;
        w.Value = HexDigits(static_cast<std::uint64_t>(StepsFromMillivolts(c.Spin->value())), d.Digits).toStdString();
        break;
      case TWriteAs::Hex:
      case TWriteAs::Decimal: {
        qint64 now = 0;
        if (c.Spin != nullptr) {
          now = c.Spin->value();
        } else if (c.Group != nullptr) {
          now = c.Group->checkedId();
          // No item chosen (a value read beyond the items): nothing to write.
          if (now < 0) continue;
        } else {
          now = MaskOf(d);
        }
        if (now == kept.Number) continue;
        w.Value = d.Write == TWriteAs::Decimal ? std::to_string(now)
                                               : HexDigits(static_cast<std::uint64_t>(now), d.Digits).toStdString();
        break;
      }
    }
    out.push_back(std::move(w));
  }
  return out;
}

// Goes through the rows in table order and returns the first bad one. Before Fill there are no
// kept values, and every hexadecimal edit is judged.
QString TDetailConfigForm::InvalidField() const {
  for (std::size_t i = 0; i < FKind.Params.size(); ++i) {
    const TParamDef& d = FKind.Params[i];
    if (!HexChecked(d) || (!FValues.empty() && !FValues[i].Applies)) continue;
    const QString text = FControls[i].Edit->text();
    // Only what would be written is judged: a value read as the module
    // holds it and left alone is never sent.
    if (!FValues.empty() && d.Control != TControl::KeyEdit && text == FValues[i].Text) continue;
    // An empty key stays valid even for a kind that refuses empty hexadecimal fields, because it
    // is not written.
    const bool emptyInvalid = FKind.EmptyHexInvalid() && d.Control != TControl::KeyEdit;
    if (!IsHexText(text, HexLimit(d), emptyInvalid)) return d.Caption;
  }
  return QString();
}

bool TDetailConfigForm::WriteNonVolatile() const { return FWriteBox->isChecked(); }

void TDetailConfigForm::accept() {
  const QString field = InvalidField();
  if (!field.isEmpty()) {
    // Show the field and keep the editor open: nothing is written.
    for (std::size_t i = 0; i < FKind.Params.size(); ++i) {
      if (FKind.Params[i].Caption != field || FControls[i].Edit == nullptr) continue;
      ShowPageOf(FControls[i].Edit);
      FControls[i].Edit->setFocus();
      break;
    }
    // The page and the focus are set before the box opens, so the user is back in the field once
    // it closes.
    Dialogs().MessageBox(this, TBoxKind::Stop, QStringLiteral("\"%1\" : ").arg(field) + kHexMessage);
    return;
  }
  // Free texts (the node identifier) travel in CP932 and are stored on the
  // module so: a character CP932 cannot hold is refused before any write.
  for (std::size_t i = 0; i < FKind.Params.size(); ++i) {
    const TParamDef& d = FKind.Params[i];
    QLineEdit* edit = FControls[i].Edit;
    if (d.Control != TControl::Edit || edit == nullptr || (!FValues.empty() && !FValues[i].Applies)) continue;
    if (castra::ui::RefuseOutsideCp932(this, d.Caption, edit->text(), NotForDeviceText)) {
      ShowPageOf(edit);
      edit->setFocus();
      return;
    }
  }
  QDialog::accept();
}

// Splits the 16 characters in half: 0123456789ABCDEF puts 01234567 in DH and 89ABCDEF in DL. Any
// other length, including the empty text before Fill, is refused. The edits are only filled in;
// nothing is sent until OK.
void TDetailConfigForm::SetDestinationFromMasterBtnClick() {
  if (FSelfSerial.size() != 16) {
    Dialogs().MessageBox(this, TBoxKind::Stop, QStringLiteral("自身のSerialNumber の値が正しくありません"));
    return;
  }
  Edit("DH")->setText(FSelfSerial.left(8));
  Edit("DL")->setText(FSelfSerial.right(8));
}

// Moves to the page holding NI, whichever page Fill had selected, and selects the text so that
// typing replaces it.
void TDetailConfigForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (QLineEdit* ni = Edit("NI")) {
    ShowPageOf(ni);
    ni->setFocus();
    ni->selectAll();
  }
}

// Null both for letters the table does not have and for a parameter shown by another kind of
// control; Spin and Group answer in the same way.
QLineEdit* TDetailConfigForm::Edit(const QString& AT) const {
  const int i = FKind.Find(AT);
  return i < 0 ? nullptr : FControls[static_cast<std::size_t>(i)].Edit;
}
QSpinBox* TDetailConfigForm::Spin(const QString& AT) const {
  const int i = FKind.Find(AT);
  return i < 0 ? nullptr : FControls[static_cast<std::size_t>(i)].Spin;
}
QButtonGroup* TDetailConfigForm::Group(const QString& AT) const {
  const int i = FKind.Find(AT);
  return i < 0 ? nullptr : FControls[static_cast<std::size_t>(i)].Group;
}
// Also null for parameters on the DIO pages, which are built without a caption label.
QLabel* TDetailConfigForm::CaptionLabel(const QString& AT) const {
  const int i = FKind.Find(AT);
  return i < 0 ? nullptr : FControls[static_cast<std::size_t>(i)].Caption;
}
QWidget* TDetailConfigForm::Row(const QString& AT) const {
  const int i = FKind.Find(AT);
  return i < 0 ? nullptr : FControls[static_cast<std::size_t>(i)].Row;
}
// Null for a page without a pull-up bit, as no box was made for it.
QCheckBox* TDetailConfigForm::PullUpBox(const QString& Page) const {
  auto it = FPullUp.find(Page);
  return it == FPullUp.end() ? nullptr : it->second;
}
QCheckBox* TDetailConfigForm::ChangeBox(const QString& Page) const {
  auto it = FChange.find(Page);
  return it == FChange.end() ? nullptr : it->second;
}

}  // namespace radiotools
