// The user manager's work with the server, outside its windows: the user
// search, the master lists, and the flows of add, modify, delete and
// force-unlock with their locks. Each call runs all its requests in one
// wait of the runner it is given (one busy box, one Cancel that stops the
// request in flight, a step text per request) and gives back one outcome.
// The windows ask the operator, call these and show the outcome.
//
// The modify flow is two calls around the record editor: OpenUser (lock,
// read, lists) and SaveUser (encode, replace, groups, unlock), or
// ReleaseUser when nothing is stored. The delete flow asks per user after
// its lock: LockForRemoval, then RemoveUser or ReleaseUser (LockAndRemove
// once the operator said "yes to all").
//
// Each gives a castra::client::TFlowOutcome (FlowOutcome.h): a failed
// flow carries the text its box shows after the flow's sentence (as a rule
// the error-code suffix alone, " (Cadwin-MODUSER-004)") and the log lines,
// ending with "<PLACE>:*EXCEPTION* " and that text. A cancelled flow logs
// nothing. A write that went out and got no reply, Cancel or not, may
// have been done (MayHaveRun), and is never called failed.
//
// A lock the flow took is released in the same wait whatever happens,
// after a Cancel too: the release runs past the user's Cancel, within
// ReleaseBound, so a server that does not answer holds it only that long.
// A release that got no answer leaves LockLeftText in the outcome (Left):
// the record may stay locked until it is force-unlocked. Only in a flow
// that had gone well and was not cancelled does a release that never went
// out fail the flow instead, without Left.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Clients/common/ConvertRequests.h"
#include "Clients/common/FlowOutcome.h"
#include "Clients/common/ServerLink.h"
#include "Clients/common/UserRequests.h"

namespace castra::ui {
class TRequestRunner;
}

namespace cadwin {

// The program's name in its log lines and error-code suffixes.
inline constexpr const char* Module = "Cadwin";

// The user groups are read with this limit, above any group count a
// server holds in practice; a reply that is still cut refuses the change.
inline constexpr int UserGroupListLimit = 100000;

using castra::client::TFlowOutcome;
using castra::client::TFlowResult;

// After a release that got no answer: the state it leaves.
inline constexpr const char* LockLeftText =
    "このユーザーのロックが残っている可能性があります（サーバーの応答がなく、解除できませんでした）。"
    "ロックが残っている間、他の管理者はこのユーザーを変更・削除できません。"
    "一覧でこのユーザーを選び、「ｱﾝﾛｯｸ」で強制解除してください。";

// True when Outcome failed at ReplaceUser because the record was changed,
// or its lock taken, by another session since it was opened (the
// server's "timestamp mismatch error" or "lockinfo mismatch error").
bool IsConflict(const TFlowOutcome& Outcome);

// A list that could not be read: its log line and the box that says so.
// The work it was read for goes on with the list empty.
struct TNotice {
  std::string LogLine;
  QString Box;
};

// The lists the record editor offers.
struct TUserMasters {
  QStringList Departments, Sections, WebProxyAppServers, Groups;
  std::vector<TNotice> Notices;
};

// What the record editor asks of the server, each on the runner given.
class TUserSource {
 public:
  virtual ~TUserSource() = default;
  // The three combo lists and every group, in one wait.
  virtual TFlowResult<TUserMasters> ReadMasters(castra::ui::TRequestRunner& Runner) = 0;
  // Whether a user holds exactly LoginName; fails with "SearchUser failed"
  // (NoReply when no answer came: the request never reached the server
  // whole, or its reply never came).
  virtual TFlowResult<bool> LoginNameTaken(castra::ui::TRequestRunner& Runner, const std::string& LoginName) = 0;
  // The post-code search (empty criteria are ignored by the server).
  virtual TFlowResult<castra::client::TPostCodeList> SearchPostCode(castra::ui::TRequestRunner& Runner,
                                                                    const std::string& PostCode5,
                                                                    const std::string& PostCode7,
                                                                    const std::string& Address) = 0;
};

// A user opened for a change, locked by the operator.
struct TOpenedUser {
  castra::client::TUserRecord Record;  // Document/User as read
  TUserMasters Masters;
  QStringList Groups;  // the user's groups, complete
};

// What SaveUser stores.
struct TUserChange {
  std::string UID, LastUpdate;
  std::string LogText;  // the comment, as typed
  castra::client::TUserRecord Record;  // written back by the editor
  bool SetPassword = false;  // the override box: EncryptedPassword := Password encoded ("" when empty)
  std::string Password;
  std::vector<std::string> Groups;
};

// What AddUser stores.
struct TNewUser {
  bool AutoUserID = false;  // the Account's UserID is drawn from the server's counter
  bool SetPassword = false;  // a non-empty Password is encoded into EncryptedPassword
  std::string Password;
  castra::client::TUserRecord Record;  // the editor's new user document
  std::vector<std::string> Groups;
};

// One master list of the search panel.
enum class TMasterList { Departments, Sections, WebProxyAppServers, Groups };

class TUserFlows : public TUserSource {
 public:
  TUserFlows() = default;
  // The server and the operator's UID (the owner of every lock).
  void SetServer(castra::client::TServerLink Link, std::string Operator);
  const castra::client::TServerLink& Link() const { return FLink; }
  const std::string& Operator() const { return FOperator; }

  // How long the release of a lock may take once it must run past a
  // Cancel (or runs without one).
  std::chrono::milliseconds ReleaseBound{std::chrono::seconds(10)};

  // The session check and the search, in one wait.
  TFlowResult<castra::client::TUserRows> SearchUsers(castra::ui::TRequestRunner& Runner,
                                                     const std::string& SessionToken,
                                                     const std::vector<kovel::TNameValue>& Criteria);
  // One master list (the search panel's combo boxes).
  TFlowResult<QStringList> ReadMaster(castra::ui::TRequestRunner& Runner, TMasterList Which);

  TFlowResult<TUserMasters> ReadMasters(castra::ui::TRequestRunner& Runner) override;
  TFlowResult<bool> LoginNameTaken(castra::ui::TRequestRunner& Runner, const std::string& LoginName) override;
  TFlowResult<castra::client::TPostCodeList> SearchPostCode(castra::ui::TRequestRunner& Runner,
                                                            const std::string& PostCode5, const std::string& PostCode7,
                                                            const std::string& Address) override;

  // Add: new user ID (ADDUSER 001), password (002), CreateUser (003),
  // UpdateUserGroup (004). The value is the new user's UID.
  TFlowResult<std::string> AddUser(castra::ui::TRequestRunner& Runner, const TNewUser& User);

  // Modify, first half: LockUser (MODUSER 001), GetUser (002), the lists,
  // the user's groups (007 when they cannot all be read). A failure or a
  // Cancel after the lock releases it (006 in the place of a failure when
  // that fails). An empty LastUpdate locks whatever the record's stamp;
  // the record read then carries it.
  TFlowResult<TOpenedUser> OpenUser(castra::ui::TRequestRunner& Runner, const std::string& UID,
                                    const std::string& LastUpdate);
  // Modify, second half: password (MODUSER 003), ReplaceUser (004),
  // UpdateUserGroup (005), then the release in every case (006).
  // IsConflict tells a save refused for another session's change.
  TFlowOutcome SaveUser(castra::ui::TRequestRunner& Runner, const TUserChange& Change);
  // The release of a lock the flows took, in a wait without Cancel (it must
  // run) bounded by ReleaseBound; Place and Code name its failure
  // ("MODUSER" "006", "REMUSER" "003").
  TFlowOutcome ReleaseUser(castra::ui::TRequestRunner& Runner, const std::string& UID, const std::string& Place,
                           const std::string& Code);

  // Delete: the lock (REMUSER 001) before the question. A user the server
  // no longer holds ends it Done and Gone, with no lock taken.
  TFlowOutcome LockForRemoval(castra::ui::TRequestRunner& Runner, const std::string& UID,
                              const std::string& LastUpdate);
  // DeleteUser (REMUSER 002; the lock is released then, 003 when that fails).
  TFlowOutcome RemoveUser(castra::ui::TRequestRunner& Runner, const std::string& UID, const std::string& LastUpdate);
  // Both in one wait (Done and Gone, nothing removed, for a user gone).
  TFlowOutcome LockAndRemove(castra::ui::TRequestRunner& Runner, const std::string& UID,
                             const std::string& LastUpdate);

  // UnlockUser with force (UNLOCKUSER 001).
  TFlowOutcome ForceUnlock(castra::ui::TRequestRunner& Runner, const std::string& UID);

 private:
  castra::client::TServerLink FLink;
  std::string FOperator;
};

}  // namespace cadwin
