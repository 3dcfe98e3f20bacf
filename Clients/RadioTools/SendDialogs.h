// The three send dialogs of the radio tools: an AT command, a data packet
// and a TDCP command to the device chosen in the list. Each holds the
// target's serial number, the server module's own serial number read just
// before it opened, and whether the target is remote (another module than
// the server's own). Each send is a flow of one step of the kit, off the
// GUI thread, with the kit's busy box and Cancel, shown with its Report.
// A send that changes the device (an AT command with a parameter, or one
// the module runs as an action; a TDCP command sent without waiting for
// its reply), stopped once it went out or left without a reply, may have
// reached the device and says so. A send for the device's reply (an AT
// command that reads, a TDCP command that waits for its reply, a data
// packet) says nothing when stopped, and only that no reply came when
// none did. Enter sends, Esc closes.
#pragma once

#include <QDialog>
#include <QString>

#include <string>

#include "Clients/RadioTools/RadioKind.h"
#include "Clients/RadioTools/RadioText.h"
#include "Clients/common/RequestOutcome.h"
#include "Clients/common/ServerLink.h"

#include <functional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace radiotools {

// What the dialogs share: the target and the way to the server.
class TSendDialog : public QDialog {
  Q_OBJECT

 public:
  TSendDialog(const TRadioKind& Kind, const castra::client::TServerLink& Link, QWidget* Parent);
  void SetTarget(const QString& Target, const QString& SelfSerial);
  const QString& Target() const { return FTarget; }
  bool Remote() const { return FRemote; }
  QLineEdit* NodeIdentifierEdit() const { return FNodeIdentifierEdit; }
  // The caption of the destination line ("Node Identifier").
  QString DestinationLabel() const;

 protected:
  // Runs Request (the request functions' call of Step, which fills
  // Outcome) as a flow on the dialog's runner; true when it succeeded.
  // Else the flow's end is shown: nothing for a Cancel before it went out;
  // once it had, that it may have reached the device where it Changes it,
  // that no reply came where it does not (nothing for its Cancel); and for
  // a failure Failure with the suffix of SendATCmdBtnClick and Code,
  // logged as LogLine and the request's error when LogLine is given.
  bool Send(const char* Step, bool Changes, const std::function<void()>& Request,
            const castra::client::TRequestOutcome& Outcome, const QString& Failure, const char* Code,
            const std::string& LogLine = {});
  // An error box with the program's suffix of SendATCmdBtnClick and Code.
  void Fail(const QString& Text, const char* Code);
  // The target's RemoteAddress: "" for the server's own module.
  std::string RemoteAddress() const;
  // The layout's common parts: the target line on top, the buttons below.
  void Finish(QLayout* Body);

  const TRadioKind& FKind;
  const castra::client::TServerLink& FLink;
  QString FTarget, FSelfSerial;
  bool FRemote = false;
  QLineEdit* FNodeIdentifierEdit;
  QPushButton* FSendBtn;
  QPushButton* FCloseBtn;
};

class TATCommandForm : public TSendDialog {
  Q_OBJECT

 public:
  TATCommandForm(const TRadioKind& Kind, const castra::client::TServerLink& Link, QWidget* Parent);
  void SendATCmdBtnClick();
  QLineEdit* CommandEdit() const { return FCmd; }
  QLineEdit* ParamsEdit() const { return FParams; }
  QCheckBox* NoReplyChk() const { return FNoReply; }
  QString ResponseText() const;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  QLineEdit* FCmd;
  QLineEdit* FParams;
  QCheckBox* FNoReply = nullptr;
  QPlainTextEdit* FMemo;
};

class TDataPacketForm : public TSendDialog {
  Q_OBJECT

 public:
  TDataPacketForm(const TRadioKind& Kind, const castra::client::TServerLink& Link, QWidget* Parent);
  void SendATCmdBtnClick();
  QLineEdit* DataEdit() const { return FData; }
  QRadioButton* HexChoice() const { return FHex; }

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  QLineEdit* FData;
  QRadioButton* FHex;
  QRadioButton* FAscii;
};

class TTDCPSendForm : public TSendDialog {
  Q_OBJECT

 public:
  TTDCPSendForm(const TRadioKind& Kind, const castra::client::TServerLink& Link, QWidget* Parent);
  void SendATCmdBtnClick();
  void PrevCmdBtnClick();
  void NextCmdBtnClick();
  QLineEdit* CommandEdit() const { return FCommand; }
  QLineEdit* ReplyEdit() const { return FReply; }
  QCheckBox* NoReplyChk() const { return FNoReply; }

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  QLineEdit* FCommand;
  QLineEdit* FReply;
  QCheckBox* FNoReply;
  TTdcpHistory FHistory;
};

}  // namespace radiotools
