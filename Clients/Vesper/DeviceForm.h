// The device dialog: one alarm device's record (enabled, type, name,
// group, system alert, host and port). Reused for every add and change, so
// its fields keep the values of their last use. Enter is OK, Esc cancels;
// OK stays off, with the reason below the fields, while the name or the
// host is empty, or the name is another device's (ALARM drives only the
// first device of a name, ASCII letters compared in either case). OK
// refuses, with a box naming the field, a text CP932 cannot hold (the
// device file is Shift_JIS).
#pragma once

#include <QDialog>

#include "Clients/Vesper/DeviceList.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vesper {

class TDeviceForm : public QDialog {
  Q_OBJECT

 public:
  explicit TDeviceForm(QWidget* Parent = nullptr);

  void SetFields(const TDeviceFields& Fields);
  TDeviceFields Fields() const;
  // For a new device: the fields as they stand, with a new unique name.
  void NewName();
  // The names of the other devices.
  void SetTakenNames(const QStringList& Names);

  QCheckBox* EnabledChk;
  QButtonGroup* DeviceTypeRdo;
  QLineEdit* DeviceNameEdit;
  QLineEdit* DeviceGroupEdit;
  QCheckBox* UseSysErrorChk;
  QLineEdit* DeviceHostEdit;
  QSpinBox* DevicePortSpn;
  QPushButton* OkBtn;
  QLabel* Problem;

 public slots:
  void accept() override;

 private:
  void Check();
  QStringList FTaken;  // ASCII letters in upper case
};

}  // namespace vesper
