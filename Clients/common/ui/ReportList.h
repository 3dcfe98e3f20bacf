// The report list of the viewers and administration tools: read-only rows
// selected whole, painted in stripes (the first row and every second one
// after it in grey 237, the others in 252), sortable by a click on a
// column header.
//
// Sort state: a current column (0 at start) and one ascending flag per
// column (all true at start). A header click makes that column current,
// flips its flag and sorts, so the first click on a column sorts it
// descending and the next ascending. Rows compare by the text of the
// column, ASCII letters folded to one case, other characters by their
// code; every column sorts as text, the numeric ones too ("10" before
// "9"). A sort is stable: rows of equal text keep the order they had.
// Rows added while sorting is off keep their order until it is switched
// on again.
//
// Lists run to many thousand rows (a plant's devices, a day's jobs), so no
// change costs a pass per row: a list is filled in one insert (SetRows),
// sorted in one step that keeps the selection and the current row, and
// its stripes are painted by the place a row has on the screen, never
// stored in the rows. A change made row by row from outside (setSelected,
// setData on each row after a sort) costs Qt a search for each row: such
// changes go through SetRows' dressing and SelectRows.
#pragma once

#include <QColor>
#include <QList>
#include <QStringList>
#include <QTreeWidget>

#include <functional>
#include <vector>

namespace castra::ui {

class TReportList : public QTreeWidget {
  Q_OBJECT

 public:
  struct TColumn {
    QString Caption;
    int Width = -1;  // -1: Qt's default; never narrower than the caption
  };

  explicit TReportList(QWidget* Parent = nullptr);

  // Sets the columns and resets the sort state.
  void SetColumns(const std::vector<TColumn>& Columns);
  void SetMultiSelect(bool On);
  // The fixed-pitch Japanese font for the rows.
  void UseFixedFont();

  // What a caller adds to a new row before it goes in (an icon, data of
  // its own), given the row's place in the list given to SetRows. Set
  // there, it costs no change of the list.
  using TDress = std::function<void(QTreeWidgetItem* Row, qsizetype Place)>;

  // Rows come in through SetRows and AddRow only (they are of the list's
  // own kind, which the sort knows).
  //
  // Puts Rows in place of every row, in one insert, sorted once when
  // sorting is on. The new rows, in the order of Rows.
  QList<QTreeWidgetItem*> SetRows(const QList<QStringList>& Rows, const TDress& Dress = nullptr);
  // Appends one row (sorted in when sorting is on, after the rows of the
  // same text).
  QTreeWidgetItem* AddRow(const QStringList& Cells);
  void ClearRows();

  // Off: rows keep the order they are added in. On: sorts at once by the
  // current column and direction (when it was off).
  void SetSorting(bool On);

  // What a header click does.
  void ColumnClick(int Column);
  int SortColumn() const { return FSortColumn; }
  bool Ascending(int Column) const;

  // Selects (Select) or deselects every row Which picks, as one change of
  // the selection; the other rows keep theirs.
  void SelectRows(const std::function<bool(const QTreeWidgetItem*)>& Which, bool Select);

  // The texts of one column, top to bottom.
  QStringList ColumnTexts(int Column) const;

  // Case-insensitive text order: <0, 0, >0.
  static int CompareText(const QString& A, const QString& B);
  static QColor RowColour(int Row);

 protected:
  void drawRow(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

 private:
  void SortRows();
  void ApplyWidths();

  std::vector<int> FWidths;  // the columns' widths as set (-1: Qt's default)
  std::vector<bool> FAscending;
  int FSortColumn = 0;
  bool FSorting = false;
};

}  // namespace castra::ui
