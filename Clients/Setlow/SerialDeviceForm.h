// The entry dialog of one serial device of the SERIAL service's list: its
// port (an editable list of this machine's port names), title, device
// type, buffered input and line settings. OK needs a port; a title that
// the protocol's text escaping would change keeps the dialog open, Cancel
// included, until it is corrected; OK refuses a text that the CP932
// configuration file cannot hold.
#pragma once

#include <QDialog>

#include "Clients/Setlow/ServerSettings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;

namespace setlow {

class TSerialDeviceForm : public QDialog {
  Q_OBJECT

 public:
  explicit TSerialDeviceForm(const QStringList& PortNames, QWidget* Parent = nullptr);

  // The values of a new device.
  void SetNew();
  // The values of Row; a Type that names no device type leaves the
  // device type of the last use.
  void SetRow(const TRow& Row);
  // The row of the dialog's values; TrimTitle drops the title's leading
  // and trailing blanks.
  TRow Row(bool TrimTitle) const;

  void done(int Result) override;

 private:
  QComboBox* ComComboBox1;
  QLineEdit* ComTitleEdit;
  QButtonGroup* DeviceTypeRdo;
  QCheckBox* BufferedModeChk;
  QComboBox* BaudRateCbx;
  QComboBox* DataBitsCbx;
  QComboBox* StopBitsCbx;
  QComboBox* ParityBitCbx;
  QComboBox* FlowControlCbx;
};

}  // namespace setlow
