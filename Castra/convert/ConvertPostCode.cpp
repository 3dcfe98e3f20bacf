// The post-code commands of CONVERT: UpdatePostCode, DeletePostCode and
// the readers GetPostCode, LastUpdateDocument, SelectPostCode and
// SearchPostCode, each one worker on a pooled session (IBPWorker.h).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Castra/data/ConvertNumberText.h"
#include "Castra/convert/ConvertSvcMod.h"
#include "Castra/data/IBPWorker.h"
#include "Castra/core/JobAbort.h"
#include "Castra/data/ColumnWidth.h"
#include "kovel/Calendar.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"

namespace castra {

namespace {

using platform::fb::TFbStatement;

const char* const kModule = "CONVERT";

// The record's fields: element, column, whether the text is stored
// unescaped (names and readings) or as sent (identifier and codes), and
// the characters the column holds.
struct TField {
  const char* Element;
  const char* Column;
  bool Escaped;
  std::size_t Width;
};
const TField kFields[] = {
    {"UID", "RECORDUID", false, 255},
    {"LocalCode", "LOCALCODE", false, 40},
    {"PostCode5", "POSTCODE5", false, 40},
    {"PostCode7", "POSTCODE7", false, 40},
    {"PrefectureName", "PREFECTURENAME", true, 255},
    {"CityName", "CITYNAME", true, 255},
    {"TownName", "TOWNNAME", true, 1000},
    {"PrefectureKana", "PREFECTUREKANA", true, 255},
    {"CityKana", "CITYKANA", true, 255},
    {"TownKana", "TOWNKANA", true, 1000},
    {"LongAddressName", "LONGADDRESSNAME", true, 2000},
    {"LongAddressKana", "LONGADDRESSKANA", true, 2000},
};

const TField& FieldOf(std::string_view Element) {
  for (const TField& f : kFields) {
    if (Element == f.Element) return f;
  }
  throw std::logic_error("no post-code field " + std::string(Element));
}

// Refuses a text of Element that its column cannot hold.
void CheckField(const TField& Field, const std::string& Text) {
  CheckColumnWidth(Field.Element, Text, {Field.Width});
}
constexpr int kLastUpdateColumn = 12;

// The select lines of GetPostCode and SearchPostCode: the twelve fields
// in kFields order, then LASTUPDATE.
const std::vector<std::string> kSelectRecord = {
    "select RECORDUID, ",
    " LOCALCODE, POSTCODE5, POSTCODE7, PREFECTURENAME, CITYNAME, TOWNNAME, ",
    " PREFECTUREKANA, CITYKANA, TOWNKANA, LONGADDRESSNAME, LONGADDRESSKANA, ",
    " LASTUPDATE from postcode ",
};

// Options of a worker; a writer of one record names its UID, so that a
// write meeting another of the same record is tried again (IBPWorker.h).
TIBPWorkerOptions Worker(const char* Name, bool ReadWrite, bool Delay, const std::string& UID = "") {
  TIBPWorkerOptions opt;
  opt.Name = Name;
  opt.Module = kModule;
  opt.ReadWrite = ReadWrite;
  opt.Delay = Delay;
  opt.LogRollback = true;
  if (!UID.empty()) opt.ConflictRecord = "recordUID = " + UID;
  return opt;
}

std::string StampText(const kovel::TCalendar& t) { return t.Format("yyyy/mm/dd hh:nn:ss"); }

// A moment of the clock in local time, in whole seconds.
kovel::TCalendar LocalStamp(std::chrono::system_clock::time_point t) {
  return kovel::TCalendar::FromTime(std::chrono::system_clock::to_time_t(t));
}

// A request's date and time text in the server's formats.
kovel::TCalendar ReadStamp(const std::string& Text) {
  return LocalStamp(kovel::XmtStrToDateTime(Text));
}

// Midnight of the text's day, Days later.
kovel::TCalendar ReadDay(const std::string& Text, int Days) {
  namespace chr = std::chrono;
  const kovel::TCalendar t = ReadStamp(Text);
  const chr::year_month_day ymd(
      chr::sys_days(chr::year_month_day{chr::year(t.Year), chr::month(static_cast<unsigned>(t.Month)),
                                        chr::day(static_cast<unsigned>(t.Day))}) +
      chr::days(Days));
  return kovel::TCalendar{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                      static_cast<int>(static_cast<unsigned>(ymd.day())), 0, 0, 0, 0};
}

// A text searched for with like: a "%" in it stands for any run of
// characters (the user manager turns the blanks between words into "%"),
// "_" and the escape character are themselves; the search's own "%"
// before and after go around it.
std::string LikeContaining(const std::string& Text) {
  std::string out = "%";
  for (char c : Text) {
    if (c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

// The field of a fetched record as the reply carries it: the escaped
// fields once more than the document escapes them.
void AddField(TXmlElement& Parent, const TFbStatement& q, int Index) {
  if (kFields[Index].Escaped) {
    Parent.AddEscaped(kFields[Index].Element, q.AsString(Index));
  } else {
    Parent.Add(kFields[Index].Element, q.AsString(Index));
  }
}

// Time stamps of the rows whose recorduid is Uid (one at most).
std::vector<std::string> StampsOf(TIBPWorkerContext& w, const std::string& Uid) {
  auto q = w.Statement();
  q->Prepare("select lastupdate from postcode where recorduid = :p_uid ");
  q->SetString("p_uid", Uid);
  q->Execute();
  std::vector<std::string> out;
  while (q->Fetch()) out.push_back(q->AsString(0));
  return out;
}

void DeleteRecord(TIBPWorkerContext& w, const std::string& Uid) {
  auto d = w.Statement();
  d->Prepare("delete from postcode where recorduid = :p_uid ");
  d->SetString("p_uid", Uid);
  d->Execute();
}

int MaxList(const TRequestView& Request) {
  const std::string text = Request.Attr("maxlist");
  return text.empty() ? 50 : TextToInt(text);
}

}  // namespace

// ---- UpdatePostCode ----

void TConvertSvcMod::UpdateDocument(const TRequestView& Request, TReplyWriter& Reply) {
  // Its failures answer with an empty ErrorCode.
  try {
    const bool delay = Request.Attr("transaction") == "delay";
    std::string uid = Request.Path("Document/PostCode/UID");
    const bool made = uid.empty();
    if (made) {
      uid = kovel::XmtNewPackedUIDStr("POST");
      Log("UpdateDocument:New UID = " + uid);
    }
    const std::string stampText = Request.Attr("timestamp");
    const kovel::TCalendar stamp = stampText.empty() ? LocalStamp(std::chrono::system_clock::now()) : ReadStamp(stampText);
    // The stored texts, the UID's place left to the UID, each checked
    // before anything is written.
    std::string values[std::size(kFields)];
    for (std::size_t i = 1; i < std::size(kFields); ++i) {
      const TField& f = kFields[i];
      values[i] = Request.Path(std::string("Document/PostCode/") + f.Element);
      if (f.Escaped) values[i] = kovel::XmtReplaceXMLText(values[i], false);
      CheckField(f, values[i]);
    }
    CheckField(kFields[0], uid);

    TPoolTicket used = RunIBPWorker(Pool(), Worker("IBFileUpdate", true, delay, uid), [&](TIBPWorkerContext& w) {
      std::vector<std::string> found = StampsOf(w, uid);
      // An identifier the server made names a new record: one that meets
      // a stored record (two made in the same millisecond with the same
      // random part) is made again instead of replacing that record.
      for (int tries = 0; made && !found.empty() && tries < 10; ++tries) {
        uid = kovel::XmtNewPackedUIDStr("POST");
        Log("UpdateDocument:New UID = " + uid);
        found = StampsOf(w, uid);
      }
      if (made && !found.empty()) throw EJobAbort("could not make a new UID");
      if (found.size() == 1) {
        Pool().Log(kModule, "IBFileUpdate: existing record found, uid = " + uid +
                                " OldDBLastUpdate = " + found[0]);
      }
      DeleteRecord(w, uid);
      auto ins = w.Statement();
      ins->Prepare(std::vector<std::string>{
          "insert into postcode ( ",
          " RECORDUID, LOCALCODE, POSTCODE5, POSTCODE7, PREFECTURENAME, CITYNAME, TOWNNAME, ",
          " PREFECTUREKANA, CITYKANA, TOWNKANA, LONGADDRESSNAME, LONGADDRESSKANA, LASTUPDATE ",
          " ) values ( ",
          " :p_RECORDUID , :p_LOCALCODE, :p_POSTCODE5, :p_POSTCODE7, :p_PREFECTURENAME, :p_CITYNAME, "
          ":p_TOWNNAME, ",
          " :p_PREFECTUREKANA, :p_CITYKANA, :p_TOWNKANA, :p_LONGADDRESSNAME, :p_LONGADDRESSKANA, "
          ":p_LASTUPDATE ",
          " ) "});
      values[0] = uid;
      for (std::size_t i = 0; i < std::size(kFields); ++i) {
        ins->SetString(std::string("p_") + kFields[i].Column, values[i]);
      }
      ins->SetTimestamp("p_LASTUPDATE", stamp);
      InsertReplacedRecord(*ins, [&] { return !StampsOf(w, uid).empty(); });
    });
    Reply.Success();
    Reply.Node("UsedDB", used);
    Reply.Node("LastUpdate", StampText(stamp));
    Reply.Node("UID", uid);
  } catch (const EJobAbort& e) {
    throw e.WithDefaultCode("");
  } catch (const std::exception& e) {
    throw EJobAbort(e.what(), "");
  }
}

// ---- DeletePostCode ----

void TConvertSvcMod::DeleteDocument(const TRequestView& Request, TReplyWriter& Reply) {
  const bool delay = Request.Attr("transaction") == "delay";
  const bool all = Request.Option("all_records");
  const std::string uid = Request.Raw("UID");
  if (!all && uid.empty()) {
    Reply.Fail("UID parameter error");
    return;
  }
  if (!all) CheckField(kFields[0], uid);
  // The zero time stamp, for a UID sent beside all_records.
  std::string lastUpdate = "1899/12/30 00:00:00";
  const TIBPWorkerOptions opt = Worker("IBFileDelete", true, delay, all ? std::string() : uid);
  TPoolTicket used = RunIBPWorker(Pool(), opt, [&](TIBPWorkerContext& w) {
    if (all) {
      auto d = w.Statement();
      d->Prepare("delete from postcode ");
      d->Execute();
      return;
    }
    std::vector<std::string> found = StampsOf(w, uid);
    if (found.size() != 1) throw EJobAbort("record not found");
    lastUpdate = found[0];
    DeleteRecord(w, uid);
  });
  Reply.Success();
  Reply.Node("UsedDB", used);
  if (!uid.empty()) {
    Reply.Node("LastUpdate", lastUpdate);
    Reply.Node("UID", uid);
  }
}

// ---- the readers ----

void TConvertSvcMod::SelectDocument(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string command = Request.Command();
  const bool list = command != "GetPostCode";
  if (!list || command == "LastUpdateDocument") {
    if (Request.Raw("UID").empty()) throw EJobAbort("UID parameter error");
    CheckField(kFields[0], Request.Raw("UID"));
  } else if (command != "SelectPostCode" && command != "SearchPostCode") {
    throw EJobAbort("unknown command");
  }
  const int maxList = list ? MaxList(Request) : 0;

  // The statement and its parameters, built from the request alone.
  std::vector<std::string> sql;
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::pair<std::string, kovel::TCalendar>> stamps;
  const std::string from = Request.Raw("LastUpdateFrom");
  const std::string to = Request.Raw("LastUpdateTo");
  if (command == "LastUpdateDocument") {
    sql = {"select lastupdate from postcode where recorduid = :p_recorduid "};
    texts.push_back({"p_recorduid", Request.Raw("UID")});
  } else if (command == "SelectPostCode") {
    sql = {"select recorduid, lastupdate from postcode "};
    if (!from.empty() && !to.empty()) {
      sql.push_back("where ( lastupdate >= :p_lastupdatefrom ) and ( lastupdate < :p_lastupdateto ) ");
    } else if (!from.empty()) {
      sql.push_back("where lastupdate >= :p_lastupdatefrom ");
    } else if (!to.empty()) {
      sql.push_back("where lastupdate < :p_lastupdateto ");
    }
    if (!from.empty()) stamps.push_back({"p_lastupdatefrom", ReadDay(from, 0)});
    if (!to.empty()) stamps.push_back({"p_lastupdateto", ReadDay(to, 1)});
  } else if (command == "GetPostCode") {
    sql = kSelectRecord;
    sql.push_back(" where RECORDUID = :p_UID ");
    texts.push_back({"p_UID", Request.Raw("UID")});
  } else {
    sql = kSelectRecord;
    const bool exact = Request.Option("exact_name_match");
    auto condition = [&](const std::string& Line) {
      sql.push_back((sql.size() == kSelectRecord.size() ? " where " : " and   ") + Line);
    };
    if (!from.empty()) {
      condition("( lastupdate >= :p_lastupdatefrom )");
      stamps.push_back({"p_lastupdatefrom", ReadDay(from, 0)});
    }
    if (!to.empty()) {
      condition("( lastupdate < :p_lastupdateto )");
      stamps.push_back({"p_lastupdateto", ReadDay(to, 1)});
    }
    for (const char* code : {"UID", "LocalCode", "PostCode5", "PostCode7"}) {
      const std::string v = Request.Raw(code);
      if (v.empty()) continue;
      CheckField(FieldOf(code), v);
      const bool uid = code == std::string("UID");
      const std::string column = uid ? "RECORDUID" : kovel::XmtUpperCase(code);
      const std::string param = uid ? "p_UID" : "p_" + column;
      condition("( " + column + " = :" + param + " )");
      texts.push_back({param, v});
    }
    for (const char* name : {"LongAddressName", "LongAddressKana"}) {
      const std::string v = kovel::XmtReplaceXMLText(Request.Raw(name), false);
      if (v.empty()) continue;
      const TField& field = FieldOf(name);
      CheckField(field, v);
      const std::string column = kovel::XmtUpperCase(name);
      if (exact) {
        condition("( " + column + " = :p_" + column + " )");
        texts.push_back({"p_" + column, v});
      } else {
        // The address is searched for as it is: "%" and "_" in it match
        // themselves, not any text. The pattern (each character escaped at
        // most, and "%" on either side) may be longer than the column.
        condition("( " + column + " like cast(:p_" + column + " as varchar(" +
                  std::to_string(2 * field.Width + 2) + ")) escape '\\' )");
        texts.push_back({"p_" + column, LikeContaining(v)});
      }
    }
  }

  const bool uidOnly = Request.Option("uid_only");
  const bool addressOnly = Request.Option("address_only");
  bool breakList = false;
  int written = 0;
  TXmlElement records;
  if (list) records = Reply.Block("List").Add("Records");
  TXmlElement document;

  TPoolTicket used = RunIBPWorker(Pool(), Worker("IBSearchFileIndex", false, false), [&](TIBPWorkerContext& w) {
    auto q = w.Statement();
    q->Prepare(sql);
    for (const auto& [name, value] : texts) q->SetString(name, value);
    for (const auto& [name, value] : stamps) q->SetTimestamp(name, value);
    q->Execute();
    while (q->Fetch()) {
      if (list && written >= maxList) {
        breakList = true;
        q->Close();
        break;
      }
      ++written;
      if (command == "LastUpdateDocument") {
        records.Add("Item").Add("LastUpdate", q->AsString(0));
      } else if (command == "SelectPostCode") {
        TXmlElement item = records.Add("Item");
        item.Add("UID", q->AsString(0));
        item.Add("LastUpdate", q->AsString(1));
      } else if (command == "GetPostCode") {
        if (!document) document = Reply.Block("Document");
        TXmlElement record = document.Add("PostCode");
        for (int i = 0; i < kLastUpdateColumn; ++i) AddField(record, *q, i);
      } else if (uidOnly) {
        records.Add("UID", q->AsString(0));
      } else if (addressOnly) {
        TXmlElement item = records.Add("Item");
        for (int i : {0, 3, 10, 11}) AddField(item, *q, i);
      } else {
        TXmlElement item = records.Add("Item");
        for (int i = 0; i < kLastUpdateColumn; ++i) AddField(item, *q, i);
        item.Add("LastUpdate", q->AsString(kLastUpdateColumn));
      }
    }
  });
  if ((command == "LastUpdateDocument" || command == "GetPostCode") && written != 1) {
    throw EJobAbort("record not found or db-error");
  }
  Reply.Success();
  Reply.Node("UsedDB", used);
  if (breakList) Reply.Node("BreakList", "True");
}

}  // namespace castra
