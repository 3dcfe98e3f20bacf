// USER: login and logout. Both work through requests to this server, run
// in-process on the calling thread: USER SearchUser and GetUser for the
// user's document, SESSION ListAllSessions, CreateSession, GetSession and
// DeleteSession for the login session. Each request carries the outer
// request's MessageBackup. The login's and the logout's time go into the
// document and the index row by their own write (IBFileLoginStamp), which
// leaves the user's LastUpdate as it is: a login is no change of the
// user's settings, so it never moves the stamp that a user manager's
// change, a lock or DuplicateUser compares. That write refuses a document
// changed or locked since the login read it, as a ReplaceUser would, and
// a failure of it is the step's "ReplaceUser failed".
//
// Credentials stay out of the event log: neither the password nor a
// session token is written there. A user whose document holds no password
// logs in with any password, as the user manager intends for such users;
// such logins are logged as warnings, at most one a second (a room of
// terminals sharing such an account logs in at once), each line saying
// how many were left out before it.

#include <cctype>
#include <cstdint>
#include <limits>

#include "Castra/core/JobAbort.h"
#include "Castra/data/ColumnWidth.h"
#include "Castra/session/SessionRequests.h"
#include "Castra/session/SessionToken.h"
#include "Castra/user/UserDocument.h"
#include "Castra/user/UserSvcMod.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "kovel/StringLists.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"

namespace castra {

namespace {

// A permission flag counts as set when its first letter is "Y" or "y".
bool FlagSet(const pugi::xml_node& Flag) {
  const char* t = Flag.text().get();
  return Flag && std::toupper(static_cast<unsigned char>(t[0])) == 'Y';
}

std::string ChildText(const pugi::xml_node& User, const char* Group, const char* Name) {
  return User.child(Group).child(Name).text().get();
}

// The user's document as GetUser answered it.
struct TUserReply {
  pugi::xml_document Reply;
  pugi::xml_node Document;  // Message/Document
  pugi::xml_node User;      // Document/User
  std::string LastUpdate;
};

}  // namespace

namespace {

// The UID of the one user whose login name is LoginName, by the search
// login uses. Raises the step's three failures.
//
// "uid_unly" is the option as login has always sent it, misspelt: SearchUser
// takes no notice of it and answers in its full layout, which is what is
// read below. Do not correct it to "uid_only", which asks for bare UID rows.
std::string FindLoginUser(TModuleHost* Host, const std::string& LoginName, const std::string& Backup) {
  kovel::TSubReply found = CallHost(Host, kovel::TSubRequest("USER", "SearchUser")
                                        .Elem("LoginName", LoginName)
                                        .Elem("MessageBackup", Backup)
                                        .Attr("maxlist", "1")
                                        .Attr("uid_unly", "yes")
                                        .Attr("exact_name_match", "yes"));
  if (!found.Ok) throw EJobAbort("search user failed, " + found.ErrorText);
  if (found.Node("BreakList") == "True") {
    throw EJobAbort("search result overflow");
  }
  pugi::xml_node records = found.Path("List/Records");
  pugi::xml_node only;
  int n = 0;
  for (pugi::xml_node c = records.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    ++n;
    only = c;
  }
  if (n != 1) throw EJobAbort("user not found");
  return only.child("UID").text().get();
}

// GetUser for UID; raises "get user failed".
void GetLoginDocument(TModuleHost* Host, const std::string& UID, const std::string& Backup,
                      TUserReply& Out) {
  kovel::TSubReply got = CallHost(Host, kovel::TSubRequest("USER", "GetUser").Elem("UID", UID).Elem("MessageBackup", Backup));
  if (!got.Ok) throw EJobAbort("get user failed");
  Out.LastUpdate = got.Node("LastUpdate");
  Out.Reply = std::move(got.Doc);
  Out.Document = kovel::FindPath(Out.Reply, "Document");
  Out.User = Out.Document.child("User");
  if (!Out.User) throw EJobAbort("get user failed");
}

// A login name as a Shift_JIS peer sends it (platform::FoldCp932LookAlikes):
// "¥abc" from a UTF-8 peer finds the user a Japanese Windows keyboard
// named "\abc", as it always did.
std::string LoginNameOf(const TRequestView& Request) {
  return platform::FoldCp932LookAlikes(Request.Raw("LoginName"));
}

}  // namespace

void TUserServiceMod::LoginUser(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string loginName = LoginNameOf(Request);
  const std::string backup = Request.Raw("MessageBackup");
  const std::string terminal = Request.Path("Header/Sender/HostName");
  std::string code = ErrorCode::General;
  std::string uid, partition, prevLogin, loginStamp, token;
  // A name no user can have is refused before the search, and logged as
  // a refusal without the name.
  CheckColumnWidth("LoginName", loginName, {kUserTextWidth});
  try {
    if (loginName.empty()) throw EJobAbort("parameter error");

    code = "ERR02003";
    uid = FindLoginUser(Host(), loginName, backup);
    // From the read of the document to the new session, the logins of this
    // user take turns. A login whose write meets another transaction's
    // change of the record lets its turn go and starts again from the read
    // (what it logs on the way is said once, not at every try).
    bool toldNoPassword = false;
    InLoginTurns(uid, "LoginUser", [&](TUserGuard& Guard) {
      code = "ERR02003";
      TUserReply doc;
      GetLoginDocument(Host(), uid, backup, doc);
      partition = ChildText(doc.User, "Account", "Partition");

      code = "ERR02004";
      const std::string stored = ChildText(doc.User, "Login", "EncryptedPassword");
      if (!stored.empty()) {
        // The encoder takes the bytes every peer encodes: the Shift_JIS form,
        // a look-alike as Windows writes it ("¥" as 0x5C, the yen key's
        // byte), and "?" for a character CP932 lacks, as ever, so that
        // every password set before matches.
        std::string encoded;
        const std::string typed =
            platform::Utf8ToCp932(Request.Raw("Password"), platform::TLookAlikes::AsWindows);
        if (!kovel::NVEncodeString(typed, encoded)) {
          throw EJobAbort("encrypt error, UID = " + uid);
        }
        if (encoded != stored) throw EJobAbort("incorrect password, user = " + loginName);
      } else if (!toldNoPassword) {
        toldNoPassword = true;
        NoteOpenLogin(loginName);
      }

      code = "ERR02005";
      pugi::xml_node permission = doc.User.child("Permission");
      if (!FlagSet(permission.child("AllowLogin"))) {
        throw EJobAbort("AllowLogin check failed, user = " + loginName);
      }
      const std::string required = Request.Raw("RequiredPermissionList");
      if (!required.empty()) {
        for (const std::string& name : kovel::XmtSplitCommaText(required)) {
          pugi::xml_node flag = name.empty() ? pugi::xml_node() : permission.child(name.c_str());
          if (!FlagSet(flag)) throw EJobAbort(name + " failed, user = " + loginName);
        }
      }

      const TUserStamp today = UserDateOnly(UserStampNow());
      code = "ERR02006";
      const std::string from = ChildText(doc.User, "Login", "EffectiveFrom");
      if (!from.empty() && CompareUserStamps(UserDateOnly(UserStampFromText(from)), today) > 0) {
        throw EJobAbort("EffectiveFrom check failed, user = " + loginName);
      }
      code = "ERR02007";
      const std::string until = ChildText(doc.User, "Login", "ExpirationDate");
      if (!until.empty() && CompareUserStamps(UserDateOnly(UserStampFromText(until)), today) < 0) {
        throw EJobAbort("ExpirationDate check failed, user = " + loginName);
      }

      code = "ERR02008";
      const std::string maxText = ChildText(doc.User, "Login", "MaxConcurrentSession");
      if (!maxText.empty()) {
        const std::int32_t limit = kovel::ReadInt32Or<EJobAbort>(maxText, kovel::TIntGrammar::Trimmed);
        kovel::TSubReply listed = CallHost(
            Host(), kovel::TSubRequest("SESSION", "ListAllSessions").Elem("MessageBackup", backup).Flag("short_list", true));
        if (!listed.Ok) throw EJobAbort("ListAllSessions failed");
        std::int64_t held = 0;
        for (pugi::xml_node c = listed.Path("List/Records").first_child(); c; c = c.next_sibling()) {
          if (c.type() == pugi::node_element && uid == c.child("UserUID").text().get()) ++held;
        }
        // The count leaves out the session this login opens.
        if (held > limit) throw EJobAbort("number of maximum concurrent session is exceeded");
      }

      code = "ERR02009";
      prevLogin = ChildText(doc.User, "Login", "LastLoginTimeStamp");
      loginStamp = UserStampText(UserStampNow());
      WriteLoginTime(Guard, uid, doc.LastUpdate, "LastLoginTimeStamp", loginStamp, "LoginUser");

      code = "ERR02010";
      kovel::TSubRequest create("SESSION", "CreateSession");
      create.Elem("MessageBackup", backup);
      TXmlElement s = TXmlElement(create.Block("Document")).Add("Session");
      s.Add("LoginName", loginName);
      s.Add("UserUID", uid);
      s.Add("UserID", ChildText(doc.User, "Account", "UserID"));
      s.Add("ReferenceID", ChildText(doc.User, "Account", "ReferenceID"));
      s.Add("TerminalName", terminal);
      s.Add("WebProxyAppServer", ChildText(doc.User, "Account", "WebProxyAppServer"));
      s.Add("ApplicationName", Request.Raw("ApplicationName"));
      s.Add("Indefinite", "No");
      kovel::TSubReply created = CallHost(Host(), create);
      if (!created.Ok) throw EJobAbort("CreateSession failed");
      token = created.Node("SessionToken");
    });
    // The token is a credential and stays out of the log.
    Log("LoginUser: login success, user = " + loginName + " terminal = " + terminal);
  } catch (const std::exception& e) {
    // Logged here, with the user and the terminal.
    Log(std::string("LoginUser:*EXCEPTION* ") + e.what() + ", user = " + loginName +
        " terminal = " + terminal);
    throw EJobAbort::Answered(e.what(), code);
  }
  Reply.Success();
  Reply.Node("UID", uid);
  Reply.Node("LoginTimeStamp", loginStamp);
  Reply.Node("PrevLoginTimeStamp", prevLogin);
  Reply.Node("NewSessionToken", token);
  Reply.Node("LoginName", loginName);
  Reply.Node("Partition", partition);
}

void TUserServiceMod::LogoutUser(const TRequestView& Request, TReplyWriter& Reply) {
  std::string loginName = LoginNameOf(Request);
  const std::string token = Request.Raw("SessionToken");
  const std::string backup = Request.Raw("MessageBackup");
  const bool silent = Request.Option("silent");
  std::string uid;
  CheckColumnWidth("LoginName", loginName, {kUserTextWidth});
  try {
    if (loginName.empty() && !token.empty()) loginName = GetLoginNameBySessionToken(token);
    if (loginName.empty()) throw EJobAbort("parameter error");
    uid = FindLoginUser(Host(), loginName, backup);
    // The document's read and write take their turn with the logins. A
    // silent logout logs none of its failures.
    const char* logger = silent ? nullptr : "LogoutUser";
    InLoginTurns(uid, logger, [&](TUserGuard& Guard) {
      TUserReply doc;
      GetLoginDocument(Host(), uid, backup, doc);
      WriteLoginTime(Guard, uid, doc.LastUpdate, "LastLogoutTimeStamp", UserStampText(UserStampNow()), logger);
    });
    if (!token.empty()) {
      kovel::TSubReply gone = CallHost(
          Host(), kovel::TSubRequest("SESSION", "DeleteSession").Elem("SessionToken", token).Elem("MessageBackup", backup));
      // The token is a credential: the warning shows only its head.
      if (!gone.Ok) Log("LogoutUser:*WARNING* session token not found, token = " + TokenForLog(token));
    }
    Log("LogoutUser: logout success, user = " + loginName);
  } catch (const std::exception& e) {
    if (silent) throw EJobAbort::Answered(e.what(), ErrorCode::General);
    throw EJobAbort(e.what(), ErrorCode::General);
  }
  Reply.Success();
  Reply.Node("UID", uid);
}

void TUserServiceMod::NoteOpenLogin(const std::string& LoginName) {
  {
    std::lock_guard<std::mutex> lk(FOpenLoginLock);
    FLastOpenLogin = LoginName;
  }
  const int count = FOpenLogins.Due();
  if (count == 0) return;
  std::string line = "LoginUser:*WARNING* the user has no password; any password is accepted, user = " + LoginName;
  if (count == 2) line += " (1 more such login not logged before this one)";
  if (count > 2) line += " (" + std::to_string(count - 1) + " more such logins not logged before this one)";
  Log(line);
}

void TUserServiceMod::FlushOpenLogins(bool Final) {
  const int count = FOpenLogins.Overdue(Final);
  if (count == 0) return;
  std::string last;
  {
    std::lock_guard<std::mutex> lk(FOpenLoginLock);
    last = FLastOpenLogin;
  }
  Log("LoginUser:*WARNING* " + std::to_string(count) +
      (count == 1 ? " more login" : " more logins") + " without a password not logged, the last of user = " + last);
}

void TUserServiceMod::InLoginTurns(const std::string& UID, const char* Handler,
                                   const std::function<void(TUserGuard&)>& Attempt) {
  try {
    Guarded(UID, Attempt);
  } catch (const EWriteConflict& e) {
    if (Handler != nullptr) Log(std::string(Handler) + ":*WARNING* the user's document was not written: " + e.what());
    throw EJobAbort("ReplaceUser failed");
  }
}

void TUserServiceMod::WriteLoginTime(TUserGuard& Guard, const std::string& UID, const std::string& LastUpdate,
                                     const char* Field, const std::string& Stamp, const char* Handler) {
  try {
    IBFileLoginStamp(Guard, UID, LastUpdate, Field, Stamp);
  } catch (const EWriteConflict&) {
    throw;
  } catch (const std::exception& e) {
    if (Handler != nullptr) Log(std::string(Handler) + ":*WARNING* the user's document was not written: " + e.what());
    throw EJobAbort("ReplaceUser failed");
  }
}

std::string TUserServiceMod::GetLoginNameBySessionToken(const std::string& SessionToken) {
  try {
    kovel::TSubReply got = CallHost(Host(), kovel::TSubRequest("SESSION", "GetSession").Elem("SessionToken", SessionToken));
    if (!got.Ok) return "";
    return got.Path("Document/Session/LoginName").text().get();
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace castra
