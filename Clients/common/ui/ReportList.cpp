#include "Clients/common/ui/ReportList.h"

#include <QHeaderView>
#include <QItemSelection>
#include <QPainter>

#include <algorithm>

#include "Clients/common/ui/ProgramStart.h"

namespace castra::ui {

namespace {

// A row of the list: Qt's sort compares rows by this order, on the text
// of the sort column each row took before the sort (read once a row, not
// twice a comparison: a cell's text comes out of a QVariant).
class TReportRow : public QTreeWidgetItem {
 public:
  static constexpr int Type = QTreeWidgetItem::UserType + 1;

  explicit TReportRow(const QStringList& Cells) : QTreeWidgetItem(Cells, Type) {}

  void TakeKey(int Column) { FKey = text(Column); }

  bool operator<(const QTreeWidgetItem& Other) const override {
    // A row that came in past SetRows and AddRow compares by its text.
    const QString other = Other.type() == Type ? static_cast<const TReportRow&>(Other).FKey
                                               : Other.text(treeWidget() != nullptr ? treeWidget()->sortColumn() : 0);
    return TReportList::CompareText(FKey, other) < 0;
  }

 private:
  QString FKey;
};

}  // namespace

TReportList::TReportList(QWidget* Parent) : QTreeWidget(Parent) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);  // the list sorts itself, see SortRows
  header()->setSectionsClickable(true);
  // The arrow shows once the list is sorted. Shown from the start with no
  // section under it, so that every column is made wide enough for its
  // caption beside the arrow (a caption the arrow squeezes is cut short).
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  header()->setSortIndicatorShown(true);
  header()->setStretchLastSection(false);
  connect(header(), &QHeaderView::sectionClicked, this, &TReportList::ColumnClick);
}

void TReportList::SetColumns(const std::vector<TColumn>& Columns) {
  QStringList captions;
  for (const TColumn& c : Columns) captions << c.Caption;
  setColumnCount(static_cast<int>(Columns.size()));
  setHeaderLabels(captions);
  FWidths.clear();
  for (const TColumn& c : Columns) FWidths.push_back(c.Width);
  ApplyWidths();
  FAscending.assign(Columns.size(), true);
  FSortColumn = 0;
}

void TReportList::ApplyWidths() {
  for (int i = 0; i < static_cast<int>(FWidths.size()); ++i) {
    // Never narrower than the column's own caption in the header's font.
    if (FWidths[i] >= 0) setColumnWidth(i, std::max(FWidths[i], header()->sectionSizeHint(i)));
  }
}

void TReportList::SetMultiSelect(bool On) {
  setSelectionMode(On ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void TReportList::UseFixedFont() {
  setFont(FixedFont());
  ApplyWidths();
}

QList<QTreeWidgetItem*> TReportList::SetRows(const QList<QStringList>& Rows, const TDress& Dress) {
  clear();
  QList<QTreeWidgetItem*> rows;
  rows.reserve(Rows.size());
  for (const QStringList& cells : Rows) {
    rows.append(new TReportRow(cells));
    if (Dress) Dress(rows.back(), rows.size() - 1);
  }
  addTopLevelItems(rows);
  if (FSorting) SortRows();
  return rows;
}

QTreeWidgetItem* TReportList::AddRow(const QStringList& Cells) {
  auto* row = new TReportRow(Cells);
  int at = topLevelItemCount();
  if (FSorting) {
    // The list is sorted: the row goes after those of the same text, where
    // a stable sort puts a row added last.
    const QString text = row->text(FSortColumn);
    const bool ascending = Ascending(FSortColumn);
    int low = 0;
    while (low < at) {
      const int middle = low + (at - low) / 2;
      const int c = CompareText(text, topLevelItem(middle)->text(FSortColumn));
      if (ascending ? c < 0 : c > 0) at = middle;
      else low = middle + 1;
    }
  }
  insertTopLevelItem(at, row);
  return row;
}

void TReportList::ClearRows() { clear(); }

void TReportList::SetSorting(bool On) {
  const bool was = FSorting;
  FSorting = On;
  if (On && !was) SortRows();
}

void TReportList::ColumnClick(int Column) {
  if (Column < 0 || Column >= static_cast<int>(FAscending.size())) return;
  FSortColumn = Column;
  FAscending[Column] = !FAscending[Column];
  SortRows();
}

bool TReportList::Ascending(int Column) const {
  return Column >= 0 && Column < static_cast<int>(FAscending.size()) ? FAscending[Column] : true;
}

void TReportList::SelectRows(const std::function<bool(const QTreeWidgetItem*)>& Which, bool Select) {
  // One range per run of picked rows, and one change for them all: a
  // change per row would tell the window of each, and a window that reads
  // the whole selection at every change would make that a pass per row.
  QItemSelection picked;
  const int n = topLevelItemCount();
  for (int first = 0; first < n; ++first) {
    if (!Which(topLevelItem(first))) continue;
    int last = first;
    while (last + 1 < n && Which(topLevelItem(last + 1))) ++last;
    picked.select(model()->index(first, 0), model()->index(last, 0));
    first = last;
  }
  if (picked.isEmpty()) return;
  selectionModel()->select(
      picked, (Select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

QStringList TReportList::ColumnTexts(int Column) const {
  QStringList out;
  for (int i = 0; i < topLevelItemCount(); ++i) out << topLevelItem(i)->text(Column);
  return out;
}

int TReportList::CompareText(const QString& A, const QString& B) {
  // Code point order, ASCII letters folded to upper case. UTF-16 units
  // compare as code points once the surrogates (a character beyond the
  // first plane) are lifted above the rest of the plane. No copy is made:
  // a sort calls this n log n times.
  auto key = [](char16_t Unit) -> int {
    if (Unit >= u'a' && Unit <= u'z') return Unit - u'a' + u'A';
    if (Unit >= 0xD800) return Unit >= 0xE000 ? Unit - 0x800 : Unit + 0x2000;
    return Unit;
  };
  const char16_t* a = reinterpret_cast<const char16_t*>(A.constData());
  const char16_t* b = reinterpret_cast<const char16_t*>(B.constData());
  const qsizetype n = std::min(A.size(), B.size());
  for (qsizetype i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const int x = key(a[i]);
    const int y = key(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

QColor TReportList::RowColour(int Row) {
  return Row % 2 == 0 ? QColor(237, 237, 237) : QColor(252, 252, 252);
}

void TReportList::SortRows() {
  // Qt's sort moves the rows in one layout change and carries the
  // selection, the current row and every other held index with them; the
  // rows compare as TReportRow says, the header shows the arrow.
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = topLevelItem(i);
    if (row->type() == TReportRow::Type) static_cast<TReportRow*>(row)->TakeKey(FSortColumn);
  }
  sortItems(FSortColumn, Ascending(FSortColumn) ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TReportList::drawRow(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  // The stripe under the row's cells, by its place in the list: whatever
  // order a sort, an insert or a removal leaves, the stripes follow with
  // no pass over the rows. Right of the last column the list stays plain.
  QRect cells = Option.rect;
  cells.setLeft(-header()->offset());
  cells.setRight(std::min(Option.rect.right(), header()->length() - header()->offset() - 1));
  if (cells.isValid()) Painter->fillRect(cells, RowColour(Index.row()));
  QTreeWidget::drawRow(Painter, Option, Index);
}

}  // namespace castra::ui
