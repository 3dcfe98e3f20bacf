#include "Clients/Cadwin/UserFlows.h"

#include <functional>
#include <utility>

#include "Clients/Cadwin/UserRecord.h"
#include "Clients/common/BasicRequests.h"
#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/CounterRequests.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/common/ui/FlowRun.h"
#include "Clients/common/ui/RequestRunner.h"
#include "kovel/KOVELCancel.h"

namespace cadwin {

using castra::client::TRequestOutcome;
using castra::client::TRequestResult;
using castra::ui::TFlowSteps;
using castra::ui::TRequestRunner;

namespace {

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

std::string Suffix(const std::string& Place, const std::string& Code) {
  return castra::client::NVErrorCodeSuffix(Module, Place, Code);
}

QStringList ToQt(const std::vector<std::string>& Names, bool KeepEmpty) {
  QStringList out;
  for (const std::string& n : Names) {
    if (KeepEmpty || !n.empty()) out << Q(n);
  }
  return out;
}

// How each master list is asked, logged and named in its box.
struct TMasterWay {
  castra::client::TUserMaster Request;
  const char* LogLine;
  const char* Place;
  bool KeepEmpty;
  const char* Command;
  const char* Step;
};
const TMasterWay& WayOf(TMasterList Which) {
  static const TMasterWay ways[] = {
      {castra::client::TUserMaster::Departments, "ListAllDepartment:*ERROR* ListAllDepartment failed.",
       "ListAllDepartment", false, "DepartmentList", "部署一覧を読み込んでいます..."},
      {castra::client::TUserMaster::Sections, "ListAllSection:*ERROR* ListAllSection failed.", "ListAllSection",
       false, "SectionList", "セクション一覧を読み込んでいます..."},
      {castra::client::TUserMaster::WebProxyAppServers,
       "ListAllWebProxyAppServer:*ERROR* WebProxyAppServerList failed.", "ListAllWebProxyAppServer", false,
       "WebProxyAppServerList", "Webコマンド用サーバー一覧を読み込んでいます..."},
      {castra::client::TUserMaster::Groups, "ListAllGroup:*ERROR* ListAllGroup failed.", "ListAllGroup", true,
       "ListAllGroup", "グループ一覧を読み込んでいます..."},
  };
  return ways[static_cast<int>(Which)];
}

TNotice MasterNotice(const char* LogLine, const char* Place, const std::string& Error) {
  return {LogLine + Error, QStringLiteral("マスタ取得中にエラーが発生しました。") + Q(Suffix(Place, "001"))};
}

// The steps of one of the flows inside its wait: the kit's, with the
// flow's place in the log lines and suffixes of its failures.
class TSteps : public TFlowSteps {
 public:
  TSteps(TRequestRunner& Runner, TFlowOutcome& Out, const std::string& Place)
      : TFlowSteps(Runner, Out, Place), FPlace(Place) {}

  // A read or a write: a failure logs "<PLACE>:*ERROR* " + ErrorLine and
  // its error (when ErrorLine is given) and ends the flow with the suffix
  // of Code.
  bool Check(const TRequestOutcome& R, const char* Code, const char* ErrorLine = nullptr) {
    return Read(R, Suffix(FPlace, Code), LogLine(ErrorLine));
  }
  bool CheckWrite(const TRequestOutcome& R, const char* Code, const char* ErrorLine = nullptr) {
    return Write(R, Suffix(FPlace, Code), LogLine(ErrorLine));
  }
  // A refusal of a step of a removal: Check's failure, unless StillThere
  // finds the user gone (the flow is then Done and Gone).
  bool CheckRefusedRemoval(const TRequestOutcome& R, const std::function<TRequestResult<bool>()>& StillThere,
                           const char* Code) {
    return Remove(R, StillThere, Suffix(FPlace, Code));
  }
  // The release of the user's lock, after whatever came before. It runs
  // past the user's Cancel, within Bound. A failure before it stands; a
  // release that got no answer leaves LockLeftText, and stops a flow the
  // user cancelled while it ran. Refused in a flow that went well, or not
  // sent at all, it fails the flow with the suffix of Code.
  void Release(const castra::client::TServerLink& Link, const std::string& Operator, const std::string& UID,
               const char* Code, std::chrono::milliseconds Bound) {
    Begin("UnlockUser", QStringLiteral("ロックを解除しています..."));
    TRequestOutcome r;
    {
      kovel::TKOVELBoundedScope bounded(Bound);
      r = castra::client::UnlockUser(Link, Operator, UID, "", false);
    }
    if (r.Ok) return;
    // A refusal means the lock is not the operator's (any more): gone
    // with a deleted record, or another's.
    const bool left = !r.Answered;
    if (!Going()) {
      // The end that came before stands.
      if (left) Leave(LockLeftText);
      return;
    }
    if (kovel::CurrentKOVELCancelled()) {
      Cancel();
      if (left) Leave(LockLeftText);
      return;
    }
    if (r.MayHaveRun()) {
      // Sent, and no answer in time: it may have gone, or stayed.
      TRequestOutcome unanswered = r;
      if (r.Cancelled()) unanswered.Error = "no reply within " + std::to_string(Bound.count()) + " ms";
      Unanswered(unanswered, Suffix(FPlace, Code));
      Leave(LockLeftText);
      return;
    }
    Fail(Suffix(FPlace, Code));
  }

 private:
  std::string LogLine(const char* ErrorLine) const {
    return ErrorLine != nullptr ? FPlace + ":*ERROR* " + ErrorLine : std::string();
  }

  std::string FPlace;
};

// Runs Work(steps) in one wait of Runner, as the kit runs a flow.
template <class TWork>
void RunUserFlow(TRequestRunner& Runner, TFlowOutcome& Out, const std::string& Place, TWork Work,
             bool Cancellable = true) {
  castra::ui::RunFlowAs<TSteps>(Runner, Out, Place, std::move(Work), Cancellable);
}

// The four master lists into Masters; a list that fails leaves a notice.
// False when the operator cancelled.
bool ReadMasterLists(const castra::client::TServerLink& Link, TSteps& Steps, TUserMasters& Masters) {
  QStringList* targets[] = {&Masters.Departments, &Masters.Sections, &Masters.WebProxyAppServers, &Masters.Groups};
  for (int i = 0; i < 4; ++i) {
    const TMasterWay& way = WayOf(static_cast<TMasterList>(i));
    Steps.Begin(way.Command, QString::fromUtf8(way.Step));
    const auto r = castra::client::ListMaster(Link, way.Request);
    if (r.Cancelled()) {
      Steps.Cancel();
      return false;
    }
    targets[i]->clear();
    if (r.Ok) *targets[i] = ToQt(r.Value.Names, way.KeepEmpty);
    else Masters.Notices.push_back(MasterNotice(way.LogLine, way.Place, r.Error));
  }
  return true;
}

// Whether the server still holds the user UID.
TRequestResult<bool> UserThere(const castra::client::TServerLink& Link, const std::string& UID) {
  const auto found = castra::client::SearchUsers(Link, {{"UID", UID}});
  return castra::ui::StillThere(found, found.Value.Rows,
                                [&](const castra::client::TUserRow& Row) { return Row.UID == UID; });
}

// LockUser (code 001 of the flow); a lock that went out and got no reply
// (stopped, or not answered) may have been taken, and is released
// (ReleaseCode on failure). For a removal (Removal), a lock refused for a
// user the server no longer holds (another operator removed it) leaves the
// flow Done and Gone, and false: nothing is left to remove.
bool LockStep(const TUserFlows& F, TSteps& S, const std::string& UID, const std::string& LastUpdate,
              const char* ReleaseCode, bool Removal = false) {
  S.Begin("LockUser", QStringLiteral("ユーザーをロックしています..."));
  const TRequestOutcome locked = castra::client::LockUser(F.Link(), F.Operator(), UID, LastUpdate);
  if (Removal && locked.Answered && !locked.Ok) {
    S.CheckRefusedRemoval(locked, [&] { return UserThere(F.Link(), UID); }, "001");
    return false;
  }
  if (S.Check(locked, "001")) return true;
  if (locked.MayHaveRun()) S.Release(F.Link(), F.Operator(), UID, ReleaseCode, F.ReleaseBound);
  return false;
}

// DeleteUser (code 002); refused or stopped, the lock goes (003 when that
// fails). A deleted user's lock went with the record.
void RemoveStep(const TUserFlows& F, TSteps& S, const std::string& UID, const std::string& LastUpdate) {
  S.Begin("DeleteUser", QStringLiteral("ユーザーを削除しています..."));
  if (S.CheckWrite(castra::client::DeleteUser(F.Link(), UID, LastUpdate, F.Operator()), "002", "DeleteUser failed."))
    return;
  S.Release(F.Link(), F.Operator(), UID, "003", F.ReleaseBound);
}

}  // namespace

bool IsConflict(const TFlowOutcome& Outcome) {
  const std::string& why = Outcome.ServerError;
  return Outcome.Failed() && Outcome.Step == "ReplaceUser" &&
         (why.rfind("timestamp mismatch error", 0) == 0 || why.rfind("lockinfo mismatch error", 0) == 0);
}

void TUserFlows::SetServer(castra::client::TServerLink Link, std::string Operator) {
  FLink = std::move(Link);
  FOperator = std::move(Operator);
}

TFlowResult<castra::client::TUserRows> TUserFlows::SearchUsers(TRequestRunner& Runner, const std::string& SessionToken,
                                                               const std::vector<kovel::TNameValue>& Criteria) {
  TFlowResult<castra::client::TUserRows> out;
  RunUserFlow(Runner, out, "", [&](TSteps& S) {
    // The session check keeps the session alive; its answer is not looked at.
    S.Begin("CertifyUpdateSession", QStringLiteral("セッションを確認しています..."));
    if (castra::client::CertifySession(FLink, SessionToken).Cancelled()) return S.Cancel();
    S.Begin("SearchUser", QStringLiteral("ユーザーを検索しています..."));
    auto r = castra::client::SearchUsers(FLink, Criteria);
    if (!S.Read(r, Suffix("UpdateUserList", "001"), "UpdateUserList:*ERROR* SearchUser failed.")) return;
    out.Value = std::move(r.Value);
  });
  return out;
}

TFlowResult<QStringList> TUserFlows::ReadMaster(TRequestRunner& Runner, TMasterList Which) {
  TFlowResult<QStringList> out;
  const TMasterWay& way = WayOf(Which);
  RunUserFlow(Runner, out, "", [&](TSteps& S) {
    S.Begin(way.Command, QString::fromUtf8(way.Step));
    const auto r = castra::client::ListMaster(FLink, way.Request);
    if (!S.Read(r, MasterNotice(way.LogLine, way.Place, "").Box.toStdString(), way.LogLine)) return;
    out.Value = ToQt(r.Value.Names, way.KeepEmpty);
  });
  return out;
}

TFlowResult<TUserMasters> TUserFlows::ReadMasters(TRequestRunner& Runner) {
  TFlowResult<TUserMasters> out;
  RunUserFlow(Runner, out, "", [&](TSteps& S) { ReadMasterLists(FLink, S, out.Value); });
  return out;
}

TFlowResult<bool> TUserFlows::LoginNameTaken(TRequestRunner& Runner, const std::string& LoginName) {
  TFlowResult<bool> out;
  RunUserFlow(Runner, out, "", [&](TSteps& S) {
    S.Begin("SearchUser", QStringLiteral("ログイン名を確認しています..."));
    const auto r = castra::client::LoginNameExists(FLink, LoginName);
    // Asked for its answer alone: one that never came is said as such
    // (NoReply), never as a wrong entry.
    if (!S.SendForReply(r, "SearchUser failed")) return;
    out.Value = r.Value;
  });
  return out;
}

TFlowResult<castra::client::TPostCodeList> TUserFlows::SearchPostCode(TRequestRunner& Runner,
                                                                      const std::string& PostCode5,
                                                                      const std::string& PostCode7,
                                                                      const std::string& Address) {
  TFlowResult<castra::client::TPostCodeList> out;
  RunUserFlow(Runner, out, "", [&](TSteps& S) {
    S.Begin("SearchPostCode", QStringLiteral("住所を検索しています..."));
    auto r = castra::client::SearchPostCode(FLink, PostCode5, PostCode7, Address, "");
    if (!S.Read(r, r.Error)) return;
    out.Value = std::move(r.Value);
  });
  return out;
}

TFlowResult<std::string> TUserFlows::AddUser(TRequestRunner& Runner, const TNewUser& User) {
  TFlowResult<std::string> out;
  RunUserFlow(Runner, out, "ADDUSER", [&](TSteps& S) {
    pugi::xml_node user = User.Record.User();
    if (User.AutoUserID) {
      S.Begin("GetCounterValue", QStringLiteral("ユーザーIDを取得しています..."));
      const auto id = castra::client::NewUserID(FLink);
      if (!S.Check(id, "001")) return;
      SetChildText(user.child("Account"), "UserID", Q(id.Value));
    }
    if (User.SetPassword && !User.Password.empty()) {
      S.Begin("EncodeString", QStringLiteral("パスワードを暗号化しています..."));
      const auto encoded = castra::client::EncodeString(FLink, User.Password);
      if (!S.Check(encoded, "002")) return;
      SetChildText(user.child("Login"), "EncryptedPassword", Q(encoded.Value));
    }
    S.Begin("CreateUser", QStringLiteral("ユーザーを登録しています..."));
    const auto created = castra::client::CreateUser(FLink, "初版作成", User.Record.Document());
    if (!S.CheckWrite(created, "003", "CreateUser failed.")) return;
    out.Value = created.Value;
    S.Begin("UpdateUserGroup", QStringLiteral("グループを登録しています..."));
    S.CheckWrite(castra::client::UpdateUserGroup(FLink, created.Value, User.Groups), "004",
                 "UpdateUserGroup failed.");
  });
  return out;
}

TFlowResult<TOpenedUser> TUserFlows::OpenUser(TRequestRunner& Runner, const std::string& UID,
                                              const std::string& LastUpdate) {
  TFlowResult<TOpenedUser> out;
  RunUserFlow(Runner, out, "MODUSER", [&](TSteps& S) {
    if (!LockStep(*this, S, UID, LastUpdate, "006")) return;
    [&] {
      S.Begin("GetUser", QStringLiteral("ユーザー情報を読み込んでいます..."));
      auto read = castra::client::GetUser(FLink, UID);
      if (!S.Check(read, "002", "GetUser failed.")) return;
      out.Value.Record = std::move(read.Value);
      if (!ReadMasterLists(FLink, S, out.Value.Masters)) return;
      // The groups are stored back as the user's whole set: a list that is
      // cut, or cannot be read, would take the user out of the rest.
      S.Begin("ListGroupFromUser", QStringLiteral("所属グループを読み込んでいます..."));
      const pugi::xml_node account = out.Value.Record.User().child("Account");
      const auto groups =
          castra::client::ListUserGroups(FLink, account.child("UID").text().get(), UserGroupListLimit);
      if (groups.Cancelled()) return S.Cancel();
      if (!groups.Ok) {
        out.Value.Masters.Notices.push_back(MasterNotice(WayOf(TMasterList::Groups).LogLine, "ListAllGroup", groups.Error));
      }
      if (!groups.Ok || groups.Value.CutOff) {
        return S.Fail(QStringLiteral("ユーザーの所属グループを全て読み込めないため、変更できません。").toStdString() +
                      Suffix("MODUSER", "007"));
      }
      out.Value.Groups = ToQt(groups.Value.Names, true);
    }();
    if (S.Going()) return;
    // Whatever ended the opening, a Cancel too, the lock goes with it.
    S.Release(FLink, FOperator, UID, "006", ReleaseBound);
  });
  if (!out.Done()) {
    out.Value.Record = {};
    out.Value.Groups.clear();
  }
  return out;
}

TFlowOutcome TUserFlows::SaveUser(TRequestRunner& Runner, const TUserChange& Change) {
  TFlowOutcome out;
  RunUserFlow(Runner, out, "MODUSER", [&](TSteps& S) {
    [&] {
      if (Change.SetPassword) {
        std::string encoded;
        if (!Change.Password.empty()) {
          S.Begin("EncodeString", QStringLiteral("パスワードを暗号化しています..."));
          const auto r = castra::client::EncodeString(FLink, Change.Password);
          if (!S.Check(r, "003")) return;
          encoded = r.Value;
        }
        SetChildText(Change.Record.User().child("Login"), "EncryptedPassword", Q(encoded));
      }
      S.Begin("ReplaceUser", QStringLiteral("ユーザー情報を保存しています..."));
      const TRequestOutcome replaced = castra::client::ReplaceUser(FLink, Change.UID, Change.LastUpdate, Change.LogText,
                                                                   FOperator, Change.Record.Document());
      if (!S.CheckWrite(replaced, "004", "ReplaceUser failed.")) return;
      S.Begin("UpdateUserGroup", QStringLiteral("グループを保存しています..."));
      S.CheckWrite(castra::client::UpdateUserGroup(FLink, Change.UID, Change.Groups), "005",
                   "UpdateUserGroup failed.");
    }();
    // Whatever ended the save, a Cancel too, the lock goes with it.
    S.Release(FLink, FOperator, Change.UID, "006", ReleaseBound);
  });
  return out;
}

TFlowOutcome TUserFlows::ReleaseUser(TRequestRunner& Runner, const std::string& UID, const std::string& Place,
                                     const std::string& Code) {
  TFlowOutcome out;
  RunUserFlow(
      Runner, out, Place, [&](TSteps& S) { S.Release(FLink, FOperator, UID, Code.c_str(), ReleaseBound); }, false);
  return out;
}

TFlowOutcome TUserFlows::LockForRemoval(TRequestRunner& Runner, const std::string& UID, const std::string& LastUpdate) {
  TFlowOutcome out;
  RunUserFlow(Runner, out, "REMUSER", [&](TSteps& S) {
    LockStep(*this, S, UID, LastUpdate, "003", true);
  });
  return out;
}

TFlowOutcome TUserFlows::RemoveUser(TRequestRunner& Runner, const std::string& UID, const std::string& LastUpdate) {
  TFlowOutcome out;
  RunUserFlow(Runner, out, "REMUSER", [&](TSteps& S) { RemoveStep(*this, S, UID, LastUpdate); });
  return out;
}

TFlowOutcome TUserFlows::LockAndRemove(TRequestRunner& Runner, const std::string& UID, const std::string& LastUpdate) {
  TFlowOutcome out;
  RunUserFlow(Runner, out, "REMUSER", [&](TSteps& S) {
    if (LockStep(*this, S, UID, LastUpdate, "003", true)) RemoveStep(*this, S, UID, LastUpdate);
  });
  return out;
}

TFlowOutcome TUserFlows::ForceUnlock(TRequestRunner& Runner, const std::string& UID) {
  TFlowOutcome out;
  RunUserFlow(Runner, out, "UNLOCKUSER", [&](TSteps& S) {
    S.Begin("UnlockUser", QStringLiteral("ロックを強制解除しています..."));
    S.CheckWrite(castra::client::UnlockUser(FLink, FOperator, UID, "", true), "001");
  });
  return out;
}

}  // namespace cadwin
