// The settings dialog of one PULSOR or VUROVURE device: its network
// address, the destination of its CSV packets, its function flags, A/D
// sampling and A/D limits. OK stays off, with the reason below, until
// every address is dotted IPv4 text and every port lies in 1 to 65535;
// a limit read outside 0 to 1023 is brought into range and named there.
#pragma once

#include <QDialog>

#include <array>

#include "Clients/Vesper/DeviceSettings.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vesper {

class TDetailConfigForm : public QDialog {
  Q_OBJECT

 public:
  explicit TDetailConfigForm(QWidget* Parent = nullptr);

  // Fills the dialog; WithLCD: the LCD box can be used (a PULSOR).
  void SetSettings(const TDeviceSettings& Settings, bool WithLCD);
  TDeviceSettings Settings() const;

  QLineEdit* IPAddrEdit;
  QLineEdit* NetMaskEdit;
  QLineEdit* DefGatewayEdit;
  QSpinBox* MyPortSpin;
  QLineEdit* CSVIFIPEdit;
  QSpinBox* CSVIFPortSpn;
  QCheckBox* Send_BUTTON_PUSH_chk;
  QCheckBox* DINPUTEnableChk;
  QCheckBox* Send_DINPUT_CHANGE_chk;
  QCheckBox* DeviceInfoLCDEnableChk;
  QCheckBox* ADINEnableChk;
  QButtonGroup* ADSampleRdo;
  QCheckBox* ADRangeEnableChk;
  std::array<QSpinBox*, 8> Limits;  // AD1LOWSpn .. AD4LOWSpn, AD1HIGHSpn .. AD4HIGHSpn
  QPushButton* OkBtn;
  QLabel* Problem;  // why OK is off
  QLabel* Note;     // values that were brought into range

 private:
  void Check();
};

}  // namespace vesper
