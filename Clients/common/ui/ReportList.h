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
// "9"). Rows added while sorting is off keep their order until it is
// switched on again.
#pragma once

#include <QColor>
#include <QStringList>
#include <QTreeWidget>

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

  // Appends one row (sorted in when sorting is on).
  QTreeWidgetItem* AddRow(const QStringList& Cells);
  void ClearRows();

  // Off: rows keep the order they are added in. On: sorts at once by the
  // current column and direction.
  void SetSorting(bool On);

  // What a header click does.
  void ColumnClick(int Column);
  int SortColumn() const { return FSortColumn; }
  bool Ascending(int Column) const;

  // The texts of one column, top to bottom.
  QStringList ColumnTexts(int Column) const;

  // Case-insensitive text order: <0, 0, >0.
  static int CompareText(const QString& A, const QString& B);
  static QColor RowColour(int Row);

 private:
  void SortRows();
  void Restripe();
  void ApplyWidths();

  std::vector<int> FWidths;  // the columns' widths as set (-1: Qt's default)
  std::vector<bool> FAscending;
  int FSortColumn = 0;
  bool FSorting = false;
};

}  // namespace castra::ui
