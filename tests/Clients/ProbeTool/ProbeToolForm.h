// ProbeTool: a tool with the whole tool side of the start-up contract and
// an empty window that cannot be made smaller than MinimumSize (as a real
// tool's contents set its least size). The client tests start it to see
// the contract at work.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "Clients/common/ToolStartup.h"
#include "Clients/common/ui/ProgramStart.h"

namespace probetool {

// Title (single-instance name), event module, caption.
inline constexpr const char* Title = "ProbeTool";
inline constexpr const char* Module = "ProbeTool";
inline constexpr const char* CaptionHead = "ProbeTool ver";
// The least size of the window's contents.
inline constexpr int MinimumWidth = 480, MinimumHeight = 320;

castra::ui::TProgramInfo ProgramInfo();

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* Parent = nullptr);
  // The start-up of the form; false: the program ends.
  bool FormCreate(const std::vector<std::string>& Args);
  const castra::client::TToolStartup& Startup() const { return FStartup; }

 private:
  castra::client::TToolStartup FStartup;
};

}  // namespace probetool
