// The USER requests of the client programs: login and logout, the user
// records with their locks and groups, the searches and the master lists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Clients/common/RequestOutcome.h"

namespace castra::client {

// The longest text, in characters, that the server's user index holds for
// each field of a user document it indexes (Account's UserID,
// ReferenceID, Name, KanjiName, KanaName, JobDescription, Department,
// Section, Institution and WebProxyAppServer; Login's LoginName), and for
// a group name.
inline constexpr int UserIndexTextLimit = 255;
// The longest password, in bytes of its CP932 form, whose stored form the
// index holds: the server encodes those bytes (NVEncodeString), and 183
// of them give 248 characters, 184 give 256. A double-byte character
// counts two.
inline constexpr int UserPasswordBytes = 183;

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

// One name list of USER (the masters the user manager offers, a user's
// groups), in the server's order.
struct TNameList {
  std::vector<std::string> Names;
  bool CutOff = false;  // the server left more out (BreakList "True")
};
// The master lists of USER.
enum class TUserMaster {
  Departments,         // DepartmentList
  Sections,            // SectionList
  WebProxyAppServers,  // WebProxyAppServerList
  Groups,              // ListAllGroup
};
// The USER list request of Which, with no attribute and no element.
TRequestResult<TNameList> ListMaster(const TServerLink& Link, TUserMaster Which);
// USER ListGroupFromUser (UID) with maxlist=MaxList.
TRequestResult<TNameList> ListUserGroups(const TServerLink& Link, const std::string& UID, int MaxList);

// One user of USER SearchUser.
struct TUserRow {
  std::string UserID, KanjiName, Name, KanaName, Department, Section, AllowLogin, LoginName, LastLoginTimeStamp,
      ExpirationDate, EffectiveFrom, UID, LastUpdate, WebProxyAppServer, LockInfo;
};
struct TUserRows {
  std::vector<TUserRow> Rows;
  bool CutOff = false;  // BreakList "True": more users matched
};
// USER SearchUser with exact_name_match=no; Criteria are the request
// elements in order (none: every user, under the server's list limit).
TRequestResult<TUserRows> SearchUsers(const TServerLink& Link, const std::vector<kovel::TNameValue>& Criteria);

// A user record as USER GetUser gives it: a document whose root is the
// reply's Document element, with a User child (made empty when the reply
// had none). Shared, so that a flow can hand it on without copying; a
// copy of the record shares the document until SetEncryptedPassword.
//
// The texts a record keeps escaped for the protocol (Account/EMail,
// Account/MailCommandReply and each History/List item's Log) are plain in
// a record read here, and escaped again by every request below that sends
// a user's document: a window reads and writes plain text.
struct TUserRecord {
  std::shared_ptr<pugi::xml_document> Doc;
  std::string UID;
  std::string LastUpdate;  // the reply's LastUpdate, ReplaceUser's check

  pugi::xml_node Document() const { return Doc ? Doc->document_element() : pugi::xml_node(); }
  pugi::xml_node User() const { return Document().child("User"); }
  // The Document element as XML text ("" without one).
  std::string DocumentText() const;
  // The record has its User/Login part.
  bool HasLogin() const { return static_cast<bool>(User().child("Login")); }
  // User/Login/LoginName and User/Login/EncryptedPassword, as stored.
  std::string LoginName() const { return User().child("Login").child("LoginName").text().get(); }
  std::string EncryptedPassword() const { return User().child("Login").child("EncryptedPassword").text().get(); }
  // True when User/Permission/<Flag> is exactly "Yes".
  bool Allows(const std::string& Flag) const;
  // Sets User/Login/EncryptedPassword (made when missing) in a document of
  // this record's own.
  void SetEncryptedPassword(const std::string& Encoded);
};
// USER GetUser (UID).
TRequestResult<TUserRecord> GetUser(const TServerLink& Link, const std::string& UID);
// The requests below take the comment of the user's history (LogText) and
// a Document block (the new user, or the user written back) in plain text
// and escape them here.
//
// USER CreateUser (LogText) with a copy of Document (the Document block
// of the new user): the UID of the reply.
TRequestResult<std::string> CreateUser(const TServerLink& Link, const std::string& LogText,
                                       const pugi::xml_node& Document);
// USER ReplaceUser (UID, LastUpdate, LogText, LockInfo = LockOwner) with a
// copy of Document.
TRequestOutcome ReplaceUser(const TServerLink& Link, const std::string& UID, const std::string& LastUpdate,
                            const std::string& LogText, const std::string& LockOwner, const pugi::xml_node& Document);
// USER ReplaceUser (UID, LastUpdate, LogText) with Record's document: the
// record written back as it was read and changed.
TRequestOutcome ReplaceUser(const TServerLink& Link, const TUserRecord& Record, const std::string& LogText);
// USER CreateUser with UserDocument, the XML text of a Document element
// holding the new User; a text without one fails without a request.
TRequestOutcome CreateUser(const TServerLink& Link, const std::string& UserDocument);
// USER SearchUser with uid_only and no condition: the UID of every user.
TRequestResult<std::vector<std::string>> ListUserUIDs(const TServerLink& Link);
// USER UpdateUserGroup (UID) with the block List/Records holding one Group
// per name: the user's whole group set (an empty list leaves none).
TRequestOutcome UpdateUserGroup(const TServerLink& Link, const std::string& UID,
                                const std::vector<std::string>& Groups);
// USER DeleteUser (UID, LastUpdate, LockInfo = LockOwner).
TRequestOutcome DeleteUser(const TServerLink& Link, const std::string& UID, const std::string& LastUpdate,
                           const std::string& LockOwner);

}  // namespace castra::client
