#include "ProbeTool/ProbeToolForm.h"

#include "Clients/common/ui/ToolForm.h"

namespace probetool {

castra::ui::TProgramInfo ProgramInfo() {
  return {QString::fromLatin1(Title), Module, true};
}

TMainForm::TMainForm(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("MainForm"));
  resize(640, 480);
}

bool TMainForm::FormCreate(const std::vector<std::string>& Args) {
  return castra::ui::ToolFormCreate(this, {Module, QString::fromLatin1(CaptionHead)}, Args,
                                    FStartup);
}

}  // namespace probetool
