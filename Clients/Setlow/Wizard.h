// The set-up wizard: welcome, settings, restart, first administrator and
// finished pages, each modal, one after the other. A page closed any other
// way than forward shows the settings hint and ends the wizard.
#pragma once

#include <functional>

#include "Clients/Setlow/ServiceRestartForm.h"

class QDialog;

namespace platform::service {
class TServiceControl;
}

namespace setlow {

// Runs the pages; OnPage (when given) hears of each page before it shows,
// so that the program can make it the window a second start raises.
// Timings are the restart page's waits.
void RunWizard(platform::service::TServiceControl& Services, const std::function<void(QDialog*)>& OnPage = {},
               TServiceRestartForm::TTimings Timings = {});

}  // namespace setlow
