/*
 * Shows rows of text in a tree view and lets the user add, change and delete them through one
 * reused entry dialog. Column 0 holds the running number, so field i of a row stands in column i +
 * 1. AddClick and ModClick fill the dialog, run it and, once it is accepted, take its row back
 * into the view. The view's items are the store of the rows: SetRows fills them and Rows reads
 * them back. SelectItem records the row that ModClick and DelClick then work on.
 */
#include "Clients/Setlow/ListEditor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Clients/Setlow/MQTTEndPointForm.h"
#include "Clients/Setlow/SerialDeviceForm.h"
#include "Clients/common/ui/Dialogs.h"

namespace setlow {

using castra::ui::Dialogs;
using castra::ui::TAnswer;
using castra::ui::TBoxKind;

namespace {

// The titles follow the order of the row's fields, after the number column. A change in the field
// order must also reach kPasswordColumn and the entry dialog's SetRow and Row.
QStringList Headers(TListKind Kind) {
  if (Kind == TListKind::Serial)
    return {"No", "Port", "Type", "Buffered", "BaudRate", "Data", "Stop", "Parity", "Flow", "Title"};
  return {"No",       "Title",     "ClientID",    "BrokerHostName", "Port",       "SubTopicList", "SubQoSList", "User",
          "Password", "WillTopic", "WillMessage", "WillQoS",        "WillRetain", "RecvBuff",     "DetailLog"};
}

// Rows keep their numbers' order past 99 ("100" after "99").
class TNumberedItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Compares column 0 whatever column the view sorts by. toInt reads base 10, so "08" counts as 8.
  bool operator<(const QTreeWidgetItem& Other) const override {
    return text(0).toInt() < Other.text(0).toInt();
  }
};

// Pads with zeros to two digits and cuts nothing: 7 gives "07", 100 gives "100".
QString RowCaption(int Number) { return QStringLiteral("%1").arg(Number, 2, 10, QLatin1Char('0')); }

// The column of an end point's password: the row keeps the text, the list
// shows a mask of fixed length (nothing of the password, not even its
// length, is shown).
constexpr int kPasswordColumn = 8;
const QString kPasswordMask = QStringLiteral("********");

}  // namespace

TListEditor::TListEditor(TListKind Kind, const QString& ViewName, QWidget* Parent) : QWidget(Parent), FKind(Kind) {
  FView = new QTreeWidget(this);
  FView->setObjectName(ViewName);
  FView->setHeaderLabels(Headers(Kind));
  FView->setRootIsDecorated(false);
  FView->setSelectionMode(QAbstractItemView::SingleSelection);
  FView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FView->setAllColumnsShowFocus(true);
  // Key presses go to the focused view, not to this widget, so eventFilter has to catch them
  // there.
  FView->installEventFilter(this);
  const bool serial = Kind == TListKind::Serial;
  FAdd = new QPushButton(QStringLiteral("追加"), this);
  FAdd->setObjectName(serial ? QStringLiteral("SerialAddBtn") : QStringLiteral("EndPointAddBtn"));
  FMod = new QPushButton(QStringLiteral("修正"), this);
  FMod->setObjectName(serial ? QStringLiteral("SerialModBtn") : QStringLiteral("EndPointModBtn"));
  FDel = new QPushButton(QStringLiteral("削除"), this);
  FDel->setObjectName(serial ? QStringLiteral("SerialDelBtn") : QStringLiteral("EndPointDelBtn"));
  // Push buttons in a dialog are auto-default and would otherwise take Enter while they have the
  // focus.
  for (QPushButton* b : {FAdd, FMod, FDel}) b->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(FAdd);
  buttons->addWidget(FMod);
  buttons->addWidget(FDel);
  auto* all = new QVBoxLayout(this);
  all->setContentsMargins(0, 0, 0, 0);
  all->addWidget(FView, 1);
  all->addLayout(buttons);
  connect(FAdd, &QPushButton::clicked, this, &TListEditor::AddClick);
  connect(FMod, &QPushButton::clicked, this, &TListEditor::ModClick);
  connect(FDel, &QPushButton::clicked, this, &TListEditor::DelClick);
  connect(FView, &QTreeWidget::itemSelectionChanged, this, &TListEditor::SelectItem);
  // The index comes from the clicked item itself, so ModClick does not depend on what SelectItem
  // last recorded.
  connect(FView, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Item) {
    FSelectedIndex = FView->indexOfTopLevelItem(Item);
    ModClick();
  });
  UpdateButtons();
}

TListEditor::~TListEditor() = default;

// Makes the dialog for FKind once; as a child of this widget it is freed with it. FPortNames is
// handed over only at that moment, so SetPortNames must be called before the first use. AddClick
// and ModClick call this before they touch FSerialForm or FEndPointForm, which are null until
// then.
QDialog* TListEditor::EntryDialog() {
  if (FKind == TListKind::Serial) {
    if (!FSerialForm) FSerialForm = new TSerialDeviceForm(FPortNames, this);
    return FSerialForm;
  }
  if (!FEndPointForm) FEndPointForm = new TMQTTEndPointForm(this);
  return FEndPointForm;
}

void TListEditor::SetRows(const std::vector<TRow>& Rows) {
  // With sorting off the items stay in the order they are added while they get their numbers.
  FView->setSortingEnabled(false);
  FView->clear();
  for (const TRow& row : Rows) AppendRow(row);
  FView->setSortingEnabled(true);
  FView->sortByColumn(0, Qt::AscendingOrder);
  UpdateButtons();
}

std::vector<TRow> TListEditor::Rows() const {
  std::vector<TRow> rows;
  for (int i = 0; i < FView->topLevelItemCount(); ++i) rows.push_back(RowAt(i));
  return rows;
}

bool TListEditor::Masked(int Column) const { return FKind == TListKind::MQTT && Column == kPasswordColumn; }

// Reads columns 1 and up, leaving out the number. A masked column is read from its UserRole data,
// since its text is only the mask and would otherwise be saved as the password.
TRow TListEditor::RowAt(int Index) const {
  TRow row;
  const int columns = static_cast<int>(ListColumns(FKind).size());
  QTreeWidgetItem* item = FView->topLevelItem(Index);
  for (int c = 1; c <= columns; ++c)
    row.push_back((Masked(c) ? item->data(c, Qt::UserRole).toString() : item->text(c)).toStdString());
  return row;
}

void TListEditor::AppendRow(const TRow& Row) {
  auto* item = new TNumberedItem(FView);
  // The item's constructor has already put it into the view, so the count includes it: the third
  // row gets "03".
  item->setText(0, RowCaption(FView->topLevelItemCount()));
  FillItem(item, Row);
}

void TListEditor::WriteRow(int Index, const TRow& Row) { FillItem(FView->topLevelItem(Index), Row); }

// Leaves column 0 alone, so a modified row keeps its number. For an end point, Row[7] goes to
// column 8: the password is stored under UserRole and the mask is shown, or nothing when the
// password is empty.
void TListEditor::FillItem(QTreeWidgetItem* item, const TRow& Row) {
  for (std::size_t i = 0; i < Row.size(); ++i) {
    const int c = static_cast<int>(i) + 1;
    const QString text = QString::fromStdString(Row[i]);
    if (Masked(c)) {
      item->setData(c, Qt::UserRole, text);
      item->setText(c, text.isEmpty() ? QString() : kPasswordMask);
    } else {
      item->setText(c, text);
    }
  }
}

void TListEditor::Renumber() {
  for (int i = 0; i < FView->topLevelItemCount(); ++i) FView->topLevelItem(i)->setText(0, RowCaption(i + 1));
}

// An emptied selection leaves FSelectedIndex and FSelectedName at the last row. The disabled
// buttons, not a reset index, then tell that nothing is selected. The name, used in DelClick's
// question, is the port of a serial device or the client ID of an end point.
void TListEditor::SelectItem() {
  const auto selected = FView->selectedItems();
  if (!selected.isEmpty()) {
    FSelectedIndex = FView->indexOfTopLevelItem(selected.first());
    FSelectedName = selected.first()->text(FKind == TListKind::Serial ? 1 : 2);
  }
  UpdateButtons();
}

void TListEditor::UpdateButtons() {
  const bool one = FView->selectedItems().size() == 1;
  FAdd->setEnabled(true);
  FMod->setEnabled(one);
  FDel->setEnabled(one);
}

// The current item is dropped as well, since Qt keeps it apart from the selection. The direct
// UpdateButtons call covers the case where nothing was selected and no selection signal comes.
void TListEditor::ClearSelection() {
  FView->clearSelection();
  FView->setCurrentItem(nullptr);
  UpdateButtons();
}

void TListEditor::AddClick() {
  const bool serial = FKind == TListKind::Serial;
  if (Dialogs().MessageBox(this, TBoxKind::Confirm,
                           serial ? QStringLiteral("シリアルデバイスの追加を行います。続けますか?")
                                  : QStringLiteral("エンドポイントの追加を行います。続けますか?")) != TAnswer::Ok) {
    ClearSelection();
    return;
  }
  QDialog* dialog = EntryDialog();
  if (serial) {
    FSerialForm->SetNew();
  } else {
    // NewMQTTClientID raises when the host name cannot be read; the dialog then does not open and
    // no row is added.
    try {
      FEndPointForm->SetNew(NewMQTTClientID());
    } catch (const std::exception& e) {
      Dialogs().MessageBox(this, TBoxKind::Error, QString::fromUtf8(e.what()));
      ClearSelection();
      return;
    }
  }
  dialog->setWindowTitle(serial ? QStringLiteral("新規シリアルデバイスの情報") : QStringLiteral("新規エンドポイントの情報"));
  if (dialog->exec() == QDialog::Accepted) AppendRow(serial ? FSerialForm->Row(false) : FEndPointForm->Row());
  ClearSelection();
}

void TListEditor::ModClick() {
  if (FSelectedIndex < 0 || FSelectedIndex >= FView->topLevelItemCount()) return;
  const bool serial = FKind == TListKind::Serial;
  QDialog* dialog = EntryDialog();
  // RowAt brings the real password, so accepting the dialog without touching that field keeps it.
  const TRow row = RowAt(FSelectedIndex);
  if (serial) {
    FSerialForm->SetRow(row);
  } else {
    try {
      // SetRow raises on a port or buffer size that is not a whole number; the row in the list
      // then stays as it was.
      FEndPointForm->SetRow(row);
    } catch (const std::exception& e) {
      Dialogs().MessageBox(this, TBoxKind::Error, QString::fromUtf8(e.what()));
      ClearSelection();
      return;
    }
  }
  dialog->setWindowTitle(serial ? QStringLiteral("修正するシリアルデバイスの情報") : QStringLiteral("修正するエンドポイントの情報"));
  if (dialog->exec() == QDialog::Accepted) WriteRow(FSelectedIndex, serial ? FSerialForm->Row(true) : FEndPointForm->Row());
  ClearSelection();
}

void TListEditor::DelClick() {
  if (FSelectedIndex < 0 || FSelectedIndex >= FView->topLevelItemCount()) return;
  const QString text = FKind == TListKind::Serial
                           ? QStringLiteral("シリアルデバイス(") + FSelectedName + QStringLiteral(") を削除します。続けますか?")
                           : QStringLiteral("エンドポイント(") + FSelectedName + QStringLiteral(") を削除します。続けますか?");
  if (Dialogs().MessageBox(this, TBoxKind::Confirm, text) == TAnswer::Ok) {
    // takeTopLevelItem hands the item over to the caller, who must delete it.
    delete FView->takeTopLevelItem(FSelectedIndex);
    // Closes the gap: after "02" of three rows is deleted, "03" becomes "02". Without this the
    // next added row, numbered by the count, would be a second "03".
    Renumber();
  }
  ClearSelection();
}

// Returning true keeps the key from the view; keys not handled here go on to it.
bool TListEditor::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FView && Event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(Event)->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (!FMod->isEnabled()) break;  // the page's forward button takes it
        ModClick();
        return true;
      case Qt::Key_Insert: AddClick(); return true;
      case Qt::Key_Delete:
        // The key is swallowed even when no row is selected.
        if (FDel->isEnabled()) DelClick();
        return true;
      default: break;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

}  // namespace setlow
