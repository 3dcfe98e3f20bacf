#include "Clients/Farrow/FarrowFlows.h"

#include <functional>

#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/ui/RunRequest.h"
#include "kovel/KOVELCancel.h"

namespace farrow {

namespace {

using castra::ui::TRequestRunner;
using TKind = TFlowOutcome::TKind;

// The steps of one flow, run in one call of Runner. Each step names
// itself (its text shows in the busy box) and ends the flow when its
// request fails.
class TSteps {
 public:
  explicit TSteps(TRequestRunner& Runner, bool ShowSteps = true, bool Cancellable = true)
      : FRunner(Runner), FShowSteps(ShowSteps), FCancellable(Cancellable) {}

  // From the work: Step's text shows, then Outcome (a request's) is taken;
  // false when the flow ends there.
  template <class TCall>
  bool Step(const char* Name, const QString& Text, TCall Call) {
    if (FShowSteps) FRunner.ShowStep(Text);
    const auto r = Call();
    if (r.Ok) return true;
    End(Name, r);
    return false;
  }
  void End(const char* Name, const castra::client::TRequestOutcome& R) {
    FOutcome.Step = Name;
    FOutcome.Error = R.Error;
    FOutcome.Kind = R.Cancelled() ? TKind::Cancelled : TKind::Failed;
    FOutcome.MayHaveRun = R.MayHaveRun();
  }

  TFlowOutcome Run(const std::function<void(TSteps&)>& Work) {
    if (FRunner.Run([&] { Work(*this); }, FCancellable) == TRequestRunner::TOutcome::Busy) {
      FOutcome = {};
      FOutcome.Kind = TKind::Busy;
    }
    return FOutcome;
  }

 private:
  TRequestRunner& FRunner;
  bool FShowSteps;
  bool FCancellable;
  TFlowOutcome FOutcome;
};

}  // namespace

// ------------------------------------------------------------------ login

namespace {

void ReadSteps(TSteps& S, TLogin& Login) {
  const castra::client::TServerLink link = Login.Link();
  Login.Bar.Read = true;
  if (!S.Step(TLoginFlow::ServerStep, QStringLiteral("サーバー情報を取得しています..."), [&] {
        Login.Bar.Server = castra::client::GetServerInfo(link);
        return Login.Bar.Server;
      })) {
    return;
  }
  S.Step(TLoginFlow::UserStep, QStringLiteral("ユーザー情報を取得しています..."), [&] {
    Login.Bar.User = castra::client::GetUser(link, Login.UID);
    return Login.Bar.User;
  });
}

}  // namespace

TFlowOutcome TLoginFlow::Run(TRequestRunner& Runner, TLogin& Login, const std::string& Password) {
  Login.Bar = {};
  return TSteps(Runner).Run([&](TSteps& S) {
    const castra::client::TServerLink link = Login.Link();
    castra::client::TRequestResult<castra::client::TLogin> in;
    if (!S.Step(LoginStep, QStringLiteral("ログインしています..."), [&] {
          in = castra::client::LoginUser(link, Login.LoginName, Password, "Farrow");
          return in;
        })) {
      return;
    }
    Login.UID = in.Value.UID;
    Login.SessionToken = in.Value.SessionToken;
    Login.LoginTimeStamp = in.Value.LoginTimeStamp;
    Login.PrevLoginTimeStamp = in.Value.PrevLoginTimeStamp;
    ReadSteps(S, Login);
  });
}

TFlowOutcome TLoginFlow::ReadBar(TRequestRunner& Runner, TLogin& Login) {
  Login.Bar = {};
  const TFlowOutcome out = TSteps(Runner).Run([&](TSteps& S) { ReadSteps(S, Login); });
  if (out.Kind == TKind::Busy) {
    Login.Bar.Read = true;
    Login.Bar.Server.Error = castra::ui::BusyText;
  }
  return out;
}

// ------------------------------------------------------------- keep-alive

TFlowOutcome TKeepAliveFlow::Run(TRequestRunner& Runner, const TLogin& Login, castra::client::TSessionState& State,
                                 std::string& Error) {
  State = castra::client::TSessionState::Failed;
  TFlowOutcome out = TSteps(Runner, false).Run([&](TSteps&) {
    State = castra::client::SessionState(Login.Link(), Login.SessionToken, Error);
  });
  // A stop the user chose says nothing of the session.
  if (out.Kind == TKind::Ok && State == castra::client::TSessionState::Failed && Error == castra::client::CancelledText) {
    out.Kind = TKind::Cancelled;
    out.Step = Step;
    out.Error = Error;
  }
  return out;
}

// --------------------------------------------------------------- password

const char* TPasswordFlow::CodeOf(const std::string& Step) {
  if (Step == ReadStep) return "001";
  if (Step == CheckStep) return "002";
  if (Step == EncodeStep) return "003";
  if (Step == ReplaceStep) return "004";
  return "";
}

namespace {

// The server's encoding of Entry; an empty entry encodes as "" without a request.
castra::client::TRequestResult<std::string> Encode(const castra::client::TServerLink& Link, const QString& Entry) {
  if (Entry.isEmpty()) {
    castra::client::TRequestResult<std::string> none;
    none.Ok = none.Answered = true;
    return none;
  }
  return castra::client::EncodeString(Link, Entry.toStdString());
}

}  // namespace

TFlowOutcome TPasswordFlow::Check(TRequestRunner& Runner, const QString& Current, bool& Matches) {
  Matches = false;
  FChecked = false;
  return TSteps(Runner).Run([&](TSteps& S) {
    const castra::client::TServerLink link = FLogin.Link();
    castra::client::TRequestResult<castra::client::TUserRecord> user;
    if (!S.Step(ReadStep, QStringLiteral("ユーザー情報を取得しています..."), [&] {
          user = castra::client::GetUser(link, FLogin.UID);
          // A record without its login part has no password to change.
          if (user.Ok && !user.Value.HasLogin()) {
            user.Ok = false;
            user.Error = "GetUser: the record holds no User/Login";
          }
          return user;
        })) {
      return;
    }
    FRecord = user.Value;
    castra::client::TRequestResult<std::string> encoded;
    if (!S.Step(CheckStep, QStringLiteral("パスワードを確認しています..."), [&] {
          encoded = Encode(link, Current);
          return encoded;
        })) {
      return;
    }
    // The stored password is compared here, as USER hands it out.
    Matches = encoded.Value == FRecord.EncryptedPassword();
    FChecked = Matches;
  });
}

TFlowOutcome TPasswordFlow::Store(TRequestRunner& Runner, const QString& NewPassword) {
  if (!FChecked) {
    TFlowOutcome refused;
    refused.Kind = TKind::Failed;
    refused.Step = ReadStep;
    refused.Error = "the current password was not checked";
    return refused;
  }
  return TSteps(Runner).Run([&](TSteps& S) {
    const castra::client::TServerLink link = FLogin.Link();
    castra::client::TRequestResult<std::string> encoded;
    if (!S.Step(EncodeStep, QStringLiteral("パスワードを変換しています..."), [&] {
          encoded = Encode(link, NewPassword);
          return encoded;
        })) {
      return;
    }
    castra::client::TUserRecord record = FRecord;
    record.SetEncryptedPassword(encoded.Value);
    FNewEncoded = encoded.Value;
    S.Step(ReplaceStep, QStringLiteral("パスワードを保存しています..."),
           [&] { return castra::client::ReplaceUser(link, record, "パスワード変更"); });
  });
}

TFlowOutcome TPasswordFlow::ReadStored(TRequestRunner& Runner, bool& Stored) {
  Stored = false;
  // It follows a Cancel the user already pressed: no Cancel of its own,
  // bounded instead, so a server that does not answer ends it in time.
  return TSteps(Runner, true, false).Run([&](TSteps& S) {
    castra::client::TRequestResult<castra::client::TUserRecord> user;
    if (!S.Step(ReadStoredStep, QStringLiteral("パスワードが保存されたか確かめています..."), [&] {
          kovel::TKOVELBoundedScope bounded(ReadBackBound);
          user = castra::client::GetUser(FLogin.Link(), FLogin.UID);
          return user;
        })) {
      return;
    }
    Stored = FChecked && user.Value.HasLogin() && user.Value.EncryptedPassword() == FNewEncoded;
  });
}

}  // namespace farrow
