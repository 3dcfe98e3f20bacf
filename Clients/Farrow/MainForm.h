// Farrow, the tool bar client: logs the user in, shows the tools the
// user's permissions allow, starts them (refreshed from the server and
// checked against their signatures), keeps the login session alive, shows
// server and login information, changes the user's password and edits the
// peer servers allowed to call this server. At its end it closes the tools
// it knows and logs the user out.
//
// Keys (named in each button's hint): Ctrl+U users, Ctrl+A alarm, Ctrl+X
// XBee, Ctrl+Z XBee-ZB, Ctrl+S script, Ctrl+P password, Ctrl+H peer
// servers, Ctrl+I information, Ctrl+Q exit.
#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Clients/Farrow/LoginState.h"
#include "Clients/common/FlowOutcome.h"

class QAction;
class QTimer;
class QToolButton;

namespace farrow {

class TServerInfoDialog;
class TPasswordDialog;
class TPasswordFlow;
class THostsEquivDialog;

// The tools Farrow starts: program file and application title.
struct TTool {
  const char* Button;   // the tool bar button
  const char* Program;  // file name, on the server and here
  const char* Handler;  // the click handler's name in log lines
};
const std::vector<TTool>& Tools();

// The settings file, Farrow.ini in the user's download folder.
std::string SettingsPath();

// The login dialog and the login; false when the program ends (cancelled,
// or the login failed and was shown). OnDialog (when given) hears of the
// dialog before it shows, so that the program can make it the window a
// second start raises.
bool RunLogin(TLogin& Login, const std::function<void(QWidget*)>& OnDialog = {});

class TMainForm;
// What follows a login: the splash with its steps (the host stored for the
// next start, then the main form made and its creation steps run, a short
// pause after each so the splash can be read), then the main form, not yet
// shown.
std::unique_ptr<TMainForm> StartMainForm(const TLogin& Login);

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(TLogin Login, QWidget* Parent = nullptr);
  ~TMainForm() override;

  // The creation steps after the login: server information, caption,
  // buttons and the session timer. False when the server information
  // could not be read (shown; no tool that needs a permission shows). A
  // user record that could not be read hides those tools too. The session
  // is kept alive either way.
  bool FormCreate();

  // Starts the tool of the button (or brings its window forward).
  void Launch(const TTool& Tool);
  void ChangeMyPassword();
  void ServerInfoClick();
  void HostsEquivClick();
  void ExitClick();
  void UpdateSessionTimerTimer();
  // Closes the tools and logs out (once). Each wait runs off the GUI
  // thread with the busy box; a tool that does not answer is named in a box,
  // and so is a logout stopped or without a reply (the session may stay
  // open until it runs out). With no event loop left, or from inside
  // another wait, both go out directly and the logout is only logged.
  void Finish();

  QToolButton* Button(const QString& Name) const;
  // True when the button stands on the bar (the permissions let it).
  bool Shown(const QString& Name) const;
  QTimer* SessionTimer() const { return FSessionTimer; }
  TServerInfoDialog* InfoDialog() const { return FInfo; }
  TPasswordDialog* PasswordDialog() const { return FPassword; }
  THostsEquivDialog* HostsEquiv() const { return FHostsEquiv; }
  const TLogin& Login() const { return FLogin; }

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  // The server's information as the login read it, and the caption; false
  // (shown, the tools a permission decides hidden) when it was not read.
  bool TakeServerInfo();
  void ToolButtonSetup();
  QToolButton* AddButton(const char* Name, const QString& Caption, const QString& Hint, int Key);
  // Takes a button off the bar, with its key.
  void HideTool(const QString& Name);
  // Takes off every tool a permission decides (the permissions are not known).
  void HideFlaggedTools();
  // The window as wide as the buttons that show and the caption need.
  void FitToButtons();
  // After a password store that may have been done, stopped or not: what
  // the server holds is read back (bounded, no Cancel of its own); true
  // when it holds the new password and the box has said so.
  bool StoredAfterAll(TPasswordFlow& Flow, const castra::client::TFlowOutcome& Stored);
  // Logs what a logout without a box came to.
  void LogEnd(const castra::client::TFlowOutcome& Logout);

  TLogin FLogin;
  castra::client::TServerInfo FServer;
  std::map<QString, QToolButton*> FButtons;
  std::map<QString, QAction*> FActions;  // the bar's action of each button
  QTimer* FSessionTimer;
  TServerInfoDialog* FInfo;
  TPasswordDialog* FPassword;
  THostsEquivDialog* FHostsEquiv;
  bool FFinished = false;
};

}  // namespace farrow
