#include "Clients/common/ui/ReportList.h"

#include <QHeaderView>

#include <algorithm>

#include "Clients/common/ui/ProgramStart.h"

namespace castra::ui {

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
  connect(model(), &QAbstractItemModel::rowsRemoved, this, &TReportList::Restripe);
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

QTreeWidgetItem* TReportList::AddRow(const QStringList& Cells) {
  auto* item = new QTreeWidgetItem(Cells);
  addTopLevelItem(item);
  if (FSorting) {
    SortRows();
  } else {
    const QColor colour = RowColour(topLevelItemCount() - 1);
    for (int c = 0; c < columnCount(); ++c) item->setBackground(c, colour);
  }
  return item;
}

void TReportList::ClearRows() { clear(); }

void TReportList::SetSorting(bool On) {
  FSorting = On;
  if (On) SortRows();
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

QStringList TReportList::ColumnTexts(int Column) const {
  QStringList out;
  for (int i = 0; i < topLevelItemCount(); ++i) out << topLevelItem(i)->text(Column);
  return out;
}

int TReportList::CompareText(const QString& A, const QString& B) {
  // Byte order of UTF-8 is code point order; only ASCII letters are folded.
  const QByteArray a = A.toUtf8();
  const QByteArray b = B.toUtf8();
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    auto fold = [](char ch) {
      unsigned char u = static_cast<unsigned char>(ch);
      return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
    };
    const unsigned char x = fold(a[i]);
    const unsigned char y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

QColor TReportList::RowColour(int Row) {
  return Row % 2 == 0 ? QColor(237, 237, 237) : QColor(252, 252, 252);
}

void TReportList::SortRows() {
  const int column = FSortColumn;
  const bool ascending = Ascending(column);
  // Keep the selection and current row across the move.
  QTreeWidgetItem* current = currentItem();
  // (A row taken out of the view is no longer selected: read it first.)
  std::vector<bool> selected;
  for (int i = 0; i < topLevelItemCount(); ++i) selected.push_back(topLevelItem(i)->isSelected());
  std::vector<QTreeWidgetItem*> rows;
  rows.reserve(topLevelItemCount());
  while (topLevelItemCount() > 0) rows.push_back(takeTopLevelItem(0));
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const int c = CompareText(rows[x]->text(column), rows[y]->text(column));
    return ascending ? c < 0 : c > 0;
  });
  for (size_t i : order) addTopLevelItem(rows[i]);
  for (size_t i : order) rows[i]->setSelected(selected[i]);
  if (current != nullptr) setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  Restripe();
}

void TReportList::Restripe() {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    const QColor colour = RowColour(i);
    for (int c = 0; c < columnCount(); ++c) item->setBackground(c, colour);
  }
}

}  // namespace castra::ui
