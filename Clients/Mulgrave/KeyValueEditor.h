// A two-column editor of key and value rows, as the script tester shows its
// request parameters and a run's results. What is typed or pasted into a
// cell keeps no control characters (castra::client::DocumentText, the rule
// of every typed text): the row shows what a run passes on. Keys are
// unique: a key typed into a second row is refused with a box and the row
// keeps its old key.
//
// Keys: Insert adds a row below the current one, Ctrl+Delete removes the
// current row; the context menu offers both.
#pragma once

#include <QString>
#include <QTableWidget>

#include <utility>
#include <vector>

namespace mulgrave {

using TKeyValueRows = std::vector<std::pair<QString, QString>>;

class TKeyValueEditor : public QTableWidget {
  Q_OBJECT

 public:
  // KeepOneRow: the editor always shows at least one row (an empty one
  // after Clear), as the parameter editor does.
  explicit TKeyValueEditor(bool KeepOneRow, QWidget* Parent = nullptr);

  // Every row, top to bottom.
  TKeyValueRows Rows() const;
  void AppendRow(const QString& Key, const QString& Value);
  // Removes every row (and adds the one empty row where one is kept).
  void Clear();
  void InsertRowBelow();
  void RemoveCurrentRow();

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  // A cell the user changed: its control characters go, and a key
  // another row has is refused.
  void CellEdited(QTableWidgetItem* Item);

  bool FKeepOneRow;
  bool FFilling = false;
};

}  // namespace mulgrave
