/*
 * Builds the server's USER requests and turns their replies into results. Every request goes out
 * through Ask, with a reader function where the reply carries data. User records are XML documents
 * in which a few texts travel escaped: GetUser unescapes them on arrival, and the create and
 * replace calls escape them again in a document of their own, so the caller's record stays
 * readable. The LastUpdate that comes with a record is handed back when it is locked, replaced or
 * deleted.
 */
#include "Clients/common/UserRequests.h"

#include <sstream>
#include <utility>

#include "kovel/KovelTools.h"

namespace castra::client {

TRequestResult<TLogin> LoginUser(const TServerLink& Link, const std::string& LoginName, const std::string& Password,
                                 const std::string& ApplicationName) {
  return Ask<TLogin>(Link,
                     kovel::TSubRequest("USER", "LoginUser")
                         .Elems({{"LoginName", LoginName}, {"Password", Password}, {"ApplicationName", ApplicationName}}),
                     [&LoginName](const kovel::TSubReply& R) {
                       // Filled by position, so the order must follow TLogin's fields. The login
                       // name is the caller's own; the rest comes from the reply.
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
  // The owner's name travels as LockInfo, the same element that UnlockUser, DeleteUser and the
  // longer ReplaceUser send.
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
  // Asks for UIDs only and for an exact name, so a single entry in the records already means that
  // the name is taken.
  return Ask<bool>(Link,
                   kovel::TSubRequest("USER", "SearchUser")
                       .Flag("uid_only", true)
                       .Flag("exact_name_match", true)
                       .Elem("LoginName", LoginName),
                   [](const kovel::TSubReply& R) { return !ChildTexts(R.Path("List/Records")).empty(); });
}

namespace {

const char* MasterCommand(TUserMaster Which) {
  // Has no default case, so a compiler can warn when a new master is added without its command.
  // The empty text after the switch is reached only by a value outside the enumeration.
  switch (Which) {
    case TUserMaster::Departments: return "DepartmentList";
    case TUserMaster::Sections: return "SectionList";
    case TUserMaster::WebProxyAppServers: return "WebProxyAppServerList";
    case TUserMaster::Groups: return "ListAllGroup";
  }
  return "";
}

TNameList ReadNames(const kovel::TSubReply& R) {
  // BreakList marks a list that was cut short. Only the exact text "True" counts; a missing
  // element reads as a complete list.
  return {ChildTexts(R.Path("List/Records")), R.Node("BreakList") == "True"};
}

// The elements of a user record, below User, whose texts travel and are
// stored escaped for the protocol.
std::vector<pugi::xml_node> EscapedTexts(const pugi::xml_node& User) {
  // The nodes are handles into User's document, not copies: setting their text changes that
  // document, and they are valid only as long as it lives.
  std::vector<pugi::xml_node> out;
  for (const char* name : {"EMail", "MailCommandReply"}) {
    // A child of an empty node is again an empty node, so a record without Account or History
    // simply adds nothing here.
    if (pugi::xml_node n = User.child("Account").child(name)) out.push_back(n);
  }
  for (pugi::xml_node item : User.child("History").child("List").children()) {
    if (pugi::xml_node log = item.child("Log")) out.push_back(log);
  }
  return out;
}

// Escapes (Encode) or unescapes the escaped texts of Document's User in
// place; a text the escaping leaves as it is stays untouched, so an empty
// element is sent as it was read.
void RecodeUserTexts(const pugi::xml_node& Document, bool Encode) {
  // Nothing in the document marks which form its texts are in, so callers must keep count:
  // unescape once after reading, escape once before sending.
  for (pugi::xml_node n : EscapedTexts(Document.child("User"))) {
    const std::string text = n.text().get();
    const std::string recoded = kovel::XmtReplaceXMLText(text, Encode);
    if (recoded != text) n.text().set(recoded.c_str());
  }
}

// Document (a Document element; none for a null node) in Out, its escaped
// texts escaped, for a request to carry.
void ForSending(pugi::xml_document& Out, const pugi::xml_node& Document) {
  // Out then stays empty, and its document_element() is an empty node for the request to copy.
  if (!Document) return;
  // Only the copy is escaped. Escaping the caller's document instead would show escaped texts in
  // the record, and a second send would start from them.
  RecodeUserTexts(Out.append_copy(Document), true);
}

}  // namespace

TRequestResult<TNameList> ListMaster(const TServerLink& Link, TUserMaster Which) {
  return Ask<TNameList>(Link, kovel::TSubRequest("USER", MasterCommand(Which)), ReadNames);
}

TRequestResult<TNameList> ListUserGroups(const TServerLink& Link, const std::string& UID, int MaxList) {
  // MaxList goes out as given; whether the list was cut short comes back through ReadNames.
  return Ask<TNameList>(
      Link, kovel::TSubRequest("USER", "ListGroupFromUser").Attr("maxlist", std::to_string(MaxList)).Elem("UID", UID),
      ReadNames);
}

TRequestResult<TUserRows> SearchUsers(const TServerLink& Link, const std::vector<kovel::TNameValue>& Criteria) {
  return Ask<TUserRows>(
      Link, kovel::TSubRequest("USER", "SearchUser").Flag("exact_name_match", false).Elems(Criteria),
      [](const kovel::TSubReply& R) {
        TUserRows out;
        out.CutOff = R.Node("BreakList") == "True";
        for (pugi::xml_node item : R.Path("List/Records").children()) {
          // Text or comment nodes between the records would otherwise become rows of empty fields.
          if (item.type() != pugi::node_element) continue;
          // Filled by position: a column added or moved in the row type must be added or moved
          // here as well.
          out.Rows.push_back({Text(item, "UserID"), Text(item, "KanjiName"), Text(item, "Name"),
                              Text(item, "KanaName"), Text(item, "Department"), Text(item, "Section"),
                              Text(item, "AllowLogin"), Text(item, "LoginName"), Text(item, "LastLoginTimeStamp"),
                              Text(item, "ExpirationDate"), Text(item, "EffectiveFrom"), Text(item, "UID"),
                              Text(item, "LastUpdate"), Text(item, "WebProxyAppServer"), Text(item, "LockInfo")});
        }
        return out;
      });
}

std::string TUserRecord::DocumentText() const {
  // The texts are printed as the record holds them, not escaped for the protocol. That suits the
  // CreateUser that takes a text, which does this escaping itself.
  const pugi::xml_node document = Document();
  if (!document) return "";
  std::ostringstream out;
  document.print(out, "", pugi::format_raw);
  return out.str();
}

bool TUserRecord::Allows(const std::string& Flag) const {
  // Anything but the exact text "Yes" refuses, including "yes", a missing flag and a record
  // without Permission.
  return std::string(User().child("Permission").child(Flag.c_str()).text().get()) == "Yes";
}

void TUserRecord::SetEncryptedPassword(const std::string& Encoded) {
  // Works on a deep copy, because copies of a record share one document through Doc; a change in
  // place would alter the password in all of them.
  auto own = std::make_shared<pugi::xml_document>();
  if (Doc) own->reset(*Doc);
  pugi::xml_node document = own->document_element();
  // Missing levels are created on the way down, so this works on an empty record too and ends with
  // Document/User/Login/EncryptedPassword.
  if (!document) document = own->append_child("Document");
  pugi::xml_node user = document.child("User");
  if (!user) user = document.append_child("User");
  pugi::xml_node login = user.child("Login");
  if (!login) login = user.append_child("Login");
  pugi::xml_node stored = login.child("EncryptedPassword");
  if (!stored) stored = login.append_child("EncryptedPassword");
  stored.text().set(Encoded.c_str());
  // Only this record moves to the new document; others that shared the old one keep it unchanged.
  Doc = std::move(own);
}

TRequestResult<TUserRecord> GetUser(const TServerLink& Link, const std::string& UID) {
  return Ask<TUserRecord>(Link, kovel::TSubRequest("USER", "GetUser").Elem("UID", UID),
                          [&UID](const kovel::TSubReply& R) {
                            TUserRecord record{std::make_shared<pugi::xml_document>()};
                            const pugi::xml_node read = R.Path("Document");
                            // A reply without a Document still gives a record with an empty
                            // Document and User, so callers find the nodes they edit.
                            pugi::xml_node document =
                                read ? record.Doc->append_copy(read) : record.Doc->append_child("Document");
                            if (!document.child("User")) document.append_child("User");
                            // Must come after the copy, as it changes the record's own document
                            // and not the reply.
                            RecodeUserTexts(document, false);
                            record.UID = UID;
                            // Kept so that ReplaceUser can send back the stamp of the version that
                            // was read.
                            record.LastUpdate = R.Node("LastUpdate");
                            return record;
                          });
}

TRequestOutcome ReplaceUser(const TServerLink& Link, const TUserRecord& Record, const std::string& LogText) {
  pugi::xml_document sent;
  // Sends an escaped copy, so Record can be edited and sent again. Unlike the longer overload,
  // this request names no lock owner.
  ForSending(sent, Record.Document());
  return Ask(Link, kovel::TSubRequest("USER", "ReplaceUser")
                       .Elems({{"UID", Record.UID},
                               {"LastUpdate", Record.LastUpdate},
                               {"LogText", kovel::XmtReplaceXMLText(LogText, true)}})
                       .Copy(sent.document_element()));
}

TRequestOutcome CreateUser(const TServerLink& Link, const std::string& UserDocument) {
  pugi::xml_document doc;
  // Refused here without a request: text that does not parse, and text whose root is another
  // element, such as a bare User.
  if (!doc.load_string(UserDocument.c_str()) || std::string(doc.document_element().name()) != "Document") {
    TRequestOutcome failed;
    failed.Error = "the user record holds no Document";
    return failed;
  }
  // Escaped in place, since doc was parsed for this call and nobody else holds it.
  RecodeUserTexts(doc.document_element(), true);
  return Ask(Link, kovel::TSubRequest("USER", "CreateUser").Copy(doc.document_element()));
}

TRequestResult<std::vector<std::string>> ListUserUIDs(const TServerLink& Link) {
  // The same search as LoginNameExists but with no name to match, returning the texts found
  // instead of a yes or no.
  return Ask<std::vector<std::string>>(Link, kovel::TSubRequest("USER", "SearchUser").Flag("uid_only", true),
                                       [](const kovel::TSubReply& R) { return ChildTexts(R.Path("List/Records")); });
}

TRequestResult<std::string> CreateUser(const TServerLink& Link, const std::string& LogText,
                                       const pugi::xml_node& Document) {
  pugi::xml_document sent;
  ForSending(sent, Document);
  // LogText is escaped separately, since it lies outside the document that ForSending treats. The
  // reply's UID is that of the new user.
  return Ask<std::string>(Link,
                          kovel::TSubRequest("USER", "CreateUser")
                              .Elem("LogText", kovel::XmtReplaceXMLText(LogText, true))
                              .Copy(sent.document_element()),
                          [](const kovel::TSubReply& R) { return R.Node("UID"); });
}

TRequestOutcome ReplaceUser(const TServerLink& Link, const std::string& UID, const std::string& LastUpdate,
                            const std::string& LogText, const std::string& LockOwner, const pugi::xml_node& Document) {
  pugi::xml_document sent;
  ForSending(sent, Document);
  // Carries the lock owner beside LastUpdate, which the overload taking a TUserRecord does not
  // send.
  return Ask(Link, kovel::TSubRequest("USER", "ReplaceUser")
                       .Elems({{"UID", UID},
                               {"LastUpdate", LastUpdate},
                               {"LogText", kovel::XmtReplaceXMLText(LogText, true)},
                               {"LockInfo", LockOwner}})
                       .Copy(sent.document_element()));
}

TRequestOutcome UpdateUserGroup(const TServerLink& Link, const std::string& UID,
                                const std::vector<std::string>& Groups) {
  kovel::TSubRequest request("USER", "UpdateUserGroup");
  request.Elem("UID", UID);
  // The block is made even when Groups is empty, so the request then carries an empty Records
  // element. Names are set as plain node text, without the protocol's own escaping.
  pugi::xml_node records = request.Block("List").append_child("Records");
  for (const std::string& g : Groups) records.append_child("Group").text().set(g.c_str());
  return Ask(Link, request);
}

TRequestOutcome DeleteUser(const TServerLink& Link, const std::string& UID, const std::string& LastUpdate,
                           const std::string& LockOwner) {
  return Ask(Link, kovel::TSubRequest("USER", "DeleteUser")
                       .Elems({{"UID", UID}, {"LastUpdate", LastUpdate}, {"LockInfo", LockOwner}}));
}

}  // namespace castra::client
