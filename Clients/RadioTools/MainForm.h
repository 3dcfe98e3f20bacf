// The main window of the radio tools (TMainForm): the devices of the
// master, discovery and registration, deletion, the three send dialogs
// and the settings editor, for Pellam (ZB) or Ortley (XBEE) as the
// program's table says.
//
// Keys: F5 refreshes the list, Del deletes the selected devices, Enter
// (or a double click) opens the settings editor, Ctrl+D discovers.
//
// The writes (a discovery, a deletion, the parameters of a module, the
// send dialogs' commands that change a module) are flows of the kit, shown
// with its Report; a send dialog's send for a reply that did not come
// says only that (SendDialogs.h). An operation the user cancels shows no
// failure; where its stopped request had reached the server (a deletion,
// a discovery, a parameter write) the user is told that it may have been
// done, and so is a write that went out and got no reply without a Cancel;
// after either the list is refreshed, so that it shows what the server
// holds. A change that may have reached a radio module says so of the
// module (castra::ui::DeviceChangedText).
#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "Clients/RadioTools/RadioKind.h"
#include "Clients/common/ServerLink.h"
#include "Clients/common/ToolStartup.h"
#include "Clients/common/ui/FlowReport.h"
#include "Clients/common/ui/ReportList.h"

class QAction;
class QDialog;
class QLabel;

namespace radiotools {

class TATCommandForm;
class TConnectForm;
class TDataPacketForm;
class TDetailConfigForm;
class TTDCPSendForm;

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(const TRadioKind& Kind, QWidget* Parent = nullptr);
  ~TMainForm() override;

  // The start-up of the form with the program's command line; false: the
  // program ends (the box was shown).
  bool FormCreate(const std::vector<std::string>& Args);
  // The server to talk to, as the command line gives it (tests).
  void SetConnection(const std::string& Host, int Port, const std::string& Token);

  void UpdateDeviceList();
  void ReadSelfSerialNumber();
  void DiscoverAndRegist();
  void DeleteXBeeDevice();
  void DoATCommand();
  void DoSendPacket();
  void DoTDCPCommand();
  void ModifyOrtley();
  void ExitClick();

  // Shows a modal dialog and returns its result; tests put a driver in
  // its place that works the dialog and answers.
  std::function<int(QDialog&)> ShowModal;

  castra::ui::TReportList* List() const { return FList; }
  const QString& SelfSerial() const { return FSelfSerial; }
  QString StatusText() const;
  QAction* Action(const QString& Caption) const;
  TDetailConfigForm* Editor() const { return FEditor; }
  TConnectForm* ConnectBox() const { return FConnect; }
  TATCommandForm* AtForm() const { return FAtForm; }
  TDataPacketForm* DataForm() const { return FDataForm; }
  TTDCPSendForm* TdcpForm() const { return FTdcpForm; }
  const TRadioKind& Kind() const { return FKind; }

 protected:
  void showEvent(QShowEvent* Event) override;
  void changeEvent(QEvent* Event) override;

 private:
  void UpdateToolButtons();
  // Runs Op with the status text shown (Place: its name in the log line
  // of an exception it lets out), then refreshes the list unless the user
  // stopped a wait of it.
  void RunAction(const QString& Status, const char* Place, void (TMainForm::*Op)());
  void Log(const std::string& Text) const;
  // The program's error-code suffix of Place and Code.
  std::string Suffix(const std::string& Place, const char* Code) const;
  void ErrorBox(const QString& Text, const std::string& Place, const char* Code);
  // The selected rows' cells of Column, in list order.
  QStringList SelectedCells(int Column) const;
  // Prepares a send dialog: false when the operation ends here.
  bool OpenSendDialog(const std::string& Operation, bool RefuseLocal, class TSendDialog& Dialog);
  // GetSelfSerialNumber on the worker thread; raises on failure.
  std::string FetchSelfSerial() const;

  const TRadioKind& FKind;
  castra::client::TServerLink FLink;
  castra::client::TToolStartup FStartup;
  std::string FToken, FUID;
  QString FSelfSerial;
  std::string FLastUpdate;
  castra::ui::TReportList* FList;
  QLabel* FStatus;
  std::vector<QAction*> FActions;
  TConnectForm* FConnect;
  TDetailConfigForm* FEditor;
  TATCommandForm* FAtForm;
  TDataPacketForm* FDataForm;
  TTDCPSendForm* FTdcpForm;
  bool FShown = false;
  // The operations of the tool bar.
  castra::ui::TOperations FOperations;
};

// The whole program: the start of a client program (no single-instance
// rule; the first instance listens on its title's socket for the tool bar
// client's raise and close), the form's start-up, the window shown and the
// list loaded.
int RunRadioTool(int argc, char** argv, const TRadioKind& Kind);

}  // namespace radiotools
