// The one-call wrappers over the request files.
#include "Clients/common/RequestWrappers.h"

#include "Clients/common/BasicRequests.h"
#include "Clients/common/SessionRequests.h"
#include "Clients/common/UserRequests.h"

namespace castra::client {

bool NVRemoteEncodeString(const std::string& Host, int Port, const std::string& PlainText,
                          std::string& EncodedText) {
  // The braces make a temporary link that lives until the call has returned.
  auto r = EncodeString({Host, Port}, PlainText);
  // On failure EncodedText keeps what the caller had in it.
  if (r.Ok) EncodedText = r.Value;
  return r.Ok;
}

bool NVLoginUser(const std::string& Host, int Port, const std::string& LoginName,
                 const std::string& Password, const std::string& ApplicationName,
                 std::string& UID, std::string& OutLoginName, std::string& SessionToken,
                 std::string& LoginTimeStamp, std::string& PrevLoginTimeStamp) {
  auto r = LoginUser({Host, Port}, LoginName, Password, ApplicationName);
  // Returning before the first assignment means the five outputs are set together or not touched
  // at all. The reason for a failure is dropped here; a caller who needs it has to use LoginUser
  // and its outcome.
  if (!r.Ok) return false;
  UID = r.Value.UID;
  // This is the name from the reply, which need not be spelt like the LoginName passed in.
  OutLoginName = r.Value.LoginName;
  SessionToken = r.Value.SessionToken;
  LoginTimeStamp = r.Value.LoginTimeStamp;
  PrevLoginTimeStamp = r.Value.PrevLoginTimeStamp;
  return true;
}

bool NVLogoutUser(const std::string& Host, int Port, const std::string& LoginName,
                  const std::string& SessionToken) {
  return LogoutUser({Host, Port}, LoginName, SessionToken).Ok;
}

bool NVCertifySession(const std::string& Host, int Port, const std::string& SessionToken) {
  // False also covers a request that got no reply, so it does not prove that the server rejected
  // the session.
  return CertifySession({Host, Port}, SessionToken).Ok;
}

}  // namespace castra::client
