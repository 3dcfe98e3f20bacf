#include "Clients/common/UserRequests.h"

#include <utility>

#include "Clients/common/ConvertRequests.h"
#include "Clients/common/CounterRequests.h"

namespace castra::client {

TRequestResult<TLogin> LoginUser(const TServerLink& Link, const std::string& LoginName, const std::string& Password,
                                 const std::string& ApplicationName) {
  return Ask<TLogin>(Link,
                     kovel::TSubRequest("USER", "LoginUser")
                         .Elems({{"LoginName", LoginName}, {"Password", Password}, {"ApplicationName", ApplicationName}}),
                     [&LoginName](const kovel::TSubReply& R) {
                       return TLogin{R.Node("UID"), LoginName, R.Node("NewSessionToken"), R.Node("LoginTimeStamp"),
                                     R.Node("PrevLoginTimeStamp")};
                     });
}

TRequestOutcome LogoutUser(const TServerLink& Link, const std::string& LoginName, const std::string& SessionToken) {
  return Ask(Link, kovel::TSubRequest("USER", "LogoutUser")
                       .Elems({{"LoginName", LoginName}, {"SessionToken", SessionToken}}));
}

TRequestOutcome LockUser(const TServerLink& Link, const std::string& LockOwner, const std::string& UID,
                         const std::string& LastUpdate) {
  return Ask(Link, kovel::TSubRequest("USER", "LockUser")
                       .Elems({{"UID", UID}, {"LockInfo", LockOwner}, {"LastUpdate", LastUpdate}}));
}

TRequestOutcome UnlockUser(const TServerLink& Link, const std::string& LockOwner, const std::string& UID,
                           const std::string& LastUpdate, bool Force) {
  return Ask(Link, kovel::TSubRequest("USER", "UnlockUser")
                       .Flag("force", Force)
                       .Elems({{"UID", UID}, {"LockInfo", LockOwner}, {"LastUpdate", LastUpdate}}));
}

TRequestResult<bool> LoginNameExists(const TServerLink& Link, const std::string& LoginName) {
  return Ask<bool>(Link,
                   kovel::TSubRequest("USER", "SearchUser")
                       .Flag("uid_only", true)
                       .Flag("exact_name_match", true)
                       .Elem("LoginName", LoginName),
                   [](const kovel::TSubReply& R) { return !ChildTexts(R.Path("List/Records")).empty(); });
}

// ---------------------------------------------------------------- going

bool NVLockUser(const std::string& Host, int Port, const std::string& LockOwner, const std::string& UID,
                const std::string& LastUpdate) {
  return LockUser({Host, Port}, LockOwner, UID, LastUpdate).Ok;
}

bool NVUnlockUser(const std::string& Host, int Port, const std::string& LockOwner, const std::string& UID,
                  const std::string& LastUpdate, bool Force) {
  return UnlockUser({Host, Port}, LockOwner, UID, LastUpdate, Force).Ok;
}

bool NVGetNewUserID(const std::string& Host, int Port, std::string& UserID) {
  auto r = NewUserID({Host, Port});
  if (r.Ok) UserID = r.Value;
  return r.Ok;
}

bool NVIsRegisteredLoginName(const std::string& Host, int Port, const std::string& LoginName) {
  if (LoginName.empty()) throw kovel::ENVUtilsError("LoginName is null");
  auto r = LoginNameExists({Host, Port}, LoginName);
  if (!r.Ok) throw kovel::ENVUtilsError("SearchUser failed");
  return r.Value;
}

bool NVSearchPostCode(const std::string& Host, int Port, const std::string& PostCode5, const std::string& PostCode7,
                      const std::string& Address, const std::string& AddressKana, bool& CutOff,
                      std::vector<std::string>& Codes, std::vector<std::string>& Addresses,
                      std::vector<std::string>& AddressKanas) {
  auto r = SearchPostCode({Host, Port}, PostCode5, PostCode7, Address, AddressKana);
  if (!r.Ok) return false;
  Codes.clear();
  Addresses.clear();
  AddressKanas.clear();
  for (const TPostAddress& a : r.Value.Addresses) {
    Codes.push_back(a.PostCode7);
    Addresses.push_back(a.LongAddressName);
    AddressKanas.push_back(a.LongAddressKana);
  }
  CutOff = r.Value.CutOff;
  return true;
}

}  // namespace castra::client
