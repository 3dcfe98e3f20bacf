// USER: the ten list commands over the index tables (SelectUser,
// SearchUser, SearchUserFromUID, LastUpdateDocument, SectionList,
// DepartmentList, ListGroupFromUser, ListUserFromGroup, ListAllGroup,
// WebProxyAppServerList). Each reads on a read-only pooled session, so it
// sees only committed rows and never waits for a writer. Every criterion
// is a bound parameter; list values are texts in the reply tree, escaped
// when the reply is written.
//
// The password form is not listed: the item rows carry an empty
// EncryptedPassword. GetUser, which hands out the whole document for the
// user manager to edit and write back, is the command that returns it.

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>

#include "Castra/core/JobAbort.h"
#include "Castra/data/ColumnWidth.h"
#include "Castra/user/UserDocument.h"
#include "Castra/user/UserRecordFiles.h"
#include "Castra/user/UserSvcMod.h"

namespace castra {

namespace {

using platform::fb::TFbStatement;

// The field of an item row for each column of UserIndexSelect, in order.
const char* const kUserFields[] = {
    "UID",        "UserID",          "ReferenceID",      "Name",
    "KanjiName",  "KanaName",        "JobDescription",   "Department",
    "Section",    "Institution",     "WebProxyAppServer", "LoginName",
    "EncryptedPassword", "AllowLogin", "LastLoginTimeStamp", "LastLogoutTimeStamp",
    "EffectiveFrom", "ExpirationDate", "LockInfo",     "DataFolder",
    "LastUpdate",
};
constexpr int kPasswordColumn = 12;

std::string StampOrEmpty(const TFbStatement& q, int i) {
  return q.IsNull(i) ? std::string() : UserStampText(q.AsTimestamp(i));
}

std::string DateOrEmpty(const TFbStatement& q, int i) {
  return q.IsNull(i) ? std::string() : UserDateText(q.AsTimestamp(i));
}

// One user item row of the current row of q.
void AddUserItem(TXmlElement Records, const TFbStatement& q, bool RecordFound) {
  TXmlElement item = Records.Add("Item");
  if (RecordFound) item.Add("RecordFound", "True");
  for (int i = 0; i < 21; ++i) {
    std::string value;
    if (i == kPasswordColumn) {
      value.clear();
    } else if (i == 14 || i == 15 || i == 20) {
      value = StampOrEmpty(q, i);
    } else if (i == 16 || i == 17) {
      value = DateOrEmpty(q, i);
    } else {
      value = q.AsString(i);
    }
    item.Add(kUserFields[i], value);
  }
}

// A date criterion: the day of Text, or the day after it.
TUserStamp DayOf(const std::string& Text) { return UserDateOnly(UserStampFromText(Text)); }
TUserStamp DayAfter(const std::string& Text) { return UserNextDay(DayOf(Text)); }

// The WHERE lines of SearchUser and the values they bind.
class TCriteria {
 public:
  void Add(const std::string& Condition) {
    FLines.push_back((FLines.empty() ? " where " : " and   ") + Condition);
  }
  void AddText(const std::string& Condition, std::string Param, std::string Value) {
    Add(Condition);
    FTexts.emplace_back(std::move(Param), std::move(Value));
  }
  void AddStamp(const std::string& Condition, std::string Param, TUserStamp Value) {
    Add(Condition);
    FStamps.emplace_back(std::move(Param), Value);
  }
  const std::vector<std::string>& Lines() const { return FLines; }
  void Bind(TFbStatement& q) const {
    for (const auto& [p, v] : FTexts) q.SetString(p, v);
    for (const auto& [p, v] : FStamps) q.SetTimestamp(p, v);
  }

 private:
  std::vector<std::string> FLines;
  std::vector<std::pair<std::string, std::string>> FTexts;
  std::vector<std::pair<std::string, TUserStamp>> FStamps;
};

// The parameter of a "like" that finds a text anywhere in a column:
// "%", the text, "%" is two characters longer than the longest text the
// column holds, so the parameter does not take the column's width.
std::string ContainingParam(const std::string& Param) {
  return "cast(:" + Param + " as varchar(" + std::to_string(kUserTextWidth + 2) + "))";
}

// The request's texts that a list command compares with a column, each
// refused when the column cannot hold it: no row could match, and the
// database would fail the statement.
void CheckCriteriaWidths(const TRequestView& Request, const std::string& Command) {
  auto check = [&](const char* Element, std::size_t Width) {
    CheckColumnWidth(Element, Request.Raw(Element), {Width});
  };
  if (Command == "SearchUser" || Command == "LastUpdateDocument" || Command == "ListGroupFromUser") {
    check("UID", MaxUserUIDLength);
  }
  if (Command == "SearchUser" || Command == "ListUserFromGroup") check("Group", kUserTextWidth);
  if (Command == "SearchUser") {
    for (const char* name : {"UserID", "Name", "KanjiName", "KanaName", "LoginName", "JobDescription",
                             "Department", "Section", "Institution", "WebProxyAppServer"}) {
      check(name, kUserTextWidth);
    }
  }
  if (Command == "SearchUserFromUID") {
    for (const std::string& uid : Request.List("List/Records")) {
      CheckColumnWidth("UID", uid, {MaxUserUIDLength});
    }
  }
}

TCriteria SearchCriteria(const TRequestView& Request) {
  const bool exact = Request.Option("exact_name_match");
  auto text = [&](const char* Name) { return Request.Raw(Name); };
  TCriteria c;
  if (Request.Option("locked_only")) c.Add("( lockinfo <> '' )");
  if (!text("LastUpdateFrom").empty()) {
    c.AddStamp("( lastupdate >= :p_lastupdatefrom )", "p_lastupdatefrom", DayOf(text("LastUpdateFrom")));
  }
  if (!text("LastUpdateTo").empty()) {
    c.AddStamp("( lastupdate < :p_lastupdateto )", "p_lastupdateto", DayAfter(text("LastUpdateTo")));
  }
  if (!text("UID").empty()) c.AddText("( RECORDUID = :p_UID )", "p_UID", text("UID"));
  if (!text("Group").empty()) {
    c.AddText(exact ? "(RECORDUID in (select distinct useruid from groups where (groupname = :p_Group )))"
                    : "(RECORDUID in (select distinct useruid from groups where (groupname like " +
                          ContainingParam("p_Group") + " )))",
              "p_Group", exact ? text("Group") : "%" + text("Group") + "%");
  }
  if (!text("UserID").empty()) c.AddText("( USERID = :p_USERID )", "p_USERID", text("UserID"));
  // The names that match exactly or anywhere inside the column.
  for (const char* name : {"Name", "KanjiName", "KanaName", "LoginName"}) {
    std::string value = text(name);
    if (value.empty()) continue;
    std::string column = name;
    for (char& ch : column) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    c.AddText("( " + column + (exact ? " = :p_" + column : " like " + ContainingParam("p_" + column)) + " )",
              "p_" + column, exact ? value : "%" + value + "%");
  }
  for (const char* name : {"JobDescription", "Department", "Section", "Institution", "WebProxyAppServer"}) {
    std::string value = text(name);
    if (value.empty()) continue;
    std::string column = name;
    for (char& ch : column) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    c.AddText("( " + column + " = :p_" + column + " )", "p_" + column, value);
  }
  const std::string data = Request.ElementAttr("LastLoginDateFrom", "data");
  if (data == "null") {
    c.Add("( LASTLOGINTIMESTAMP is null )");
    return c;
  }
  if (data == "not_null") c.Add("( LASTLOGINTIMESTAMP is not null )");
  if (!text("LastLoginDateFrom").empty()) {
    c.AddStamp("( LASTLOGINTIMESTAMP >= :p_LASTLOGINTIMESTAMPDATEFROM )", "p_LASTLOGINTIMESTAMPDATEFROM",
               DayOf(text("LastLoginDateFrom")));
  }
  if (!text("LastLoginDateTo").empty()) {
    c.AddStamp("( LASTLOGINTIMESTAMP < :p_LASTLOGINTIMESTAMPDATETO )", "p_LASTLOGINTIMESTAMPDATETO",
               DayAfter(text("LastLoginDateTo")));
  }
  return c;
}

}  // namespace

TPoolTicket TUserServiceMod::IBSearchFileIndex(const TRequestView& Request, TXmlElement List, bool& BreakList) {
  const std::string command = Request.Command();
  CheckCriteriaWidths(Request, command);
  return RunIBPWorker(Pool(), Worker("IBSearchFileIndex", false), [&](TIBPWorkerContext& w) {
    const std::string maxText = Request.Attr("maxlist");
    const std::int64_t maxList =
        maxText.empty() ? 50
                        : TRequestView::ParseInt(maxText, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max());
    TXmlElement records = List.Add("Records");
    auto q = w.Statement();
    // Rows under the row limit: one more row than maxlist allows sets
    // BreakList and ends the read. Returns the rows written.
    auto limited = [&](const std::function<void()>& Row) {
      std::int64_t written = 0;
      while (q->Fetch()) {
        if (written >= maxList) {
          BreakList = true;
          q->Close();
          break;
        }
        Row();
        ++written;
      }
      return written;
    };
    auto values = [&](const char* Field) {
      limited([&] { records.Add(Field, q->AsString(0)); });
    };

    if (command == "LastUpdateDocument") {
      const std::string uid = Request.Raw("UID");
      if (uid.empty()) throw EJobAbort("UID parameter error");
      q->Prepare("select lastupdate from users where recorduid = :p_recorduid ");
      q->SetString("p_recorduid", uid);
      q->Execute();
      std::int64_t n = limited([&] { records.Add("Item").Add("LastUpdate", StampOrEmpty(*q, 0)); });
      if (n != 1) throw EJobAbort("record not found or db-error");
    } else if (command == "SelectUser") {
      std::vector<std::string> sql = {"select recorduid, datafolder, lastupdate from users "};
      const std::string from = Request.Raw("LastUpdateFrom");
      const std::string to = Request.Raw("LastUpdateTo");
      if (!from.empty() && !to.empty()) {
        sql.push_back("where ( lastupdate >= :p_lastupdatefrom ) and ( lastupdate < :p_lastupdateto ) ");
      } else if (!from.empty()) {
        sql.push_back("where lastupdate >= :p_lastupdatefrom ");
      } else if (!to.empty()) {
        sql.push_back("where lastupdate < :p_lastupdateto ");
      }
      q->Prepare(sql);
      if (!from.empty()) q->SetTimestamp("p_lastupdatefrom", DayOf(from));
      if (!to.empty()) q->SetTimestamp("p_lastupdateto", DayAfter(to));
      q->Execute();
      limited([&] {
        TXmlElement item = records.Add("Item");
        item.Add("UID", q->AsString(0));
        item.Add("DataFolder", q->AsString(1));
        item.Add("LastUpdate", StampOrEmpty(*q, 2));
      });
    } else if (command == "SearchUser") {
      const bool uidOnly = Request.Option("uid_only");
      TCriteria criteria = SearchCriteria(Request);
      std::vector<std::string> sql = UserIndexSelect();
      sql.insert(sql.end(), criteria.Lines().begin(), criteria.Lines().end());
      q->Prepare(sql);
      criteria.Bind(*q);
      q->Execute();
      limited([&] {
        if (uidOnly) {
          records.Add("UID", q->AsString(0));
        } else {
          AddUserItem(records, *q, false);
        }
      });
    } else if (command == "SearchUserFromUID") {
      std::vector<std::string> sql = UserIndexSelect();
      sql.push_back(" where ( RECORDUID = :p_UID )");
      q->Prepare(sql);
      for (const std::string& uid : Request.List("List/Records")) {
        if (uid.empty()) continue;
        q->SetString("p_UID", uid);
        q->Execute();
        bool found = false;
        while (q->Fetch()) {
          found = true;
          AddUserItem(records, *q, true);
        }
        if (!found) {
          TXmlElement item = records.Add("Item");
          item.Add("RecordFound", "False");
          item.Add("UID", uid);
        }
      }
    } else if (command == "SectionList") {
      q->Prepare("select distinct section from users ");
      q->Execute();
      values("Section");
    } else if (command == "DepartmentList") {
      q->Prepare("select distinct department from users ");
      q->Execute();
      values("Department");
    } else if (command == "ListGroupFromUser") {
      const std::string uid = Request.Raw("UID");
      if (uid.empty()) throw EJobAbort("UID parameter null");
      q->Prepare(std::vector<std::string>{"select distinct groupname from groups ", " where ( USERUID = :p_UID )"});
      q->SetString("p_UID", uid);
      q->Execute();
      values("Group");
    } else if (command == "ListUserFromGroup") {
      const std::string group = Request.Raw("Group");
      if (group.empty()) throw EJobAbort("GroupName parameter null");
      q->Prepare(std::vector<std::string>{"select distinct useruid from groups ",
                                          " where ( groupname = :p_groupname )"});
      q->SetString("p_groupname", group);
      q->Execute();
      values("UID");
    } else if (command == "ListAllGroup") {
      q->Prepare("select distinct groupname from groups ");
      q->Execute();
      values("Group");
    } else if (command == "WebProxyAppServerList") {
      q->Prepare("select distinct webproxyappserver from users ");
      q->Execute();
      values("WebProxyAppServer");
    }
  });
}

void TUserServiceMod::SelectDocument(const TRequestView& Request, TReplyWriter& Reply) {
  bool breakList = false;
  // The list goes straight into the reply; a failure drops it with the
  // rest of the reply.
  TPoolTicket used = IBSearchFileIndex(Request, Reply.Block("List"), breakList);
  Reply.Success();
  Reply.Node("UsedDB", used);
  if (breakList) Reply.Node("BreakList", "True");
}

}  // namespace castra
