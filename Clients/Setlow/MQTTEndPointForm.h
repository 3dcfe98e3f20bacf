// The entry dialog of one MQTT end point: the broker it connects to, the
// client's identity and will, the topics it subscribes to at start, its
// receive buffer and detail log. The password is masked. OK refuses a text
// that the CP932 configuration file cannot hold; numbers the row brings
// from outside their range are kept until they are changed.
#pragma once

#include <QDialog>

#include <string>

#include "Clients/Setlow/ServerSettings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace setlow {

class TNumberBox;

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

  void done(int Result) override;

 private:
  QLineEdit* TitleEdit;
  QLineEdit* ClientIDEdit;
  QLineEdit* BrokerHostNameEdit;
  TNumberBox* PortNumberSpn;
  QLineEdit* UserNameEdit;
  QLineEdit* PasswordEdit;
  QLineEdit* WillTopicEdit;
  QComboBox* WillQoSCbx;
  QCheckBox* WillRetainChk;
  QLineEdit* WillMessageEdit;
  QLineEdit* AutoSubscribeTopicListEdit;
  QLineEdit* AutoSubscribeQoSListEdit;
  TNumberBox* RecvBuffInitSpn;
  QCheckBox* DetailLogCbx;
};

}  // namespace setlow
