// Farrow's flows, outside its windows: the login with what the tool bar
// reads after it, the session's keep-alive, and the password change. Each
// runs its steps in one wait of a request runner (castra::ui::RunFlow: one
// busy box, one Cancel that aborts whichever step is in flight, a text per
// step) and gives back the kit's outcome; the window shows it.
#pragma once

#include <QString>

#include <chrono>
#include <string>

#include "Clients/Farrow/LoginState.h"
#include "Clients/common/FlowOutcome.h"
#include "Clients/common/SessionRequests.h"

namespace castra::ui {
class TRequestRunner;
}

namespace farrow {

using castra::client::TFlowOutcome;
using castra::client::TFlowResult;

// The login (USER LoginUser), then the tool bar's reads (BASIC
// GetServerInfo, USER GetUser of the user).
class TLoginFlow {
 public:
  // Login holds Host, Port and LoginName; on success it gets the UID, the
  // session and the time stamps, and Bar the reads. Its SessionToken is
  // set when, and only when, the login itself succeeded. The login opens a
  // session on the server: one that went out and got no reply, stopped or
  // not, may have opened one (MayHaveRun), which Left names. Only the
  // login decides whether the user is in: a read that fails afterwards
  // ends the flow there (Step names it) and stays in Bar for the bar to show.
  TFlowOutcome Run(castra::ui::TRequestRunner& Runner, TLogin& Login, const std::string& Password);
  // The tool bar's reads alone, for a login made elsewhere: into Login.Bar.
  TFlowOutcome ReadBar(castra::ui::TRequestRunner& Runner, TLogin& Login);

  // The place its log lines name ("Login: LoginUser got no reply ...").
  static constexpr const char* Place = "Login";
  static constexpr const char* LoginStep = "LoginUser";
  static constexpr const char* ServerStep = "GetServerInfo";
  static constexpr const char* UserStep = "GetUser";
};

// What a login that may have reached the server leaves (TFlowOutcome::Left).
extern const char* const SessionMayBeOpenText;

// The session's keep-alive: one SESSION CertifyUpdateSession. Its step
// has no text (its box comes up only when the server is slow to answer).
class TKeepAliveFlow {
 public:
  static constexpr const char* Step = "CertifyUpdateSession";
  // Done with a kept session, one the server does not know, or a failed
  // exchange (Error says why) as its Value. A tick the user stopped is
  // Cancelled; one that came while the program waited ran nothing (Busy).
  TFlowResult<castra::client::TSessionState> Run(castra::ui::TRequestRunner& Runner, const TLogin& Login);
};

// The logout at the program's end (USER LogoutUser). Every end but a done
// one may have left the session open: one the user stopped, one that went
// out and got no reply, one the server refused (its record locked) or
// never took (a server that holds the connection and never answers, one
// that is gone), one that could not start. Left then says the session ends
// by itself (SessionMayStayOpenText); a failure's Text is the request's
// error. Its lines are logged under Place.
class TLogoutFlow {
 public:
  static constexpr const char* Step = "LogoutUser";
  static constexpr const char* Place = "Finish";
  // In a wait of Runner, with its busy box and Cancel.
  TFlowOutcome Run(castra::ui::TRequestRunner& Runner, const TLogin& Login);
  // The same on the calling thread, without a wait: for an end with no
  // event loop left to wait in, or one from inside another wait (which a
  // wait of Runner could not join). No box, no Cancel; the request's own
  // time-outs bound it.
  TFlowOutcome RunHere(castra::ui::TRequestRunner& Runner, const TLogin& Login);
};

// What a logout that may not have been done leaves (TFlowOutcome::Left).
extern const char* const SessionMayStayOpenText;

// The password change of the logged-in user, around the user's entries:
// Check reads the user's record and compares the current password as the
// server encodes it; Store encodes the new one and writes the record back.
// The entries are asked between the two, so each is one wait. A failed
// step's Text is the error-code suffix of its step (its log lines name
// the request and its error).
class TPasswordFlow {
 public:
  // Steps and their codes in the failure texts.
  static constexpr const char* ReadStep = "GetUser";         // "001"
  static constexpr const char* CheckStep = "EncodeString";   // "002"
  static constexpr const char* EncodeStep = "EncodeNew";     // "003"
  static constexpr const char* ReplaceStep = "ReplaceUser";  // "004"

  explicit TPasswordFlow(const TLogin& Login) : FLogin(Login) {}

  // Done once the record is read and Current encoded; Value: it matches.
  TFlowResult<bool> Check(castra::ui::TRequestRunner& Runner, const QString& Current);
  // Needs a Check that matched. Stores NewPassword (not empty). A store
  // that went out and got no reply, stopped or not, may have been done
  // (MayHaveRun): Left then says which password to log in with.
  TFlowOutcome Store(castra::ui::TRequestRunner& Runner, const QString& NewPassword);
  // After a Store that may have been done: reads the user's record again;
  // Done with Value set when it holds the new password. It has no Cancel
  // of its own (the user may have pressed one already) and ends within
  // ReadBackBound (Cancelled then: the state is not known).
  TFlowResult<bool> ReadStored(castra::ui::TRequestRunner& Runner);
  static constexpr std::chrono::milliseconds ReadBackBound{5000};

  static constexpr const char* ReadStoredStep = "GetUser (stored)";

 private:
  const TLogin& FLogin;
  castra::client::TUserRecord FRecord;
  bool FChecked = false;
  std::string FNewEncoded;  // the new password as Store sent it
};

}  // namespace farrow
