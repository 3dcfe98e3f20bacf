// The request functions of the user manager: the user record locks, the
// next automatic user ID, the login-name check and the post-code search.
// Each call opens its own connection (the client form of the exchange,
// enciphered) and closes it again.
#pragma once

#include <string>
#include <vector>

#include "kovel/NVUtils.h"  // ENVUtilsError

namespace castra::client {

// USER LockUser (UID, LockInfo = LockOwner, LastUpdate). True only when
// the reply's Result is "Success"; a failed exchange gives false.
bool NVLockUser(const std::string& Host, int Port, const std::string& LockOwner,
                const std::string& UID, const std::string& LastUpdate);
// USER UnlockUser with force="yes" or force="no" (UID, LockInfo,
// LastUpdate; an empty LastUpdate skips the server's time-stamp check).
bool NVUnlockUser(const std::string& Host, int Port, const std::string& LockOwner,
                  const std::string& UID, const std::string& LastUpdate, bool Force);

// COUNTER GetCounterValue of the user counter (Key1 "NVUtils", Key2
// "NVNewUserID", no_increment="no"): UserID receives the reply's Counter,
// only on success. Every call consumes a number.
bool NVGetNewUserID(const std::string& Host, int Port, std::string& UserID);

// True when a user with exactly LoginName exists (USER SearchUser,
// uid_only and exact_name_match). Raises kovel::ENVUtilsError "LoginName
// is null" for an empty name and "SearchUser failed" when the search fails.
bool NVIsRegisteredLoginName(const std::string& Host, int Port, const std::string& LoginName);

// CONVERT SearchPostCode with at most 100 addresses (empty criteria are
// ignored by the server). On success the three lists are replaced by the
// records' PostCode7, LongAddressName and LongAddressKana, and CutOff
// tells whether the server left more out (BreakList "True"); on failure
// everything stays as it was.
bool NVSearchPostCode(const std::string& Host, int Port, const std::string& PostCode5,
                      const std::string& PostCode7, const std::string& Address,
                      const std::string& AddressKana, bool& CutOff, std::vector<std::string>& Codes,
                      std::vector<std::string>& Addresses, std::vector<std::string>& AddressKanas);

}  // namespace castra::client
