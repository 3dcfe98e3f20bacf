// One-call forms of the login, logout, password encoding and session
// certification requests: true or false only, for callers that show their
// own texts (the request files, UserRequests.h, BasicRequests.h and
// SessionRequests.h, give the typed replies and the failure texts). Each
// call opens its own connection ("SMG:"), sends one command and closes it;
// none keeps state between calls and none raises.
#pragma once

#include <string>

namespace castra::client {

// BASIC EncodeString: EncodedText receives the server's EncodeText.
bool NVRemoteEncodeString(const std::string& Host, int Port, const std::string& PlainText,
                          std::string& EncodedText);
// USER LoginUser. On success the var arguments receive the reply's UID,
// NewSessionToken, LoginTimeStamp and PrevLoginTimeStamp, and OutLoginName
// the LoginName passed in; on failure they stay as they were.
bool NVLoginUser(const std::string& Host, int Port, const std::string& LoginName,
                 const std::string& Password, const std::string& ApplicationName,
                 std::string& UID, std::string& OutLoginName, std::string& SessionToken,
                 std::string& LoginTimeStamp, std::string& PrevLoginTimeStamp);
// USER LogoutUser.
bool NVLogoutUser(const std::string& Host, int Port, const std::string& LoginName,
                  const std::string& SessionToken);
// SESSION CertifyUpdateSession (also keeps the session alive).
bool NVCertifySession(const std::string& Host, int Port, const std::string& SessionToken);

}  // namespace castra::client
