#include "Clients/Farrow/FarrowFlows.h"

#include <functional>
#include <string>
#include <utility>

#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/ui/FlowRun.h"
#include "Clients/common/ui/RequestRunner.h"
#include "kovel/KOVELCancel.h"

namespace farrow {

using castra::ui::TFlowSteps;
using castra::ui::TRequestRunner;

const char* const SessionMayBeOpenText =
    "サーバーにログインのセッションが開かれた可能性があります。"
    "そのセッションは使われないまま、有効期限が過ぎると自動的に終了します。";

// ------------------------------------------------------------------ login

namespace {

// The server's text on the bar when the read did not start because the
// program waited for another request (where the read's result would stand).
constexpr const char* BusyText = "busy";

void ReadSteps(TFlowSteps& S, TLogin& Login) {
  const castra::client::TServerLink link = Login.Link();
  Login.Bar.Read = true;
  S.Begin(TLoginFlow::ServerStep, QStringLiteral("サーバー情報を取得しています..."));
  Login.Bar.Server = castra::client::GetServerInfo(link);
  if (!S.Read(Login.Bar.Server, "")) return;
  S.Begin(TLoginFlow::UserStep, QStringLiteral("ユーザー情報を取得しています..."));
  Login.Bar.User = castra::client::GetUser(link, Login.UID);
  S.Read(Login.Bar.User, "");
}

}  // namespace

TFlowOutcome TLoginFlow::Run(TRequestRunner& Runner, TLogin& Login, const std::string& Password) {
  Login.Bar = {};
  Login.SessionToken.clear();
  TFlowOutcome out;
  castra::ui::RunFlow(Runner, out, Place, [&](TFlowSteps& S) {
    S.Begin(LoginStep, QStringLiteral("ログインしています..."));
    const auto in = castra::client::LoginUser(Login.Link(), Login.LoginName, Password, "Farrow");
    if (!S.Write(in, "")) {
      if (in.MayHaveRun()) S.Leave(SessionMayBeOpenText);
      return;
    }
    Login.UID = in.Value.UID;
    Login.SessionToken = in.Value.SessionToken;
    Login.LoginTimeStamp = in.Value.LoginTimeStamp;
    Login.PrevLoginTimeStamp = in.Value.PrevLoginTimeStamp;
    ReadSteps(S, Login);
  });
  return out;
}

TFlowOutcome TLoginFlow::ReadBar(TRequestRunner& Runner, TLogin& Login) {
  Login.Bar = {};
  TFlowOutcome out;
  castra::ui::RunFlow(Runner, out, "", [&](TFlowSteps& S) { ReadSteps(S, Login); });
  if (out.Busy) {
    Login.Bar.Read = true;
    Login.Bar.Server.Error = BusyText;
  }
  return out;
}

// ------------------------------------------------------------- keep-alive

TFlowResult<castra::client::TSessionState> TKeepAliveFlow::Run(TRequestRunner& Runner, const TLogin& Login) {
  TFlowResult<castra::client::TSessionState> out;
  out.Value = castra::client::TSessionState::Failed;
  castra::ui::RunFlow(Runner, out, "", [&](TFlowSteps& S) {
    S.Begin(Step);
    std::string error;
    const castra::client::TSessionState state = castra::client::SessionState(Login.Link(), Login.SessionToken, error);
    out.Error = error;
    // A stop the user chose says nothing of the session.
    if (state == castra::client::TSessionState::Failed && error == castra::client::CancelledText) {
      S.Cancel();
      return;
    }
    out.Value = state;
  });
  return out;
}

// ----------------------------------------------------------------- logout

const char* const SessionMayStayOpenText =
    "ログアウトが済んでいない可能性があります。"
    "サーバーのセッションは使われないまま、有効期限が過ぎると自動的に終了します。";

namespace {

void LogoutSteps(TFlowSteps& S, const TLogin& Login) {
  S.Begin(TLogoutFlow::Step);
  const castra::client::TRequestOutcome out =
      castra::client::LogoutUser(Login.Link(), Login.LoginName, Login.SessionToken);
  // A failure's text is the request's error, on a line of its own after
  // the failure box's sentence.
  S.Write(out, out.Error);
}

// Every end but a done logout may leave the session open, whatever kept
// the logout from being done (a stop, a reply that never came, a server
// that refused it or never took it, a wait that could not start): said
// as what the end left. A Busy logout is run again directly by the caller.
TFlowOutcome Ended(TFlowOutcome Out) {
  if (!Out.Done() && !Out.Busy) Out.Left = SessionMayStayOpenText;
  return Out;
}

}  // namespace

TFlowOutcome TLogoutFlow::Run(TRequestRunner& Runner, const TLogin& Login) {
  TFlowOutcome out;
  castra::ui::RunFlow(Runner, out, Place, [&](TFlowSteps& S) { LogoutSteps(S, Login); });
  return Ended(std::move(out));
}

TFlowOutcome TLogoutFlow::RunHere(TRequestRunner& Runner, const TLogin& Login) {
  TFlowOutcome out;
  castra::ui::RunFlowIn<TFlowSteps>(
      Runner,
      [](const std::function<void()>& Work, std::string&) {
        Work();
        return TRequestRunner::TOutcome::Done;
      },
      out, Place, [&](TFlowSteps& S) { LogoutSteps(S, Login); });
  return Ended(std::move(out));
}

// --------------------------------------------------------------- password

namespace {

constexpr const char* Place = "ChangeMyPassword";

// The failure text of a step: its error-code suffix ("001".."004", as
// the steps are listed in the header).
std::string CodeText(const char* Code) { return castra::client::NVErrorCodeSuffix("Farrow", Place, Code); }

// The log line before a failed request's error.
std::string FailedLine(const char* Request) { return std::string(Place) + ":*ERROR* " + Request + " failed. "; }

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

TFlowResult<bool> TPasswordFlow::Check(TRequestRunner& Runner, const QString& Current) {
  FChecked = false;
  TFlowResult<bool> out;
  castra::ui::RunFlow(Runner, out, Place, [&](TFlowSteps& S) {
    const castra::client::TServerLink link = FLogin.Link();
    S.Begin(ReadStep, QStringLiteral("ユーザー情報を取得しています..."));
    auto user = castra::client::GetUser(link, FLogin.UID);
    // A record without its login part has no password to change.
    if (user.Ok && !user.Value.HasLogin()) {
      user.Ok = false;
      user.Error = "the record holds no User/Login";
    }
    if (!S.Read(user, CodeText("001"), FailedLine("GetUser"))) return;
    FRecord = user.Value;
    S.Begin(CheckStep, QStringLiteral("パスワードを確認しています..."));
    const auto encoded = Encode(link, Current);
    if (!S.Read(encoded, CodeText("002"), FailedLine("EncodeString"))) return;
    // The stored password is compared here, as USER hands it out.
    out.Value = encoded.Value == FRecord.EncryptedPassword();
  });
  FChecked = out.Done() && out.Value;
  return out;
}

TFlowOutcome TPasswordFlow::Store(TRequestRunner& Runner, const QString& NewPassword) {
  TFlowOutcome out;
  if (!FChecked) {
    out.State = TFlowOutcome::TState::Failed;
    out.Step = ReadStep;
    out.Text = CodeText("001");
    out.Error = "the current password was not checked";
    out.LogLines.push_back(std::string(Place) + ":*EXCEPTION* " + out.Text);
    return out;
  }
  castra::ui::RunFlow(Runner, out, Place, [&](TFlowSteps& S) {
    const castra::client::TServerLink link = FLogin.Link();
    S.Begin(EncodeStep, QStringLiteral("パスワードを変換しています..."));
    const auto encoded = Encode(link, NewPassword);
    // The encoding changes nothing on the server: a read.
    if (!S.Read(encoded, CodeText("003"), FailedLine("EncodeString"))) return;
    castra::client::TUserRecord record = FRecord;
    record.SetEncryptedPassword(encoded.Value);
    FNewEncoded = encoded.Value;
    S.Begin(ReplaceStep, QStringLiteral("パスワードを保存しています..."));
    const auto replaced = castra::client::ReplaceUser(link, record, "パスワード変更");
    if (!S.Write(replaced, CodeText("004"), FailedLine("ReplaceUser")) && replaced.MayHaveRun()) {
      S.Leave("今までのパスワードでログインできない場合は、新しいパスワードを使ってください。");
    }
  });
  return out;
}

TFlowResult<bool> TPasswordFlow::ReadStored(TRequestRunner& Runner) {
  TFlowResult<bool> out;
  // It follows a Cancel the user may have pressed already: no Cancel of
  // its own, bounded instead, so a server that does not answer ends it in time.
  castra::ui::RunFlow(
      Runner, out, "",
      [&](TFlowSteps& S) {
        S.Begin(ReadStoredStep, QStringLiteral("パスワードが保存されたか確かめています..."));
        castra::client::TRequestResult<castra::client::TUserRecord> user;
        {
          kovel::TKOVELBoundedScope bounded(ReadBackBound);
          user = castra::client::GetUser(FLogin.Link(), FLogin.UID);
        }
        if (!S.Read(user, "")) return;
        out.Value = FChecked && user.Value.HasLogin() && user.Value.EncryptedPassword() == FNewEncoded;
      },
      false);
  return out;
}

}  // namespace farrow
