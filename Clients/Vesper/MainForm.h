// Vesper's main window: the list of the server's alarm devices, their
// adding, changing and removing (each followed by a restart of the ALARM
// module, which reads its device file only when it starts), the reset of
// the connection-error marks, and the device tests and settings.
//
// Every request is a function of the request files, run off the GUI
// thread by the window's TRequestRunner: the window keeps painting, and
// work of several steps (the lamp test, the settings) shows each step's
// text in the progress box. Adding, changing and removing devices and the
// restart, the lamp test, the device settings and the device commands are
// flows of their own (TDeviceFlows, DeviceSettings.h), one wait each (the
// lamp test two: the read of its targets with Cancel, its signals
// without); the window asks for what they need and shows how they ended
// with the kit's Report. Every action but exit and refresh ends with a
// refresh of the list, whatever happened, unless the user stopped one of
// its waits: a stop ends the action without another wait, and a box says
// what the stop may have left (a change that may stand, a module that may
// be off). A change of the
// list that may have reached the server, Cancel or not, shows the list the
// server holds after its box; a device's settings or a command to it that
// may have run say the change may have reached the device.
// Keys: Ctrl+N adds, Enter changes the selected row, Del removes, Ctrl+T
// runs the lamp test, F5 refreshes, Ctrl+A selects all.
#pragma once

#include <QMainWindow>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "Clients/Vesper/DeviceFlows.h"
#include "Clients/common/RequestOutcome.h"
#include "Clients/common/ToolStartup.h"
#include "Clients/common/ui/FlowReport.h"
#include "Clients/common/ui/ReportList.h"
#include "Clients/common/ui/RequestRunner.h"

class QAction;
class QDialog;
class QLabel;
class QMenu;

namespace vesper {

class TDeviceForm;
class TDetailConfigForm;
class TMessageForm;
class TADRangeCheckRunForm;

inline constexpr const char* Title = "Vesper";

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* Parent = nullptr);
  ~TMainForm() override;

  // The start-up of the tool (caption, command line, session, place);
  // false: the box was shown and the program ends.
  bool FormCreate(const std::vector<std::string>& Args);
  // The server and session to use without a command line.
  void UseServer(const std::string& Host, int Port, const std::string& Token);

  // The tool bar's actions.
  void ExitClick();
  void UpdateAlarmList();
  void ModifyClick();
  void AddClick();
  void RemoveClick();
  void RestartClick();
  void LampTestClick();
  void MessageClick();
  void ErrorResetClick();
  void SyncClockClick();
  void ConfigClick();
  void ADFlagsClick();
  void EraseClick();

  // The list's popup menu.
  void SelectSameDeviceType();
  void SelectSameGroup();
  void SelectAllDevices();
  void DeselectAllDevices();

  // Shows a modal dialog; true on OK. Tests answer the dialogs here.
  std::function<bool(QDialog&)> ShowModal;
  // How long the restart waits for the module to stop, and then to start.
  std::chrono::milliseconds RestartBound{std::chrono::seconds(60)};

  castra::ui::TReportList* List() const { return FList; }
  castra::ui::TRequestRunner* Runner() const { return FRunner; }
  QString StatusText() const;
  const TAlarmDeviceList& CachedList() const { return FCachedList; }
  const std::string& LastUpdate() const { return FCachedList.LastUpdate; }
  TDeviceForm* DeviceForm() const { return FDeviceForm; }
  TDetailConfigForm* DetailConfigForm() const { return FDetailForm; }
  TMessageForm* MessageForm() const { return FMessageForm; }
  TADRangeCheckRunForm* ADRangeCheckRunForm() const { return FADForm; }

  QAction *ExitAct, *RefreshAct, *ModifyAct, *AddAct, *RemoveAct, *RestartAct, *LampTestAct,
      *MessageAct, *ErrorResetAct, *SyncClockAct, *ConfigAct, *ADFlagsAct, *EraseAct;
  QAction *N1, *N2, *N4, *N5;

 private:
  struct TTarget {
    std::string UID, Type;
  };
  using TTypeFilter = bool (*)(const std::string& Type);

  void UpdateButtonStates();
  void SelectionChanged();
  // Reads the list and shows it; Settle as TDeviceFlows::Read's.
  void ShowList(std::chrono::milliseconds Settle);
  // One command of Step; false when it did not run to its end (stopped,
  // or sent without a reply: its box said so, of the device the command
  // reaches unless OnServer: one the server keeps to itself; or it could
  // not start: its box said so below Sentence, the window's words for what
  // it could not do).
  bool RunCommand(const char* Step, const std::function<castra::client::TRequestOutcome()>& Send,
                  const QString& Sentence, bool OnServer = false);
  void AddDevice();
  void ModifyAlarmDevice();
  void RemoveAlarmDevice();
  // The flows of the device list on this window's runner and server.
  TDeviceFlows Flows();
  // The boxes of a store flow's outcome: FailText and the code for a
  // refused store; once the list is stored, Done, after the box of a
  // restart that failed, or with what a restart that did not end left.
  // The list is read again after a change that may have reached the
  // server, Cancel or not. Gone: what a removal whose devices were
  // already gone says.
  void ShowStored(const TFlowOutcome& Outcome, const QString& FailText, const QString& Done,
                  const castra::ui::TBoxText& Gone = {});
  // The boxes of a restart's outcome. The list is read again, once the
  // module answers, after a restart that did not end where something may
  // have changed: one without a reply, or one stopped after a change was
  // stored. A restart alone that the user stopped changed nothing stored
  // and is not read again.
  void ShowRestarted(const TFlowOutcome& Outcome, castra::ui::TFlowReport How);
  void LampTest();
  void MessageTest();
  void SyncClock();
  void EraseConfig();
  void ModifyPulsorConfig();
  void UpdateADRangeCheckRunFlag();
  // The selected rows (display order) with a UID whose type passes Filter.
  std::vector<TTarget> Targets(TTypeFilter Filter) const;
  // Exactly one target, else the place's "001" box and false.
  bool OneTarget(TTypeFilter Filter, const char* Place, TTarget& Out);
  void ErrorBox(const QString& Text, const std::string& Place, const std::string& Code);
  // The log line and the "002" box of a device test's error.
  void DeviceTestError(const char* Place, const std::exception& E, const QString& Text);
  bool Confirm(const QString& Question);
  void Log(const std::string& Text) const;
  castra::client::TServerLink Link() const;
  // The record position of a row: its "No" caption minus one.
  static int Position(const QTreeWidgetItem* Row);

  castra::client::TToolStartup FStartup;
  castra::ui::TReportList* FList;
  castra::ui::TRequestRunner* FRunner;
  QLabel* FStatus;
  QMenu* FPopup;
  TAlarmDeviceList FCachedList;
  QString FRememberedType, FRememberedGroup;
  bool FBulkSelection = false;
  // The tool bar's actions: the list is read again after each, unless the
  // user stopped a wait of it.
  castra::ui::TOperations FOperations;
  TDeviceForm* FDeviceForm;
  TMessageForm* FMessageForm;
  TDetailConfigForm* FDetailForm;
  TADRangeCheckRunForm* FADForm;
};

// The whole program: single-instance rule, start-up, first list.
int RunVesper(int argc, char** argv);

}  // namespace vesper
