// The settings editor of one radio module (TDetailConfigForm), built from
// the program's parameter table: one page per table page, the DIO pages
// in a second page control, the non-volatile box below. It knows the
// values read; it neither reads nor writes itself (the editor flows do,
// TEditorFlows), it only says what changed.
//
// Enter is OK, Esc Cancel; it opens with focus on the Node Identifier. OK
// is refused, naming the field, while a hexadecimal edit holds anything
// but hex digits (or more than a value's digits), so an invalid value
// never reaches a module.
#pragma once

#include <QDialog>
#include <QString>

#include <map>
#include <string>
#include <vector>

#include "Clients/RadioTools/ParamValues.h"
#include "Clients/RadioTools/RadioKind.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTabWidget;

namespace radiotools {

class TDetailConfigForm : public QDialog {
  Q_OBJECT

 public:
  TDetailConfigForm(const TRadioKind& Kind, QWidget* Parent = nullptr);

  // Sets every control from the values read (one per table row); the
  // controls of parameters that do not apply are hidden.
  void Fill(const QString& Serial, const QString& NodeIdentifier, const QString& SelfSerial,
            const std::vector<TKeptValue>& Values);
  // The writes OK asks for, in the table's write order.
  std::vector<TWriteItem> Changes() const;
  // The caption of the first hex edit whose changed text is invalid, ""
  // when none.
  QString InvalidField() const;
  bool WriteNonVolatile() const;

  // The controls, by AT letters.
  QLineEdit* Edit(const QString& AT) const;
  QSpinBox* Spin(const QString& AT) const;
  QButtonGroup* Group(const QString& AT) const;
  QLabel* CaptionLabel(const QString& AT) const;
  QWidget* Row(const QString& AT) const;
  // The check boxes of a DIO page ("DIO4").
  QCheckBox* PullUpBox(const QString& Page) const;
  QCheckBox* ChangeBox(const QString& Page) const;
  QCheckBox* NonVolatileBox() const { return FWriteBox; }
  QTabWidget* Pages() const { return FPages; }
  QTabWidget* DioPages() const { return FDioPages; }
  QAbstractButton* DestinationButton() const { return FDestBtn; }
  QLineEdit* SerialEdit() const { return FSerial; }

  // The destination button: the server's own module as destination.
  void SetDestinationFromMasterBtnClick();

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  struct TControls {
    QWidget* Row = nullptr;  // the caption and the control
    QLabel* Caption = nullptr;
    QLineEdit* Edit = nullptr;
    QSpinBox* Spin = nullptr;
    QButtonGroup* Group = nullptr;
    QWidget* GroupBox = nullptr;
  };
  QWidget* MakeControl(const TParamDef& Def, TControls& C, QWidget* Parent);
  void BuildDioPages();
  void ShowPageOf(QWidget* Control);
  unsigned MaskOf(const TParamDef& Def) const;
  void SetMask(const TParamDef& Def, qint64 Mask);
  int HexLimit(const TParamDef& Def) const;
  bool HexChecked(const TParamDef& Def) const;
  void ChannelEditChange(int Param);
  void InterfaceDataRateGrpClick(int Index);

  const TRadioKind& FKind;
  std::vector<TControls> FControls;  // one per table row
  std::vector<TKeptValue> FValues;
  std::map<QString, QCheckBox*> FPullUp, FChange;
  QString FSelfSerial;
  QTabWidget* FPages;
  QTabWidget* FDioPages;
  QLineEdit* FSerial;
  QCheckBox* FWriteBox;
  QAbstractButton* FDestBtn = nullptr;
};

}  // namespace radiotools
