// The user document as the store keeps it. A record file holds, under its
// root Document, a Description ("USER data file"), the record's LastUpdate
// and the User element the client sent, with Account/UID set to the
// record's UID and, when a change came with a log text, one more History
// item. The file is declared and written in Shift_JIS.
//
// The index row of a record is read from the same User element
// (TUserIndexRow), so the row and the file always say the same.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Castra/user/UserStamps.h"

namespace platform::fb {
class TFbStatement;
}

namespace castra {

// A new record document: the declaration (Shift_JIS) and the root
// Document in the protocol's namespace with Description and LastUpdate.
void NewUserRecord(pugi::xml_document& Doc);
// Description, LastUpdate and User/Account/UID of a record document.
void SetUserRecordHeader(pugi::xml_document& Doc, const std::string& LastUpdate,
                         const std::string& UID);
// Document/User of a record document (an empty node when there is none).
pugi::xml_node UserOfRecord(const pugi::xml_document& Doc);
// Appends History/List/Item (TimeStamp, Log) to User, making History and
// List when missing.
void AppendUserHistory(pugi::xml_node User, const std::string& TimeStamp, const std::string& Log);
// The times a login and a logout write, below User/Login: theirs alone.
inline constexpr const char* kLoginTimeFields[] = {"LastLoginTimeStamp", "LastLogoutTimeStamp"};
// Sets User/Login/<Field> to Stamp, making Login and the element when
// missing.
void SetLoginTime(pugi::xml_node User, const char* Field, const std::string& Stamp);
// Gives NewUser the login times StoredUser has (kLoginTimeFields): a
// replace keeps them as stored, whatever it sent. A time the stored user
// lacks is left out.
void KeepLoginTimes(pugi::xml_node NewUser, const pugi::xml_node& StoredUser);
// Raises EJobAbort naming the element when a name below Node, a comment,
// an instruction or a CDATA section, or the login name, holds a character
// that Shift_JIS cannot store (CP932 lacks it, or writes it as a
// look-alike): the record file could not say it. Texts and attribute
// values hold any character; the file carries it as a reference.
void CheckShiftJisStorable(const pugi::xml_node& Node);

// The most characters a text column of the index holds (users and
// groups); a UID holds at most MaxUserUIDLength (UserRecordFiles.h).
inline constexpr std::size_t kUserTextWidth = 255;

// The values a record's row in the index holds, read from its User
// element; a missing element reads as "".
struct TUserIndexRow {
  std::string UserID, ReferenceID, Name, KanjiName, KanaName, JobDescription, Department, Section,
      Institution, WebProxyAppServer, LoginName, EncryptedPassword;
  std::string AllowLogin;  // "Y" or "N"
  std::string LastLoginTimeStamp, LastLogoutTimeStamp, EffectiveFrom, ExpirationDate;

  static TUserIndexRow Of(const pugi::xml_node& User);
  // Refuses (EJobAbort::Refused, naming the element below User, such as
  // "Account/Name") a text longer than its column.
  void CheckWidths() const;
};

// The statement that writes a row's values (create: also LOCKINFO empty),
// prepared and bound on Query. Dates that do not read raise
// kovel::EConvertError.
void RunUserIndexUpdate(platform::fb::TFbStatement& Query, const TUserIndexRow& Row, bool Create,
                        const std::string& DataFolder, const std::string& UID);

// The index's other statements, each prepared (and bound) on Query:
// - UserIndexSelect: the columns of a user item row in their order,
//   "select RECORDUID, ... from users ", for the search criteria to follow;
// - PrepareRecordLookup: a record's DATAFOLDER and LASTUPDATE (and, with
//   WithLock, LOCKINFO) by its UID;
// - RunStampUpdate: a record's LASTUPDATE set to Stamp;
// - RunLoginTimeUpdate: the column of a login time (Field, one of
//   kLoginTimeFields) set to Stamp, LASTUPDATE left as it is;
// - LoginNameUsed: true when a user other than UID has LoginName, as the
//   unique index of login names (schema/USER.sql) compares them: the empty
//   name and a row's own UID are left out, trailing blanks do not count.
//   It asks with that index's own expression, so it reads only the rows
//   of that name.
const std::vector<std::string>& UserIndexSelect();
void PrepareRecordLookup(platform::fb::TFbStatement& Query, const std::string& UID, bool WithLock);
void RunStampUpdate(platform::fb::TFbStatement& Query, const std::string& UID, const TUserStamp& Stamp);
void RunLoginTimeUpdate(platform::fb::TFbStatement& Query, const std::string& UID, const char* Field,
                        const TUserStamp& Stamp);
bool LoginNameUsed(platform::fb::TFbStatement& Query, const std::string& UID, const std::string& LoginName);

}  // namespace castra
