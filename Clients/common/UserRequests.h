// The USER requests of the client programs: login and logout, the user
// record locks and the login-name check.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Clients/common/RequestOutcome.h"
#include "kovel/NVUtils.h"  // ENVUtilsError

namespace castra::client {

// A LoginUser reply, read once.
struct TLogin {
  std::string UID;
  std::string LoginName;  // the name that was passed in
  std::string SessionToken;  // NewSessionToken
  std::string LoginTimeStamp, PrevLoginTimeStamp;
};
// USER LoginUser (LoginName, Password in plain text, ApplicationName).
TRequestResult<TLogin> LoginUser(const TServerLink& Link, const std::string& LoginName, const std::string& Password,
                                 const std::string& ApplicationName);
// USER LogoutUser (LoginName, SessionToken).
TRequestOutcome LogoutUser(const TServerLink& Link, const std::string& LoginName, const std::string& SessionToken);

// USER LockUser (UID, LockInfo = LockOwner, LastUpdate).
TRequestOutcome LockUser(const TServerLink& Link, const std::string& LockOwner, const std::string& UID,
                         const std::string& LastUpdate);
// USER UnlockUser with force="yes" or "no" (UID, LockInfo, LastUpdate; an
// empty LastUpdate skips the server's time-stamp check).
TRequestOutcome UnlockUser(const TServerLink& Link, const std::string& LockOwner, const std::string& UID,
                           const std::string& LastUpdate, bool Force);

// USER SearchUser with uid_only and exact_name_match: whether a user with
// exactly LoginName exists.
TRequestResult<bool> LoginNameExists(const TServerLink& Link, const std::string& LoginName);

// A user record as USER GetUser hands it out, read once: what the client
// programs look at, and the record itself for a later ReplaceUser.
struct TUserRecord {
  std::string UID;
  std::string LastUpdate;         // the reply's LastUpdate, ReplaceUser's check
  std::string LoginName;          // User/Login/LoginName
  std::string EncryptedPassword;  // User/Login/EncryptedPassword, as stored
  bool HasLogin = false;          // the record has its User/Login part
  // User/Permission/<Flag>: each flag's text as stored ("Yes", "No", ...).
  std::map<std::string, std::string> Permission;
  // The reply's Document element as XML text, sent back by ReplaceUser.
  std::string Document;

  // True when the flag's text is exactly "Yes".
  bool Allows(const std::string& Flag) const;
  // Sets User/Login/EncryptedPassword (made when missing) in Document and
  // here.
  void SetEncryptedPassword(const std::string& Encoded);
};
// USER GetUser (UID).
TRequestResult<TUserRecord> GetUser(const TServerLink& Link, const std::string& UID);
// USER ReplaceUser (UID, LastUpdate, LogText) with Record's Document.
TRequestOutcome ReplaceUser(const TServerLink& Link, const TUserRecord& Record, const std::string& LogText);
// USER CreateUser with UserDocument, the XML text of a Document element
// holding the new User.
TRequestOutcome CreateUser(const TServerLink& Link, const std::string& UserDocument);
// USER SearchUser with uid_only and no condition: the UID of every user.
TRequestResult<std::vector<std::string>> ListUserUIDs(const TServerLink& Link);

// --- Going: the host and port forms the user manager still calls; they
// forward to the functions above and go when it moves onto the link. ---

// True only when the reply's Result is "Success"; a failed exchange gives false.
bool NVLockUser(const std::string& Host, int Port, const std::string& LockOwner,
                const std::string& UID, const std::string& LastUpdate);
bool NVUnlockUser(const std::string& Host, int Port, const std::string& LockOwner,
                  const std::string& UID, const std::string& LastUpdate, bool Force);
// COUNTER GetCounterValue of the user counter (CounterRequests.h NewUserID):
// UserID receives it, only on success.
bool NVGetNewUserID(const std::string& Host, int Port, std::string& UserID);
// LoginNameExists. Raises kovel::ENVUtilsError "LoginName is null" for an
// empty name and "SearchUser failed" when the search fails.
bool NVIsRegisteredLoginName(const std::string& Host, int Port, const std::string& LoginName);
// ConvertRequests.h SearchPostCode; on success the three lists are
// replaced and CutOff set; on failure everything stays as it was.
bool NVSearchPostCode(const std::string& Host, int Port, const std::string& PostCode5,
                      const std::string& PostCode7, const std::string& Address,
                      const std::string& AddressKana, bool& CutOff, std::vector<std::string>& Codes,
                      std::vector<std::string>& Addresses, std::vector<std::string>& AddressKanas);

}  // namespace castra::client
