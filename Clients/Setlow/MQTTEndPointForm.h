// The entry dialog of one MQTT end point: the broker it connects to, the
// client's identity and will, the topics it subscribes to at start, its
// receive buffer and detail log. The password is masked.
#pragma once

#include <QDialog>

#include <string>

#include "Clients/Setlow/ServerSettings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace setlow {

// A new end point's client ID: "tarnw:" + a random number 0 to 99999 +
// "-" + this machine's host name. Raises std::runtime_error when the host
// name cannot be read.
std::string NewMQTTClientID();

class TMQTTEndPointForm : public QDialog {
  Q_OBJECT

 public:
  explicit TMQTTEndPointForm(QWidget* Parent = nullptr);

  // The values of a new end point with ClientID.
  void SetNew(const std::string& ClientID);
  // The values of Row; raises std::invalid_argument when its PortNumber or
  // RecvBuffInit is not a whole number (the dialog then does not open).
  void SetRow(const TRow& Row);
  TRow Row() const;

 private:
  QLineEdit* TitleEdit;
  QLineEdit* ClientIDEdit;
  QLineEdit* BrokerHostNameEdit;
  QSpinBox* PortNumberSpn;
  QLineEdit* UserNameEdit;
  QLineEdit* PasswordEdit;
  QLineEdit* WillTopicEdit;
  QComboBox* WillQoSCbx;
  QCheckBox* WillRetainChk;
  QLineEdit* WillMessageEdit;
  QLineEdit* AutoSubscribeTopicListEdit;
  QLineEdit* AutoSubscribeQoSListEdit;
  QSpinBox* RecvBuffInitSpn;
  QCheckBox* DetailLogCbx;
};

}  // namespace setlow
