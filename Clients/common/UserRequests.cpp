#include "Clients/common/UserRequests.h"

#include <sstream>
#include <stdexcept>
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

namespace {

std::string XmlText(const pugi::xml_node& Node) {
  std::ostringstream out;
  Node.print(out, "", pugi::format_raw);
  return out.str();
}

// A Document element from its XML text; raises when the text holds none.
void ParseDocument(const std::string& Xml, pugi::xml_document& Doc) {
  if (!Doc.load_string(Xml.c_str()) || std::string(Doc.document_element().name()) != "Document")
    throw std::runtime_error("the user record holds no Document");
}

}  // namespace

bool TUserRecord::Allows(const std::string& Flag) const {
  auto it = Permission.find(Flag);
  return it != Permission.end() && it->second == "Yes";
}

void TUserRecord::SetEncryptedPassword(const std::string& Encoded) {
  pugi::xml_document doc;
  ParseDocument(Document, doc);
  pugi::xml_node user = doc.document_element().child("User");
  if (!user) user = doc.document_element().append_child("User");
  pugi::xml_node login = user.child("Login");
  if (!login) login = user.append_child("Login");
  pugi::xml_node stored = login.child("EncryptedPassword");
  if (!stored) stored = login.append_child("EncryptedPassword");
  stored.text().set(Encoded.c_str());
  Document = XmlText(doc.document_element());
  EncryptedPassword = Encoded;
}

TRequestResult<TUserRecord> GetUser(const TServerLink& Link, const std::string& UID) {
  return Ask<TUserRecord>(Link, kovel::TSubRequest("USER", "GetUser").Elem("UID", UID), [&UID](const kovel::TSubReply& R) {
    const pugi::xml_node document = R.Path("Document");
    const pugi::xml_node user = document.child("User");
    TUserRecord r;
    r.HasLogin = static_cast<bool>(user.child("Login"));
    r.UID = UID;
    r.LastUpdate = R.Node("LastUpdate");
    r.LoginName = Text(user.child("Login"), "LoginName");
    r.EncryptedPassword = Text(user.child("Login"), "EncryptedPassword");
    for (pugi::xml_node flag : user.child("Permission").children()) {
      if (flag.type() == pugi::node_element) r.Permission[flag.name()] = flag.text().get();
    }
    r.Document = XmlText(document);
    return r;
  });
}

TRequestOutcome ReplaceUser(const TServerLink& Link, const TUserRecord& Record, const std::string& LogText) {
  pugi::xml_document doc;
  ParseDocument(Record.Document, doc);
  kovel::TSubRequest request("USER", "ReplaceUser");
  request.Elems({{"UID", Record.UID}, {"LastUpdate", Record.LastUpdate}, {"LogText", LogText}});
  request.Copy(doc.document_element());
  return Ask(Link, request);
}

TRequestOutcome CreateUser(const TServerLink& Link, const std::string& UserDocument) {
  pugi::xml_document doc;
  ParseDocument(UserDocument, doc);
  kovel::TSubRequest request("USER", "CreateUser");
  request.Copy(doc.document_element());
  return Ask(Link, request);
}

TRequestResult<std::vector<std::string>> ListUserUIDs(const TServerLink& Link) {
  return Ask<std::vector<std::string>>(Link, kovel::TSubRequest("USER", "SearchUser").Flag("uid_only", true),
                                       [](const kovel::TSubReply& R) { return ChildTexts(R.Path("List/Records")); });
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
