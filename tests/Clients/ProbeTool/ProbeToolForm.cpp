/*
 * Builds an empty tool window and leaves its start-up to the shared ToolFormCreate, which fills
 * FStartup from the command line.
 */
#include "ProbeTool/ProbeToolForm.h"

#include <QVBoxLayout>

#include "Clients/common/ui/ToolForm.h"

namespace probetool {

castra::ui::TProgramInfo ProgramInfo() {
  return {QString::fromLatin1(Title), Module, true};
}

TMainForm::TMainForm(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("MainForm"));
  auto* contents = new QWidget;
  contents->setMinimumSize(MinimumWidth, MinimumHeight);
  auto* layout = new QVBoxLayout(this);
  // Without margins the layout gives the window exactly the contents' least size, 480 x 320.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(contents);
  // This size stays when the parameters give no window place.
  resize(640, 480);
}

bool TMainForm::FormCreate(const std::vector<std::string>& Args) {
  return castra::ui::ToolFormCreate(this, {Module, QString::fromLatin1(CaptionHead)}, Args,
                                    FStartup);
}

}  // namespace probetool
