// Mulgrave, the script tester: runs one of the server's scripts with
// hand-made parameters and shows what the run stored with script_result.
// The script list is loaded once at start. Ctrl+R runs and waits for the
// results, Ctrl+F starts a forked run (no results come back), Ctrl+Q ends.
// Every request goes to the host and port of the start-up command line;
// a run is a flow of the kit's (one wait with a busy box and Cancel),
// shown by castra::ui::Report. A run is a write: one whose request went
// out and got no reply may have run the script, whether the user
// cancelled or the link broke or the server stopped answering, and the
// user is told so, never that it failed.
#pragma once

#include <QMainWindow>

#include <string>
#include <vector>

#include "Clients/common/FlowOutcome.h"
#include "Clients/common/ScriptRequests.h"
#include "Clients/common/ToolStartup.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/Mulgrave/KeyValueEditor.h"

class QAction;
class QComboBox;
class QPushButton;
class QSplitter;

namespace castra::ui {
class TRequestRunner;
}

namespace mulgrave {

inline constexpr const char* Module = "Mulgrave";

castra::ui::TProgramInfo ProgramInfo();

// The parameters of a run, as the editor's rows give them.
castra::client::TScriptPairs RunParams(const TKeyValueRows& Rows);

// A run of the script Name in one wait of Runner: the session certified
// (its outcome only keeps the session alive), then, when Name is not
// empty, ExecuteScript (Value: what the run stored) or ForkExecuteScript.
// Failed with the error-code suffix of Place ("ExecScript",
// "ForkExecScript") as its Text.
castra::client::TFlowResult<castra::client::TScriptPairs> RunScript(castra::ui::TRequestRunner& Runner,
                                                                   const castra::client::TServerLink& Link,
                                                                   const std::string& SessionToken,
                                                                   const std::string& Name,
                                                                   const castra::client::TScriptPairs& Params,
                                                                   bool Fork);

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* Parent = nullptr);
  // The start-up of the form, then the script list; false: the program ends.
  bool FormCreate(const std::vector<std::string>& Args);

  void UpdateScriptList();
  void ExecScript();      // run and wait
  void ForkExecScript();  // start a forked run
  void ExitClick();

  QComboBox* ScriptName() const { return FScriptName; }
  TKeyValueEditor* Params() const { return FParams; }
  TKeyValueEditor* Results() const { return FResults; }

 private:
  void Run(bool Fork);
  void Log(const std::string& Text) const;

  castra::client::TToolStartup FStartup;
  castra::client::TServerLink FLink;
  QAction* FExit;
  QAction* FExec;
  QAction* FFork;
  QComboBox* FScriptName;
  QSplitter* FSplitter;
  TKeyValueEditor* FParams;
  TKeyValueEditor* FResults;
};

}  // namespace mulgrave
