// One of the settings page's two lists (serial devices or MQTT end
// points): a read-only report list numbered "01", "02", ... with add,
// modify and delete through the list's entry dialog. Modify and delete are
// enabled while a row is selected; every operation clears the selection.
// A double click (or Enter) on a row modifies it, Insert adds, Delete
// deletes. An end point's password is kept with its row and shown masked.
#pragma once

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

#include "Clients/Setlow/ServerSettings.h"

class QDialog;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace setlow {

class TMQTTEndPointForm;
class TSerialDeviceForm;

class TListEditor : public QWidget {
  Q_OBJECT

 public:
  // ViewName: the list view's object name; PortNames for the serial dialog.
  TListEditor(TListKind Kind, const QString& ViewName, QWidget* Parent = nullptr);
  ~TListEditor() override;

  void SetRows(const std::vector<TRow>& Rows);
  // The rows in list order.
  std::vector<TRow> Rows() const;
  QTreeWidget* View() const { return FView; }
  // The entry dialog (made on first use; it keeps its last values).
  QDialog* EntryDialog();
  void SetPortNames(const QStringList& Names) { FPortNames = Names; }

  void AddClick();
  void ModClick();
  void DelClick();
  void UpdateButtons();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void SelectItem();
  bool Masked(int Column) const;
  void Renumber();
  void AppendRow(const TRow& Row);
  void WriteRow(int Index, const TRow& Row);
  void FillItem(QTreeWidgetItem* Item, const TRow& Row);
  TRow RowAt(int Index) const;
  void ClearSelection();

  TListKind FKind;
  QStringList FPortNames;
  QTreeWidget* FView;
  QPushButton* FAdd;
  QPushButton* FMod;
  QPushButton* FDel;
  TSerialDeviceForm* FSerialForm = nullptr;
  TMQTTEndPointForm* FEndPointForm = nullptr;
  int FSelectedIndex = -1;
  QString FSelectedName;
};

}  // namespace setlow
