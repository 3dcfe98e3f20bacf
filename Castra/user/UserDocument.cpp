/*
 * Edits the XML document of a user record and carries its values into the users table. A writer
 * builds or loads a document, puts the User element in, sets the header, adds history and checks
 * what the encoding can hold; the row is then read from that finished element and written with one
 * update. The login times have their own path, since a replace must carry over the stored ones.
 * The SQL functions work on a statement the caller supplies and never commit, so their changes
 * stand or fall with the caller's transaction.
 */
#include "Castra/user/UserDocument.h"

#include <cctype>
#include <string_view>
#include <utility>

#include "Castra/core/JobAbort.h"
#include "Castra/data/ColumnWidth.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "platform/firebird/FbStatement.h"
#include "platform/text/Cp932.h"

namespace castra {

namespace {

// A missing group or element yields an empty node in pugixml, whose text is "", so callers cannot
// tell a missing element from an empty one.
std::string ChildText(const pugi::xml_node& User, const char* Group, const char* Name) {
  return User.child(Group).child(Name).text().get();
}

// A text CP932 holds whole: it is written in Shift_JIS as it stands and
// reads back the same.
bool StorableInShiftJis(std::string_view Text) {
  std::string cp932;
  return platform::Utf8ToCp932Exact(Text, cp932);
}

// A text that XML writes as references where CP932 lacks a character: an
// element's text, an attribute's value. A login name is no such text: it
// is matched against what a peer types in Shift_JIS, which cannot type a
// character CP932 lacks.
bool TakesReferences(const pugi::xml_node& Node) {
  // Comments, CDATA sections and processing instructions have no escape for a character, so they
  // answer false and must fit the encoding as they stand.
  if (Node.type() != pugi::node_pcdata) return false;
  const pugi::xml_node element = Node.parent();
  // The whole path is compared, so an element named LoginName elsewhere in the document still
  // counts as ordinary text.
  return !(std::string_view(element.name()) == "LoginName" &&
           std::string_view(element.parent().name()) == "Login" &&
           std::string_view(element.parent().parent().name()) == "User");
}

// Climbs from the element while the parent is itself an element, putting each name in front. For a
// bad login name the path grows from "LoginName" to "Login/LoginName" to "User/Login/LoginName";
// Document is not added because its parent is the document node. An error at the root itself
// therefore gives an empty path.
[[noreturn]] void NotStorable(const pugi::xml_node& Element) {
  std::string path;
  // From User down; the record's root is left out.
  for (pugi::xml_node n = Element; n && n.type() == pugi::node_element && n.parent().type() == pugi::node_element;
       n = n.parent()) {
    path = path.empty() ? std::string(n.name()) : std::string(n.name()) + "/" + path;
  }
  throw EJobAbort("the user document holds a character that Shift_JIS cannot store, element = " +
                      path);
}

}  // namespace

// Drops whatever Doc held. The declaration has to be the first child, and Description and
// LastUpdate stay empty until SetUserRecordHeader fills them.
void NewUserRecord(pugi::xml_document& Doc) {
  Doc.reset();
  pugi::xml_node decl = Doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "Shift_JIS";
  pugi::xml_node root = Doc.append_child("Document");
  root.append_attribute("xmlns") = kovel::KOVEL_NAMESPACE;
  root.append_child("Description");
  root.append_child("LastUpdate");
}

// CompleteRecord calls this once the request's User is in the document, so the record's UID
// replaces any UID that came with it.
void SetUserRecordHeader(pugi::xml_document& Doc, const std::string& LastUpdate, const std::string& UID) {
  kovel::SetPathText(Doc, "Description", "USER data file");
  kovel::SetPathText(Doc, "LastUpdate", LastUpdate);
  kovel::SetPathText(Doc, "User/Account/UID", UID);
}

pugi::xml_node UserOfRecord(const pugi::xml_document& Doc) {
  return Doc.document_element().child("User");
}

// User is a pugixml handle passed by value; the additions still land in the caller's document. New
// items go to the end, which keeps the list in the order of the writes.
void AppendUserHistory(pugi::xml_node User, const std::string& TimeStamp, const std::string& Log) {
  pugi::xml_node history = User.child("History");
  if (!history) history = User.append_child("History");
  pugi::xml_node list = history.child("List");
  if (!list) list = history.append_child("List");
  pugi::xml_node item = list.append_child("Item");
  item.append_child("TimeStamp").text().set(TimeStamp.c_str());
  item.append_child("Log").text().set(Log.c_str());
}

void SetLoginTime(pugi::xml_node User, const char* Field, const std::string& Stamp) {
  pugi::xml_node login = User.child("Login");
  if (!login) login = User.append_child("Login");
  pugi::xml_node time = login.child(Field);
  if (!time) time = login.append_child(Field);
  time.text().set(Stamp.c_str());
}

// With no stored User both lookups come back empty, so both times are removed from NewUser. A
// client that sends a LastLoginTimeStamp for a user who never logged in thus ends up without one,
// and the index row read afterwards stores null.
void KeepLoginTimes(pugi::xml_node NewUser, const pugi::xml_node& StoredUser) {
  for (const char* field : kLoginTimeFields) {
    const pugi::xml_node stored = StoredUser.child("Login").child(field);
    if (stored) {
      SetLoginTime(NewUser, field, stored.text().get());
    } else {
      NewUser.child("Login").remove_child(field);
    }
  }
}

// Names are checked at every level because XML has no reference form for a character in a name.
// Attribute values are not looked at, as the file can write them as references.
void CheckShiftJisStorable(const pugi::xml_node& Node) {
  if (Node.type() == pugi::node_element) {
    if (!StorableInShiftJis(Node.name())) NotStorable(Node);
    for (pugi::xml_attribute a : Node.attributes()) {
      if (!StorableInShiftJis(a.name())) NotStorable(Node);
    }
  }
  for (pugi::xml_node c = Node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      CheckShiftJisStorable(c);
    } else if (!TakesReferences(c) && !StorableInShiftJis(c.value())) {
      // A text or comment has no name of its own, so the element around it is reported.
      NotStorable(Node);
    }
  }
}

namespace {

// The row's texts that the User element gives as they are, with their
// element below User.
struct TRowText {
  const char* Group;
  const char* Name;
  std::string TUserIndexRow::*Field;
};
// The order matters: CheckWidths walks the entries before kFirstDate, so entries 0 to 11 must be
// the plain texts and the dates must follow from 12. A text added before the dates moves
// kFirstDate up by one.
const TRowText kRowTexts[] = {
    {"Account", "UserID", &TUserIndexRow::UserID},
    {"Account", "ReferenceID", &TUserIndexRow::ReferenceID},
    {"Account", "Name", &TUserIndexRow::Name},
    {"Account", "KanjiName", &TUserIndexRow::KanjiName},
    {"Account", "KanaName", &TUserIndexRow::KanaName},
    {"Account", "JobDescription", &TUserIndexRow::JobDescription},
    {"Account", "Department", &TUserIndexRow::Department},
    {"Account", "Section", &TUserIndexRow::Section},
    {"Account", "Institution", &TUserIndexRow::Institution},
    {"Account", "WebProxyAppServer", &TUserIndexRow::WebProxyAppServer},
    {"Login", "LoginName", &TUserIndexRow::LoginName},
    {"Login", "EncryptedPassword", &TUserIndexRow::EncryptedPassword},
    {"Login", "LastLoginTimeStamp", &TUserIndexRow::LastLoginTimeStamp},
    {"Login", "LastLogoutTimeStamp", &TUserIndexRow::LastLogoutTimeStamp},
    {"Login", "EffectiveFrom", &TUserIndexRow::EffectiveFrom},
    {"Login", "ExpirationDate", &TUserIndexRow::ExpirationDate},
};
// The first of them that are dates, stored as time stamps.
constexpr std::size_t kFirstDate = 12;

}  // namespace

TUserIndexRow TUserIndexRow::Of(const pugi::xml_node& User) {
  TUserIndexRow r;
  for (const TRowText& t : kRowTexts) r.*t.Field = ChildText(User, t.Group, t.Name);
  std::string allow = ChildText(User, "Permission", "AllowLogin");
  // Only the first letter decides, in either case: "Y" and "yes" allow the login, while "true",
  // "1" and a missing element give N. The cast is needed because toupper is undefined for negative
  // char values, which UTF-8 bytes can be.
  const bool allowed = !allow.empty() && std::toupper(static_cast<unsigned char>(allow[0])) == 'Y';
  r.AllowLogin.assign(1, allowed ? 'Y' : 'N');
  return r;
}

// Dates are left out because they are stored as time stamps, not as text, and AllowLogin because
// Of makes it exactly one character.
void TUserIndexRow::CheckWidths() const {
  for (std::size_t i = 0; i < kFirstDate; ++i) {
    const TRowText& t = kRowTexts[i];
    CheckColumnWidth(std::string(t.Group) + "/" + t.Name, this->*t.Field, {kUserTextWidth});
  }
}

// An update also on create: IBFileCreate has already inserted the row with its UID standing in as
// login name, and this statement puts the real name over it. LASTUPDATE is not among the columns;
// the insert or RunStampUpdate sets it.
void RunUserIndexUpdate(platform::fb::TFbStatement& Query, const TUserIndexRow& Row, bool Create,
                        const std::string& DataFolder, const std::string& UID) {
  // One line per column, each value a bound parameter; an empty date
  // stores null.
  struct TDate {
    const char* Column;
    const std::string* Text;
    bool DateOnly;
  };
  // The index in this list also addresses stamps below, so its length has to match that array and
  // both loops that count to 4.
  const TDate dates[] = {
      {"LASTLOGINTIMESTAMP", &Row.LastLoginTimeStamp, false},
      {"LASTLOGOUTTIMESTAMP", &Row.LastLogoutTimeStamp, false},
      {"EFFECTIVEFROM", &Row.EffectiveFrom, true},
      {"EXPIRATIONDATE", &Row.ExpirationDate, true},
  };
  const std::pair<const char*, const std::string*> texts[] = {
      {"USERID", &Row.UserID},
      {"REFERENCEID", &Row.ReferenceID},
      {"NAME", &Row.Name},
      {"KANJINAME", &Row.KanjiName},
      {"KANANAME", &Row.KanaName},
      {"JOBDESCRIPTION", &Row.JobDescription},
      {"DEPARTMENT", &Row.Department},
      {"SECTION", &Row.Section},
      {"INSTITUTION", &Row.Institution},
      {"WEBPROXYAPPSERVER", &Row.WebProxyAppServer},
      {"LOGINNAME", &Row.LoginName},
      {"ENCRYPTEDPASSWORD", &Row.EncryptedPassword},
      {"ALLOWLOGIN", &Row.AllowLogin},
  };
  // The dates are read first: a text that is not a date fails the write
  // before anything is bound.
  TUserStamp stamps[4];
  for (int i = 0; i < 4; ++i) {
    // An empty date keeps an unused default stamp; it becomes null in the SQL and is never bound.
    if (dates[i].Text->empty()) continue;
    stamps[i] = UserStampFromText(*dates[i].Text);
    if (dates[i].DateOnly) stamps[i] = UserDateOnly(stamps[i]);
  }
  // " COLUMN = :p_COLUMN, ", or " COLUMN = null, " for a date left empty.
  auto assign = [](const char* Column, bool Null) {
    std::string line = " ";
    line += Column;
    line += " = ";
    if (Null) {
      line += "null";
    } else {
      line += ":p_";
      line += Column;
    }
    line += ", ";
    return line;
  };
  // Each assigned column ends in a comma, so datafolder, which has none, must stay the last one
  // before the where clause.
  std::vector<std::string> sql = {"update users set "};
  for (const auto& [col, text] : texts) sql.push_back(assign(col, false));
  for (const TDate& d : dates) sql.push_back(assign(d.Column, d.Text->empty()));
  // A replace leaves LOCKINFO out, so the stored value stays as it is.
  if (Create) sql.push_back(" LOCKINFO = :p_LOCKINFO, ");
  sql.push_back(" datafolder = :p_datafolder ");
  sql.push_back(" where recorduid = :p_uid ");
  Query.Prepare(sql);
  for (const auto& [col, text] : texts) Query.SetString(std::string("p_") + col, *text);
  for (int i = 0; i < 4; ++i) {
    // Uses the same test as the SQL above: an empty EffectiveFrom gave " EFFECTIVEFROM = null, ",
    // which has no parameter to bind.
    if (!dates[i].Text->empty()) Query.SetTimestamp(std::string("p_") + dates[i].Column, stamps[i]);
  }
  if (Create) Query.SetString("p_LOCKINFO", "");
  Query.SetString("p_datafolder", DataFolder);
  Query.SetString("p_uid", UID);
  Query.Execute();
}

const std::vector<std::string>& UserIndexSelect() {
  // Built once and shared by all callers, so search criteria have to be added to a copy.
  static const std::vector<std::string> sql = {
      "select RECORDUID, ",
      " USERID, REFERENCEID, NAME, KANJINAME, KANANAME, JOBDESCRIPTION, DEPARTMENT, ",
      " SECTION, INSTITUTION, WEBPROXYAPPSERVER, LOGINNAME, ENCRYPTEDPASSWORD, ALLOWLOGIN, "
      "LASTLOGINTIMESTAMP, LASTLOGOUTTIMESTAMP, ",
      " EFFECTIVEFROM, EXPIRATIONDATE, ",
      " LOCKINFO, DATAFOLDER, LASTUPDATE from users ",
  };
  return sql;
}

// Unlike the Run functions this one does not execute; the caller does, then reads datafolder at 0,
// lastupdate at 1 and, with WithLock, lockinfo at 2.
void PrepareRecordLookup(platform::fb::TFbStatement& Query, const std::string& UID, bool WithLock) {
  Query.Prepare(std::vector<std::string>{WithLock ? "select datafolder,lastupdate,lockinfo from users where recorduid = :p_uid"
                                                  : "select datafolder,lastupdate from users where recorduid = :p_uid"});
  Query.SetString("p_uid", UID);
}

void RunStampUpdate(platform::fb::TFbStatement& Query, const std::string& UID, const TUserStamp& Stamp) {
  Query.Prepare(std::vector<std::string>{"update users set lastupdate = :p_lastupdate ", " where recorduid = :p_uid "});
  Query.SetTimestamp("p_lastupdate", Stamp);
  Query.SetString("p_uid", UID);
  Query.Execute();
}

// Field is compared by its characters and only picks one of two fixed statements, so its text
// never becomes part of the SQL. Another name raises EJobAbort before anything is prepared.
void RunLoginTimeUpdate(platform::fb::TFbStatement& Query, const std::string& UID, const char* Field,
                        const TUserStamp& Stamp) {
  const std::string_view field = Field;
  const char* line = field == kLoginTimeFields[0]   ? "update users set lastlogintimestamp = :p_stamp "
                     : field == kLoginTimeFields[1] ? "update users set lastlogouttimestamp = :p_stamp "
                                                    : nullptr;
  if (line == nullptr) throw EJobAbort("no login time field: " + std::string(field));
  Query.Prepare(std::vector<std::string>{line, " where recorduid = :p_uid "});
  Query.SetTimestamp("p_stamp", Stamp);
  Query.SetString("p_uid", UID);
  Query.Execute();
}

bool LoginNameUsed(platform::fb::TFbStatement& Query, const std::string& UID, const std::string& LoginName) {
  // A text as the database compares it: trailing blanks do not count.
  auto unpadded = [](std::string_view Text) {
    while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
    return Text;
  };
  const std::string_view name = unpadded(LoginName);
  // These names are outside the unique index, so no query is needed. With UID "U1", the name "U1
  // " loses its blanks, equals the UID and returns false.
  if (name.empty() || name == unpadded(UID)) return false;
  // For a row with an empty name or its own UID as name the CASE gives NULL, which equals nothing,
  // so such rows are not counted. The expression must stay the same as the index's, or the
  // database can no longer use that index for the search.
  Query.Prepare(std::vector<std::string>{
      "select count(*) from users ",
      " where CASE WHEN loginname = '' OR loginname = recorduid THEN NULL ELSE loginname END = :p_loginname ",
      " and recorduid <> :p_uid "});
  Query.SetString("p_loginname", LoginName);
  Query.SetString("p_uid", UID);
  Query.Execute();
  const bool used = Query.Fetch() && Query.AsInt64(0) != 0;
  Query.Close();
  return used;
}

}  // namespace castra
