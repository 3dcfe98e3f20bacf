// The wizard's service steps on the server's service NVAppService, through
// the service layer, and the boxes they share.
#pragma once

#include <QString>

#include <string>

class QDialog;
class QTimer;
class QWidget;

namespace platform::service {
class TServiceControl;
}

namespace setlow {

inline constexpr const char* ServerServiceName = "NVAppService";

// A page's result that ends the program at once, without the settings hint.
inline constexpr int EndProgram = 2;

// Starts the service when it is stopped; stops it when it runs. Raise the
// service layer's error.
void StartIfStopped(platform::service::TServiceControl& Services);
void StopIfRunning(platform::service::TServiceControl& Services);

// The service layer refused a start or stop: an error box with its
// message and the group it needs.
void ShowServiceRefused(QWidget* Parent, const QString& Message);
// The state cannot be read at all: a warning box, after which the program
// ends.
void ShowServiceUnreadable(QWidget* Parent, const QString& Message);

// The service's state for a page that polls it. When it cannot be read,
// stops Poll, shows the box of ShowServiceUnreadable, closes Page with
// EndProgram and returns -1.
int PageServiceState(QDialog* Page, QTimer* Poll, platform::service::TServiceControl& Services);

// The box shown whenever the wizard ends before its last page.
void ShowSettingsHint(QWidget* Parent);

}  // namespace setlow
