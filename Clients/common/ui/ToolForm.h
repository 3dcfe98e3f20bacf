// The start of a tool's main form: the caption with the program's version,
// the command line the tool bar client wrote, the session check with the
// server, the window's place and the start line in the event log.
//
// A command line that cannot be used (too short, or a port or window field
// that is not a number) shows the "001" box, a session the server does not
// certify the "002" box (one OK button each); the program then ends with
// status 1. The session check runs off the GUI thread, with the busy box
// after 300 ms; one for which no thread could be made shows the "002" box's
// text, then that the check could not start and why, and the program ends
// with status 1 too (a tool without its checked session does not stand).
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "Clients/common/ToolStartup.h"

class QWidget;

namespace castra::ui {

struct TToolInfo {
  std::string Name;      // event module and error-suffix name ("Cadwin")
  QString CaptionHead;   // the caption before the version ("...(Cadwin ver")
  // The height of a placed window; empty: the window keeps its own.
  std::optional<int> PlacedHeight = castra::client::PlacedToolHeight;
};

// Runs the start-up on Form with the program's command line (Args[0] is
// the program) and the token CommandLine() took from the environment.
// True: Args holds what was read and Form stands in its place; false: the
// box was shown (or the user stopped the check) and the program ends with
// TClientProgram::StartExitCode(): 1 after a box, 0 after the user's stop.
bool ToolFormCreate(QWidget* Form, const TToolInfo& Info, const std::vector<std::string>& Args,
                    castra::client::TToolStartup& Out);

// Places Form as Placement says: its frame right below the tool bar's
// frame (sizeable, BelowBar), or centred on its screen (CentreOnScreen).
// The frame a window manager draws is known only once the window shows:
// the window is placed at once with the frame it has (or a generous
// guess), and placed again as soon as it shows with its real frame.
void PlaceWindow(QWidget* Form, const castra::client::TToolPlacement& Placement);

// Window's outer rectangle as the window manager drew it: its client area
// and the frame the window system has around it now (none while it has
// none). A tool bar hands it to the tools it starts. (QWidget's own
// frameGeometry() keeps the frame Qt learnt of at the window's last move
// or resize, which may be none yet, or one the window manager had not
// sized yet.)
QRect FrameOnScreen(const QWidget* Window);

// Window, its size kept, centred on its screen, frame included: at once
// and again once it shows with its real frame (a dialog calls it before
// each showing).
void CentreOnScreen(QWidget* Window);

// The frame of a tool placed below a tool bar whose frame is Bar. Size is
// the tool's wanted client size, Minimum the least it can take, Frame the
// window manager's frame around it, Area the screen's available area.
// The tool's frame stands right below the bar's, at the bar's left (kept
// inside Area across). Where the room below the bar is too low, the tool
// is shrunk to it, no lower than Minimum; where even that does not fit,
// it stands above the bar when the room there allows, else at its least
// height where it covers the bar least.
QRect BelowBar(const QRect& Bar, QSize Size, QSize Minimum, const QMargins& Frame, const QRect& Area);

// Frame (a window's outer rectangle) moved, and where it is larger than
// Area shrunk, so that it lies inside Area.
QRect KeepInside(QRect Frame, const QRect& Area);

// The command line as the program got it, before QApplication takes its
// own options out of argv. Also takes the session token out of the
// environment (TakeSessionToken), for ToolFormCreate to use: so it is
// called at the top of main, before the QApplication or anything else
// starts a thread.
std::vector<std::string> CommandLine(int argc, char** argv);

}  // namespace castra::ui
