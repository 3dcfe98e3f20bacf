// The USER requests of the client programs: login and logout, the user
// record locks and the login-name check.
#pragma once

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
