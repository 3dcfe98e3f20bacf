/*
 * Edits key and value pairs in a two-column table and hands them out in row order. User changes
 * arrive through itemChanged in CellEdited, which cleans the text and refuses a key that another
 * row holds. Rows the code itself makes are filled while FFilling is set, so CellEdited passes
 * them over. Each key cell carries its last accepted key under PreviousKeyRole, which a refusal
 * puts back.
 */
#include "Clients/Mulgrave/KeyValueEditor.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>

#include "Clients/common/TypedText.h"
#include "Clients/common/ui/Dialogs.h"

namespace mulgrave {

namespace {
constexpr int KeyColumn = 0;
constexpr int ValueColumn = 1;
// The key a row had before an edit, to put back a refused one.
constexpr int PreviousKeyRole = Qt::UserRole + 1;
}  // namespace

TKeyValueEditor::TKeyValueEditor(bool KeepOneRow, QWidget* Parent)
    : QTableWidget(0, 2, Parent), FKeepOneRow(KeepOneRow) {
  setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->resizeSection(KeyColumn, 150);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* add = new QAction(QStringLiteral("行の追加\tIns"), this);
  connect(add, &QAction::triggered, this, &TKeyValueEditor::InsertRowBelow);
  auto* remove = new QAction(QStringLiteral("行の削除\tCtrl+Del"), this);
  connect(remove, &QAction::triggered, this, &TKeyValueEditor::RemoveCurrentRow);
  addActions({add, remove});
  connect(this, &QTableWidget::itemChanged, this, &TKeyValueEditor::CellEdited);
  Clear();
}

TKeyValueRows TKeyValueEditor::Rows() const {
  TKeyValueRows rows;
  for (int r = 0; r < rowCount(); ++r) {
    const QTableWidgetItem* k = item(r, KeyColumn);
    const QTableWidgetItem* v = item(r, ValueColumn);
    // A cell without an item counts as empty text, so no row is skipped and blank keys come out
    // too.
    rows.emplace_back(k ? k->text() : QString(), v ? v->text() : QString());
  }
  return rows;
}

void TKeyValueEditor::AppendRow(const QString& Key, const QString& Value) {
  // setItem emits itemChanged, and without the flag CellEdited would treat the fill as typing and
  // refuse a repeated key with a box. Keys given here are therefore not checked for uniqueness.
  FFilling = true;
  const int r = rowCount();
  insertRow(r);
  auto* k = new QTableWidgetItem(Key);
  k->setData(PreviousKeyRole, Key);
  setItem(r, KeyColumn, k);
  setItem(r, ValueColumn, new QTableWidgetItem(Value));
  FFilling = false;
}

void TKeyValueEditor::Clear() {
  setRowCount(0);
  if (FKeepOneRow) AppendRow(QString(), QString());
}

void TKeyValueEditor::InsertRowBelow() {
  FFilling = true;
  // With row 1 current the new row is 2; without a current row currentRow() is -1 and the new row
  // goes to the end.
  const int r = currentRow() < 0 ? rowCount() : currentRow() + 1;
  insertRow(r);
  auto* k = new QTableWidgetItem();
  k->setData(PreviousKeyRole, QString());
  setItem(r, KeyColumn, k);
  setItem(r, ValueColumn, new QTableWidgetItem());
  FFilling = false;
  setCurrentCell(r, KeyColumn);
}

void TKeyValueEditor::RemoveCurrentRow() {
  const int r = currentRow();
  if (r < 0) return;
  removeRow(r);
  if (rowCount() == 0 && FKeepOneRow) AppendRow(QString(), QString());
}

void TKeyValueEditor::keyPressEvent(QKeyEvent* Event) {
  // While a cell is being edited both keys go to the base class, so neither adds or removes a row.
  if (state() != QAbstractItemView::EditingState) {
    if (Event->key() == Qt::Key_Insert && Event->modifiers() == Qt::NoModifier) {
      InsertRowBelow();
      return;
    }
    if (Event->key() == Qt::Key_Delete && Event->modifiers() == Qt::ControlModifier) {
      RemoveCurrentRow();
      return;
    }
  }
  QTableWidget::keyPressEvent(Event);
}

void TKeyValueEditor::CellEdited(QTableWidgetItem* Item) {
  if (FFilling) return;
  // Typed or pasted: a script gets no control character a user would not
  // see in the cell (a tab, DEL, an escape).
  const QString typed = QString::fromStdString(castra::client::DocumentText(Item->text().toStdString()));
  if (typed != Item->text()) {
    FFilling = true;
    Item->setText(typed);
    FFilling = false;
  }
  if (Item->column() != KeyColumn) return;
  const QString key = Item->text();
  for (int r = 0; r < rowCount(); ++r) {
    const QTableWidgetItem* other = item(r, KeyColumn);
    if (r == Item->row() || other == nullptr || other->text() != key) continue;
    // With the keys a and b in rows 0 and 1, changing b to a meets row 0 and puts b back. key was
    // copied before that, so the box still names a.
    FFilling = true;
    Item->setText(Item->data(PreviousKeyRole).toString());
    FFilling = false;
    castra::ui::Dialogs().MessageBox(this, castra::ui::TBoxKind::Error,
                                     QStringLiteral("キー \"%1\" は既にあります。").arg(key));
    return;
  }
  // The accepted key becomes the one a later refusal returns to. setData emits itemChanged as
  // well, hence the flag.
  FFilling = true;
  Item->setData(PreviousKeyRole, key);
  FFilling = false;
}

}  // namespace mulgrave
