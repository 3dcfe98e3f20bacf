// Farrow's flows, outside its windows: the login with what the tool bar
// reads after it, the session's keep-alive, and the password change. Each
// runs its steps in one call of a request runner (one busy box, one Cancel
// that aborts whichever step is in flight, a step text per step) and gives
// back one outcome; the window shows it.
#pragma once

#include <QString>

#include <chrono>
#include <string>

#include "Clients/Farrow/LoginState.h"
#include "Clients/common/SessionRequests.h"

namespace castra::ui {
class TRequestRunner;
}

namespace farrow {

// What a flow came to.
struct TFlowOutcome {
  enum class TKind {
    Ok,         // every step ran and succeeded
    Cancelled,  // the user stopped it at Step
    Failed,     // Step failed: Error says why
    Busy,       // the program waited for something else: nothing ran
  };
  TKind Kind = TKind::Ok;
  std::string Step;   // the step it ended at, "" when it ran through
  std::string Error;  // the failing request's text ("Command failed, ...")
  // Cancelled or failed with no reply after the step's request had gone
  // out whole: the server may have carried it out.
  bool MayHaveRun = false;

  bool Ok() const { return Kind == TKind::Ok; }
};

// The login (USER LoginUser), then the tool bar's reads (BASIC
// GetServerInfo, USER GetUser of the user).
class TLoginFlow {
 public:
  // Login holds Host, Port and LoginName; on success it gets the UID, the
  // session and the time stamps, and Bar the reads. Only a failed or
  // cancelled LoginUser is a failed login: a read that fails afterwards
  // ends the flow there (Step names it) and stays in Bar for the bar to show.
  TFlowOutcome Run(castra::ui::TRequestRunner& Runner, TLogin& Login, const std::string& Password);
  // The tool bar's reads alone, for a login made elsewhere: into Login.Bar.
  TFlowOutcome ReadBar(castra::ui::TRequestRunner& Runner, TLogin& Login);

  static constexpr const char* LoginStep = "LoginUser";
  static constexpr const char* ServerStep = "GetServerInfo";
  static constexpr const char* UserStep = "GetUser";
};

// The session's keep-alive: one SESSION CertifyUpdateSession. It names no
// step (its box comes up only when the server is slow to answer), and a
// tick that comes while the program waits runs nothing (Busy).
class TKeepAliveFlow {
 public:
  static constexpr const char* Step = "CertifyUpdateSession";
  // On Ok, State tells a kept session from one the server does not know
  // and from a failed exchange; Error has the failure text. A tick the
  // user stopped is Cancelled.
  TFlowOutcome Run(castra::ui::TRequestRunner& Runner, const TLogin& Login, castra::client::TSessionState& State,
                   std::string& Error);
};

// The password change of the logged-in user, around the user's entries:
// Check reads the user's record and compares the current password as the
// server encodes it; Store encodes the new one and writes the record back.
// The entries are asked between the two, so each is one runner call.
class TPasswordFlow {
 public:
  // Steps and their codes in the failure texts.
  static constexpr const char* ReadStep = "GetUser";           // "001"
  static constexpr const char* CheckStep = "EncodeString";     // "002"
  static constexpr const char* EncodeStep = "EncodeNew";       // "003"
  static constexpr const char* ReplaceStep = "ReplaceUser";    // "004"
  // The code of Step in the failure texts ("" for another).
  static const char* CodeOf(const std::string& Step);

  explicit TPasswordFlow(const TLogin& Login) : FLogin(Login) {}

  // Ok with Matches set once the record is read and Current encoded.
  TFlowOutcome Check(castra::ui::TRequestRunner& Runner, const QString& Current, bool& Matches);
  // Needs a Check that matched. Stores NewPassword (not empty).
  TFlowOutcome Store(castra::ui::TRequestRunner& Runner, const QString& NewPassword);
  // After a Store that ended without its reply (MayHaveRun): reads the
  // user's record again; Ok with Stored set when it holds the new password.
  // It has no Cancel of its own and ends within ReadBackBound (failed
  // then: the state is not known).
  TFlowOutcome ReadStored(castra::ui::TRequestRunner& Runner, bool& Stored);
  static constexpr std::chrono::milliseconds ReadBackBound{5000};

  static constexpr const char* ReadStoredStep = "GetUser (stored)";

 private:
  const TLogin& FLogin;
  castra::client::TUserRecord FRecord;
  bool FChecked = false;
  std::string FNewEncoded;  // the new password as Store sent it
};

}  // namespace farrow
