// The wizard's service steps on the server's service NVAppService, through
// the service layer, and the boxes they share.
#pragma once

#include <QString>

#include <string>

#include "Clients/common/ui/Dialogs.h"

class QDialog;
class QTimer;
class QWidget;

namespace castra::ui {
class TLaterBox;
}
namespace platform::service {
class TServiceControl;
}

namespace setlow {

inline constexpr const char* ServerServiceName = "NVAppService";

// A page's result that ends the program at once, without the settings hint.
inline constexpr int EndProgram = 2;

// Starts the service when it is stopped; stops it when it runs. True when
// the start or stop was asked for. Raise the service layer's error.
bool StartIfStopped(platform::service::TServiceControl& Services);
bool StopIfRunning(platform::service::TServiceControl& Services);

// How long StartAgain waits: for a stop under way to end (the service's
// own stop time-out and the kill after it), then for the started service
// to run; and how long it must be seen running, its port answering, to
// count as running (a server that cannot take its port or read its
// settings ends within moments of its start).
struct TStartAgainBounds {
  int StopMs = 150000;
  int StartMs = 30000;
  int HoldMs = 3000;
};

// What StartAgain came to: the state the service was last seen in (-1 when
// it could not be read), whether it held (seen running, its port
// answering, for the hold time), whether the server it started ended at
// once, and the service layer's refusal.
struct TStartAgainResult {
  int State = -1;
  bool Held = false;
  bool Ended = false;
  std::string Reason;
};

// The step that follows a stop this wizard asked for: waits until the
// service has stopped, starts it and waits until it runs and answers on
// Port, each within its bound. Blocks (run it off the GUI thread); never
// raises.
TStartAgainResult StartAgain(platform::service::TServiceControl& Services, int Port, TStartAgainBounds Bounds = {});

// Where the server service's output is to be read: "journalctl -u
// NVAppService" under systemd, the pid-file back end's NVAppService.log.
std::string ServiceLogPlace(platform::service::TServiceControl& Services);

// A server that stopped right after its start: what to look for, and in
// its log at LogPlace (ServiceLogPlace).
QString EndedAtOnceText(const std::string& LogPlace);

// What a page says when the server was left without running after the
// user ended a restart: the state (for a server that ended at once, with
// where its log is, LogPlace) and how to start it.
QString LeftStoppedText(const TStartAgainResult& Result, const std::string& LogPlace);

// The service layer refused a start or stop: an error box with its
// message and the group it needs (the box's text).
void ShowServiceRefused(QWidget* Parent, const QString& Message);
QString ServiceRefusedText(const QString& Message);

// A page's timer work that ends the program: marks Page's result
// EndProgram at once (its ticks and Esc then do nothing), posts the box of
// Kind with Text on Box, which opens after the tick, and closes Page with
// EndProgram once the box is closed.
void EndPageAfterBox(QDialog* Page, castra::ui::TLaterBox& Box, castra::ui::TBoxKind Kind, const QString& Text);

// The service's state for a page that polls it, from the poll's tick. When
// it cannot be read, stops Poll, ends Page after a warning box that says
// so and that the program ends (EndPageAfterBox), and returns -1.
int PageServiceState(QDialog* Page, QTimer* Poll, castra::ui::TLaterBox& Box,
                     platform::service::TServiceControl& Services);

// The box shown whenever the wizard ends before its last page.
void ShowSettingsHint(QWidget* Parent);

}  // namespace setlow
