// The two small dialogs of the device tests: the two LCD lines of the
// message test, and the eight A/D range check run flags. Both are reused,
// keeping the values of their last use; Enter is OK, Esc cancels. OK
// refuses message lines CP932 cannot hold.
#pragma once

#include <QDialog>

#include <array>

#include "Clients/Vesper/DeviceSettings.h"

class QCheckBox;
class QLineEdit;

namespace vesper {

class TMessageForm : public QDialog {
  Q_OBJECT

 public:
  explicit TMessageForm(QWidget* Parent = nullptr);
  // Line 1 followed directly by line 2.
  QString Message() const;

  QLineEdit* MsgLine1Edit;
  QLineEdit* MsgLine2Edit;

 public slots:
  void accept() override;
};

class TADRangeCheckRunForm : public QDialog {
  Q_OBJECT

 public:
  explicit TADRangeCheckRunForm(QWidget* Parent = nullptr);
  void SetFlags(const TRunFlags& Flags);
  TRunFlags Flags() const;

  // AD1LOWChk .. AD4LOWChk, AD1HIGHChk .. AD4HIGHChk.
  std::array<QCheckBox*, 8> Boxes;
};

}  // namespace vesper
