// CONVERT on the real server and the local Firebird server: the
// conversions through the protocol (Shift_JIS on the wire), and the
// post-code table with its delayed transactions. Every CONVERT.IB is made
// fresh for its test by castra-dbinit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/DelayFinishCases.h"
#include "support/FieldWidths.h"
#include "support/FirebirdScratch.h"
#include "support/Simultaneous.h"

using namespace castra_test;

namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;

// The zone is fixed in the server's environment so that the expected UTCToLocal results hold on a
// machine in any zone.
CastraServer::Options ConvertOptions(const std::string& dbFile) {
  CastraServer::Options o;
  o.Firebird = "localhost:3050";
  o.Settings["Class/Convert/DatabaseFile"] = dbFile;
  o.Settings["Class/Convert/SessionPool"] = "3";
  o.Environment["TZ"] = "Asia/Tokyo";
  return o;
}

// The fields of a post-code record, as its document holds them.
struct TRecord {
  // The order of these fields is shared by kFieldNames, Values and the positional initialiser in
  // Sample. A new field must take the same place in all four, or texts land under the wrong
  // element names.
  std::string UID, LocalCode, PostCode5, PostCode7, PrefectureName, CityName, TownName,
      PrefectureKana, CityKana, TownKana, LongAddressName, LongAddressKana;
};

const char* const kFieldNames[] = {"UID",           "LocalCode",      "PostCode5",      "PostCode7",
                                   "PrefectureName", "CityName",       "TownName",       "PrefectureKana",
                                   "CityKana",       "TownKana",       "LongAddressName", "LongAddressKana"};

std::vector<std::string> Values(const TRecord& r) {
  return {r.UID,      r.LocalCode, r.PostCode5, r.PostCode7,       r.PrefectureName, r.CityName,
          r.TownName, r.PrefectureKana, r.CityKana, r.TownKana, r.LongAddressName, r.LongAddressKana};
}

// Only uid and address vary, so samples with the same uid differ in nothing but LongAddressName.
// LongAddressKana stays the same whatever the address says.
TRecord Sample(const std::string& uid, const std::string& address) {
  return {uid,        "13101",        "100",          "1000001",  "東京都",     "千代田区",
          "千代田",   "ﾄｳｷｮｳﾄ",       "ﾁﾖﾀﾞｸ",        "ﾁﾖﾀﾞ",     address,      "ﾄｳｷｮｳﾄﾁﾖﾀﾞｸﾁﾖﾀﾞ"};
}

// The items of a reply's List/Records, each as the texts of its children
// joined by "|".
std::vector<std::string> Items(const kovel::Lines& reply) {
  pugi::xml_document d;
  kovel::LoadLines(d, reply);
  std::vector<std::string> out;
  for (pugi::xml_node i : kovel::FindPath(d, "List/Records").children()) {
    std::string line;
    // An item without child elements, as uid_only=yes gives, becomes "name=text", for example
    // "UID=S1". The others are joined from their children.
    if (i.first_child().type() != pugi::node_element) {
      line = std::string(i.name()) + "=" + i.text().get();
    } else {
      // The bar is put in front of a text once the line holds something: "S3", "" and "x" give
      // "S3||x", while an empty first child leaves no bar.
      for (pugi::xml_node f : i.children()) line += std::string(line.empty() ? "" : "|") + f.text().get();
    }
    out.push_back(line);
  }
  // Sorting frees the tests from the order in which the server lists records; it also means no
  // test here checks that order.
  std::sort(out.begin(), out.end());
  return out;
}

class ConvertServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string db = scratch_.File("CONVERT.IB");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // database or an online module.
    ASSERT_EQ(FirebirdScratch::DbInit(db), 0);
    CastraServer::Options o = ConvertOptions(db);
    // The hook runs after the common options are set and before the server is built, so a derived
    // fixture can change or erase them. As SetUp is no constructor, the derived Tune is the one
    // called.
    Tune(o);
    server_ = std::make_unique<CastraServer>(o);
    server_->Start();
    // Calls sent before the module is online would be refused, as the start-up test at the end
    // shows for an offline one.
    ASSERT_TRUE(server_->WaitModule("CONVERT", "ONLINE"));
  }

  // Changes the server's options before its start.
  virtual void Tune(CastraServer::Options&) {}

  kovel::Lines Call(const std::string& command, const Elements& elements = {},
                    const std::vector<std::string>& attrs = {}) {
    return server_->Call("CONVERT", command, elements, attrs);
  }

  // UpdatePostCode with the record's document (an empty field is left out).
  kovel::Lines Update(const TRecord& r, const std::vector<std::string>& attrs = {}) {
    kovel::Lines lines;
    kovel::BuildCmdSkel2("CONVERT", "UpdatePostCode", lines, attrs);
    pugi::xml_document doc;
    kovel::LoadLines(doc, lines);
    // The request skeleton comes from BuildCmdSkel2, and the record's document is then added under
    // its root element as Document/PostCode.
    pugi::xml_node pc = doc.document_element().append_child("Document").append_child("PostCode");
    const std::vector<std::string> v = Values(r);
    for (size_t i = 0; i < v.size(); ++i) {
      if (!v[i].empty()) pc.append_child(kFieldNames[i]).text().set(v[i].c_str());
    }
    // This overload takes a complete request, since the nested document doesn't fit the flat
    // element list of the fixture's Call.
    return server_->Call(kovel::SaveLines(doc));
  }

  std::string Stored(const std::string& uid) {
    kovel::Lines r = Call("GetPostCode", {{"UID", uid}});
    // A failure is returned in parentheses. It cannot equal a Joined text, which ends in "|", so a
    // comparison with a record fails visibly and the error text can itself be expected.
    if (ReplyResult(r) != "Success") return "(" + ReplyNode(r, "ErrorText") + ")";
    std::string out;
    for (const char* f : kFieldNames) out += DocText(r, std::string("Document/PostCode/") + f) + "|";
    return out;
  }

  // Builds the same shape as Stored, a bar after each field, so that the two compare directly.
  static std::string Joined(const TRecord& r) {
    std::string out;
    for (const auto& v : Values(r)) out += v + "|";
    return out;
  }

  // Members are destroyed in reverse order, so the server goes before the scratch object that
  // holds its database file. Swapping these two lines would turn that round.
  FirebirdScratch scratch_;
  std::unique_ptr<CastraServer> server_;
};

TEST_F(ConvertServer, ConversionsThroughTheProtocol) {
  kovel::Lines utc = Call("UTCToLocal", {{"UTCDate", "311299"}, {"UTCTime", "235959"}});
  ASSERT_EQ(ReplyResult(utc), "Success") << ReplyNode(utc, "ErrorText");
  EXPECT_EQ(ReplyNode(utc, "LocalDate"), "2100/01/01");
  EXPECT_EQ(ReplyNode(utc, "LocalTime"), "08:59:59");

  kovel::Lines angle = Call("AngleConvert", {{"Value", "3541.5"}, {"UnitFrom", "dmm"}, {"UnitTo", "deg"},
                                             {"Compass", "N"}});
  EXPECT_EQ(ReplyNode(angle, "Value"), "35.6916666666667");
  EXPECT_EQ(ReplyNode(angle, "LatLon"), "lat");

  kovel::Lines course = Call("GreatCircleCourse", {{"Unit", "deg"}, {"Lat1", "0"}, {"Lon1", "0"},
                                                   {"Lat2", "0"}, {"Lon2", "-90"}});
  EXPECT_EQ(ReplyNode(course, "CourseDeg"), "270");
  EXPECT_EQ(ReplyNode(course, "DistanceNM"), "5400");
  EXPECT_EQ(ReplyNode(Call("KnotToKPH", {{"Value", "10"}}), "Value"), "18.52");

  // The row with "&" and "<ok>" also passes markup characters through the XML both ways, and the
  // last row shows that empty text is a success with an empty result and not a parameter error.
  const std::pair<const char*, std::pair<const char*, const char*>> kana[] = {
      {"HanKana2Roman", {"ｷｬｯﾌﾟ", "KYAPPU"}},
      {"Roman2HanKana", {"KYOUTO", "ｷｮｳﾄ"}},
      {"ZenKana2HanKana", {"ＡＢＣがぱ", "abcｶﾞﾊﾟ"}},
      {"HanKana2ZenKana", {"ｶﾞﾊﾟ & <ok>", "ガパ　＆　＜ｏｋ＞"}},
      {"HanKana2Roman", {"", ""}},
  };
  for (const auto& [command, io] : kana) {
    kovel::Lines r = Call(command, {{"InputText", io.first}});
    ASSERT_EQ(ReplyResult(r), "Success") << command << ": " << ReplyNode(r, "ErrorText");
    EXPECT_EQ(DocText(r, "Reply/OutputText"), io.second) << command;
  }
}

TEST_F(ConvertServer, AFailedConversionAnswersFailAndIsLogged) {
  kovel::Lines r = Call("AngleConvert", {{"Value", "91"}, {"UnitFrom", "deg"}, {"UnitTo", "dmm"},
                                         {"LatLon", "lat"}});
  EXPECT_EQ(ReplyResult(r), "Fail");
  EXPECT_EQ(ReplyNode(r, "ErrorText"), "latitude error");
  EXPECT_EQ(ReplyNode(r, "ErrorCode"), "ERR01001");
  EXPECT_EQ(DocText(r, "Reply/Value"), "");  // no partial result
  // The log is waited for and not read once, because its line need not be there yet when the reply
  // arrives.
  EXPECT_TRUE(server_->Log().WaitFor("UnitConvert:*EXCEPTION* latitude error"));

  kovel::Lines u = Call("UTCToLocal", {{"UTCDate", "320199"}, {"UTCTime", "235959"}});
  EXPECT_EQ(ReplyNode(u, "ErrorText"), "'2099/01/32 23:59:59' is not a valid date and time");
}

TEST_F(ConvertServer, UpdateGetAndReplaceARecord) {
  // The uid is empty, so Update leaves the element out and the service makes one: "POST" and
  // fourteen hexadecimal digits, eighteen characters in all.
  TRecord rec = Sample("", "東京都千代田区千代田");
  rec.TownName = "A@#38;B";  // an escaped ampersand
  kovel::Lines made = Update(rec);
  ASSERT_EQ(ReplyResult(made), "Success") << ReplyNode(made, "ErrorText");
  const std::string uid = ReplyNode(made, "UID");
  ASSERT_EQ(uid.size(), 18u) << uid;
  EXPECT_EQ(uid.substr(0, 4), "POST");
  // The search starts behind the "POST" prefix. Only digits and capital A to F may follow it.
  EXPECT_EQ(uid.find_first_not_of("0123456789ABCDEF", 4), std::string::npos) << uid;
  EXPECT_NE(ReplyNode(made, "UsedDB"), "");
  // Nineteen characters are the length of a stamp such as "2024/01/02 03:04:05".
  EXPECT_EQ(ReplyNode(made, "LastUpdate").size(), 19u);
  EXPECT_TRUE(server_->Log().WaitFor("UpdateDocument:New UID = " + uid));

  // From here on the record carries its UID, which is what turns the next Update into a
  // replacement.
  rec.UID = uid;
  EXPECT_EQ(Stored(uid), Joined(rec));  // "@#38;" again on the way out

  // Sending it again replaces the row, with a stamp of the client's.
  rec.CityName = "";
  rec.PostCode7 = "1000002";
  kovel::Lines again = Update(rec, {"timestamp=2024/01/02 03:04:05"});
  ASSERT_EQ(ReplyResult(again), "Success") << ReplyNode(again, "ErrorText");
  EXPECT_EQ(ReplyNode(again, "LastUpdate"), "2024/01/02 03:04:05");
  EXPECT_TRUE(server_->Log().WaitFor("IBFileUpdate: existing record found, uid = " + uid +
                                     " OldDBLastUpdate = "));
  EXPECT_EQ(Stored(uid), Joined(rec));  // the field left out is stored empty
  // Still one row: the second update replaced the record and added none.
  EXPECT_EQ(Items(Call("SearchPostCode", {}, {"uid_only=yes"})), std::vector<std::string>{"UID=" + uid});
  kovel::Lines last = Call("LastUpdateDocument", {{"UID", uid}});
  EXPECT_EQ(Items(last), std::vector<std::string>{"2024/01/02 03:04:05"});

  EXPECT_EQ(Stored("POST00000000000000"), "(record not found or db-error)");
  EXPECT_EQ(ReplyNode(Call("LastUpdateDocument", {{"UID", "nope"}}), "ErrorText"),
            "record not found or db-error");
  EXPECT_EQ(ReplyNode(Call("GetPostCode"), "ErrorText"), "UID parameter error");
}

TEST_F(ConvertServer, AFailedUpdateAnswersWithoutErrorCodeAndStoresNothing) {
  // Month 13 makes the stamp unreadable. A failed update has an empty ErrorCode, unlike a failed
  // conversion, which answers ERR01001.
  kovel::Lines bad = Update(Sample("P1", "x"), {"timestamp=2024/13/01"});
  EXPECT_EQ(ReplyResult(bad), "Fail");
  EXPECT_EQ(ReplyNode(bad, "ErrorText"), "'2024/13/01' is not a valid date and time");
  EXPECT_EQ(ReplyNode(bad, "ErrorCode"), "");
  EXPECT_TRUE(server_->Log().WaitFor("UpdateDocument:*EXCEPTION* '2024/13/01' is not a valid date and time"));

  // A record that meets the database's key rule is rolled back whole.
  ASSERT_EQ(ReplyResult(Update(Sample("P2", "x"))), "Success");
  // Every sample has the same TownName. With P2 alone in the table the unique index can be built,
  // and P3 then breaks it inside the server's own transaction.
  FirebirdScratch::Exec(scratch_.File("CONVERT.IB"), "create unique index ux_town on postcode (townname)");
  kovel::Lines r = Update(Sample("P3", "y"));
  EXPECT_EQ(ReplyResult(r), "Fail");
  EXPECT_EQ(ReplyNode(r, "ErrorCode"), "");
  EXPECT_TRUE(server_->Log().WaitFor("IBFileUpdate: transaction rollback completed."));
  // P2 is still there and P3 left no trace, so the rollback took back the failed write and nothing
  // else.
  EXPECT_EQ(Items(Call("SearchPostCode", {}, {"uid_only=yes"})), std::vector<std::string>{"UID=P2"});
}

// A text longer than its column is refused by its element's name and
// limit before the database sees it, logged as a refusal; at the limit,
// counted in characters (kanji included), it is stored, read and found.
TEST_F(ConvertServer, OverlongFieldsAreRefusedByName) {
  // Takes a valid sample and overwrites one field through a pointer to member, so each case can be
  // refused for that field alone.
  auto with = [](std::string TRecord::*Field, const std::string& Text) {
    TRecord r = Sample("W1", "x");
    r.*Field = Text;
    return r;
  };
  struct Case {
    TRecord record;
    std::string text;
  };
  // Each text is one character beyond its column's limit. Both narrow and multi-byte characters
  // are used; the writes at the limit further down show that characters are counted and not bytes.
  const Case writes[] = {
      {with(&TRecord::UID, Repeated(256, "u")), "UID is too long (at most 255 characters)"},
      {with(&TRecord::LocalCode, Repeated(41, "1")), "LocalCode is too long (at most 40 characters)"},
      {with(&TRecord::PostCode7, Repeated(41, "７")), "PostCode7 is too long (at most 40 characters)"},
      {with(&TRecord::CityKana, Repeated(256, "ｶ")), "CityKana is too long (at most 255 characters)"},
      {with(&TRecord::TownName, Repeated(1001, "町")), "TownName is too long (at most 1000 characters)"},
      {with(&TRecord::LongAddressKana, Repeated(2001, "ｱ")), "LongAddressKana is too long (at most 2000 characters)"},
  };
  for (const Case& c : writes) {
    kovel::Lines r = Update(c.record);
    // Result, text and code are joined so that one comparison covers all three. The closing bar
    // with nothing behind it means an empty ErrorCode.
    EXPECT_EQ(ReplyResult(r) + "|" + ReplyNode(r, "ErrorText") + "|" + ReplyNode(r, "ErrorCode"),
              "Fail|" + c.text + "|")
        << c.text;
    EXPECT_TRUE(server_->Log().WaitForLine("CONVERT", "UpdateDocument:*WARNING* refused: " + c.text)) << c.text;
  }
  struct Read {
    const char* command;
    Elements elements;
    std::vector<std::string> attrs;
    std::string text;
    // The operation's name in the log, which differs from the command: GetPostCode and
    // SearchPostCode both log as SelectDocument.
    const char* op;
  };
  const Read reads[] = {
      {"DeletePostCode", {{"UID", Repeated(256, "u")}}, {}, "UID is too long (at most 255 characters)", "DeleteDocument"},
      {"GetPostCode", {{"UID", Repeated(256, "u")}}, {}, "UID is too long (at most 255 characters)", "SelectDocument"},
      {"SearchPostCode", {{"PostCode5", Repeated(41, "1")}}, {}, "PostCode5 is too long (at most 40 characters)",
       "SelectDocument"},
      {"SearchPostCode", {{"LongAddressName", Repeated(2001, "住")}}, {},
       "LongAddressName is too long (at most 2000 characters)", "SelectDocument"},
  };
  for (const Read& c : reads) {
    EXPECT_EQ(ReplyNode(Call(c.command, c.elements, c.attrs), "ErrorText"), c.text) << c.text;
    EXPECT_TRUE(server_->Log().WaitForLine("CONVERT", std::string(c.op) + ":*WARNING* refused: " + c.text))
        << c.text;
  }
  // The refusals are logged as warnings, and no exception line may appear beside them.
  EXPECT_EQ(ExceptionLines(server_->Log(), "CONVERT"), std::vector<std::string>{});
  EXPECT_EQ(Items(Call("SearchPostCode", {}, {"uid_only=yes"})), std::vector<std::string>{});

  // At the limit: a "_" in the address makes the search's pattern longer
  // than the column, and the address is still found.
  TRecord full = Sample(Repeated(255, "u"), Repeated(1999, "住") + "_");
  full.LocalCode = Repeated(40, "地");
  full.TownName = Repeated(1000, "町");
  full.LongAddressKana = Repeated(2000, "ｱ");
  ASSERT_EQ(ReplyResult(Update(full)), "Success");
  EXPECT_EQ(Stored(full.UID), Joined(full));
  // The search runs in both ways of matching, part of the address and the whole of it, since each
  // must cope with a text of full length.
  for (const std::vector<std::string>& attrs : {std::vector<std::string>{}, {"exact_name_match=yes"}}) {
    std::vector<std::string> a = attrs;
    a.push_back("uid_only=yes");
    EXPECT_EQ(Items(Call("SearchPostCode", {{"LongAddressName", full.LongAddressName}, {"LocalCode", full.LocalCode}}, a)),
              std::vector<std::string>{"UID=" + full.UID});
  }
}

TEST_F(ConvertServer, DelayedWritesShowOnlyAfterDelayCommitAndRollBackToNothing) {
  // A delayed new record, rolled back, leaves nothing.
  kovel::Lines held = Update(Sample("R1", "one"), {"transaction=delay"});
  ASSERT_EQ(ReplyResult(held), "Success") << ReplyNode(held, "ErrorText");
  EXPECT_EQ(Stored("R1"), "(record not found or db-error)");  // not yet committed
  // UsedDB from the write's reply names the open transaction. The client must keep it, as it is
  // the only element sent to finish the write.
  kovel::Lines rb = Call("DelayRollback", {{"UsedDB", ReplyNode(held, "UsedDB")}});
  ASSERT_EQ(ReplyResult(rb), "Success") << ReplyNode(rb, "ErrorText");
  EXPECT_EQ(ReplyNode(rb, "UsedDB"), ReplyNode(held, "UsedDB"));
  EXPECT_EQ(Stored("R1"), "(record not found or db-error)");
  EXPECT_EQ(Items(Call("SearchPostCode", {}, {"uid_only=yes"})), std::vector<std::string>{});

  // Committed, it is there.
  held = Update(Sample("R1", "one"), {"transaction=delay"});
  // The same record is written again with the same UID, which also shows that the rollback left
  // nothing behind that blocks it.
  ASSERT_EQ(ReplyResult(Call("DelayCommit", {{"UsedDB", ReplyNode(held, "UsedDB")}})), "Success");
  EXPECT_EQ(Stored("R1"), Joined(Sample("R1", "one")));

  // A delayed delete rolled back leaves the record in place.
  kovel::Lines del = Call("DeletePostCode", {{"UID", "R1"}}, {"transaction=delay"});
  ASSERT_EQ(ReplyResult(del), "Success") << ReplyNode(del, "ErrorText");
  EXPECT_EQ(ReplyNode(del, "UID"), "R1");
  EXPECT_EQ(ReplyNode(del, "LastUpdate").size(), 19u);
  ASSERT_EQ(ReplyResult(Call("DelayRollback", {{"UsedDB", ReplyNode(del, "UsedDB")}})), "Success");
  EXPECT_EQ(Stored("R1"), Joined(Sample("R1", "one")));

  // Neither text is an index at all. "0" below has the form of one, but no delayed transaction
  // holds that session, and the answer says so.
  for (const char* usedDB : {"x", ""}) {
    EXPECT_EQ(ReplyNode(Call("DelayCommit", {{"UsedDB", usedDB}}), "ErrorText"), "Invalid session index");
  }
  EXPECT_EQ(ReplyNode(Call("DelayRollback", {{"UsedDB", "0"}}), "ErrorText"), "Session is not reserved. IDX = 0");
}

// Many clients write one record at once -- a new one, then one that is
// stored: writes that meet each other are tried again, each answers
// "Success" or, when its retries ran out on a busy machine, the service's
// own refusal, and the stored record is whole, one of those sent.
TEST_F(ConvertServer, SimultaneousWritesOfOneRecordAnswerInTheServicesWords) {
  // The one failure allowed, in the form outcome gives: result, error text and an empty error
  // code.
  const std::string busy = "Fail|record is being changed by another transaction, recordUID = SAME|";
  auto outcome = [](const kovel::Lines& r) {
    return ReplyResult(r) + "|" + ReplyNode(r, "ErrorText") + "|" + ReplyNode(r, "ErrorCode");
  };
  // In the first round no record exists and the writers compete to insert it. In the second they
  // compete to update the one left by the first.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> sent;
    // The complete text of each possible record, so that a stored record mixed from two writers
    // would match none of them.
    for (int i = 0; i < 16; ++i) sent.push_back(Joined(Sample("SAME", "address " + std::to_string(i))));
    int stored = 0;
    for (const kovel::Lines& r :
         AtOnce(16, [&](int i) { return Update(Sample("SAME", "address " + std::to_string(i))); })) {
      if (ReplyResult(r) == "Success") {
        ++stored;
      } else {
        EXPECT_EQ(outcome(r), busy);
      }
    }
    // At least one writer must get through; otherwise sixteen refusals would satisfy the loop
    // above.
    EXPECT_GT(stored, 0);
    EXPECT_NE(std::find(sent.begin(), sent.end(), Stored("SAME")), sent.end()) << Stored("SAME");
    // One row, although sixteen clients tried to insert the same UID at once.
    EXPECT_EQ(Items(Call("SearchPostCode", {}, {"uid_only=yes"})), std::vector<std::string>{"UID=SAME"});
  }
  // Deletes that come after the record is gone may answer "record not found". Any other failure
  // text, the busy one included, fails the test.
  for (const kovel::Lines& r : AtOnce(8, [&](int) { return Call("DeletePostCode", {{"UID", "SAME"}}); })) {
    if (ReplyResult(r) != "Success") EXPECT_EQ(ReplyNode(r, "ErrorText"), "record not found");
  }
  EXPECT_EQ(Stored("SAME"), "(record not found or db-error)");
  // The log too must speak in the service's words and not pass on the database's own messages.
  for (const std::string& line : server_->Log().Messages("CONVERT")) EXPECT_FALSE(DatabaseWords(line)) << line;
}

// A write beside a delayed one of the same record is tried again while the
// delayed transaction is open: it goes through once that ends in time, and
// is refused in the service's words when it does not.
TEST_F(ConvertServer, AWriteBesideADelayedOneWaitsForItOrIsRefused) {
  kovel::Lines held = Update(Sample("HELD", "delayed"), {"transaction=delay"});
  ASSERT_EQ(ReplyResult(held), "Success") << ReplyNode(held, "ErrorText");
  // This call blocks the thread that holds the delayed write, so the write cannot end meanwhile
  // and the retries must run out.
  kovel::Lines beside = Update(Sample("HELD", "beside"));
  EXPECT_EQ(ReplyResult(beside), "Fail");
  EXPECT_EQ(ReplyNode(beside, "ErrorText"), "record is being changed by another transaction, recordUID = HELD");
  EXPECT_EQ(ReplyNode(beside, "ErrorCode"), "");
  EXPECT_TRUE(server_->Log().WaitFor(
      "UpdateDocument:*WARNING* refused: record is being changed by another transaction, recordUID = HELD"));
  // The refused write beside it has not harmed the delayed transaction: it can still be committed,
  // and its text is what is stored.
  ASSERT_EQ(ReplyResult(Call("DelayCommit", {{"UsedDB", ReplyNode(held, "UsedDB")}})), "Success");
  EXPECT_EQ(Stored("HELD"), Joined(Sample("HELD", "delayed")));

  held = Update(Sample("HELD", "delayed again"), {"transaction=delay"});
  ASSERT_EQ(ReplyResult(held), "Success") << ReplyNode(held, "ErrorText");
  // The thread assigns beside by reference, so the variable must not be read before the join
  // below.
  std::thread writer([&] { beside = Update(Sample("HELD", "after")); });
  // The pause lets the writer run into the open transaction. It has to stay shorter than the time
  // the service spends on retries, or the write would be refused before the commit.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(ReplyResult(Call("DelayCommit", {{"UsedDB", ReplyNode(held, "UsedDB")}})), "Success");
  writer.join();
  EXPECT_EQ(ReplyResult(beside), "Success") << ReplyNode(beside, "ErrorText");
  // The waiting write lands after the commit, so its text replaces "delayed again".
  EXPECT_EQ(Stored("HELD"), Joined(Sample("HELD", "after")));
  for (const std::string& line : server_->Log().Messages("CONVERT")) EXPECT_FALSE(DatabaseWords(line)) << line;
}

// Three clients forget their delayed writes (they died between the write
// and its commit), which take every session of CONVERT's default pool
// until the pool's check rolls them back. Their late finishes -- each
// client's first, its retry, its DelayRollback -- are all refused with
// the client's own UsedDB, and a new delayed write takes a session at
// once; none of the late finishes meets it.
class ConvertForgottenDelay : public ConvertServer {
 protected:
  // In seconds. Short, because the test has to sit through it, but long enough for three writes to
  // be open together.
  static constexpr int kDelayTimeOut = 5;
  void Tune(CastraServer::Options& o) override {
    // Erasing the setting brings back the default pool size, which the three forgotten writes
    // fill.
    o.Settings.erase("Class/Convert/SessionPool");
    o.Settings["Class/Convert/DelayTimeOut"] = std::to_string(kDelayTimeOut);
  }
};

TEST_F(ConvertForgottenDelay, LateFinishesNeverFinishAnotherClientsDelayedWrite) {
  const std::string late = "Delayed transaction was rolled back after its time-out. IDX = ";
  std::vector<std::string> forgotten;
  // These transactions are left open on purpose; their UsedDB texts are kept for the late
  // finishes.
  for (int i = 0; i < 3; ++i) {
    kovel::Lines r = Update(Sample("F" + std::to_string(i), "forgotten"), {"transaction=delay"});
    ASSERT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
    forgotten.push_back(ReplyNode(r, "UsedDB"));
  }
  for (std::size_t i = 0; i < forgotten.size(); ++i) {
    // ID is the session's place in the pool and IDX the UsedDB of the write it held. Waiting for
    // all three lines makes sure that each session was given up before the next write asks for
    // one; the 30 seconds leave ample room beyond the time-out of 5.
    ASSERT_TRUE(server_->Log().WaitForLine(
        "IBPSessionPool", "TimeOutChecker: session released. ID = " + std::to_string(i) + ", IDX = " + forgotten[i], 1,
        std::chrono::seconds(30)));
  }
  kovel::Lines other = Update(Sample("B1", "other"), {"transaction=delay"});
  ASSERT_EQ(ReplyResult(other), "Success") << ReplyNode(other, "ErrorText");
  // The commands are sent by all three clients in turn while the new write is open, so one that
  // reached a reused session by its place in the pool would hit that write.
  for (const char* command : {"DelayCommit", "DelayCommit", "DelayRollback"}) {
    for (const std::string& used : forgotten) {
      kovel::Lines r = Call(command, {{"UsedDB", used}});
      EXPECT_EQ(ReplyResult(r), "Fail") << command << " " << used;
      EXPECT_EQ(ReplyNode(r, "ErrorText"), late + used) << command << " " << used;
    }
  }
  // The commit succeeds, which it could not if one of the late finishes had already ended this
  // transaction.
  ASSERT_EQ(ReplyResult(Call("DelayCommit", {{"UsedDB", ReplyNode(other, "UsedDB")}})), "Success");
  EXPECT_EQ(Stored("B1"), Joined(Sample("B1", "other")));
  for (const char* uid : {"F0", "F1", "F2"}) EXPECT_EQ(Stored(uid), "(record not found or db-error)") << uid;
}

// With a pool of one session: a finish sent again after its Success, a
// late one, one from before a restart -- each names its own delayed write
// alone and never finishes another client's on that session
// (support/DelayFinishCases.h).
class ConvertOneSession : public ConvertServer {
 protected:
  static constexpr int kDelayTimeOut = 5;
  void Tune(CastraServer::Options& o) override {
    // With a single session each delayed write has to use the one that the write before it had, so
    // a finish going by the session alone would hit the wrong write.
    o.Settings["Class/Convert/SessionPool"] = "1";
    o.Settings["Class/Convert/DelayTimeOut"] = std::to_string(kDelayTimeOut);
  }
};

// Clients A and B write one post code's address; each busy client a post
// code of its own.
TEST_F(ConvertOneSession, EachFinishNamesItsOwnDelayedWrite) {
  TDelayedWrites w;
  w.Service = "CONVERT";
  w.PoolModule = "IBPSessionPool";
  w.Checker = "TimeOutChecker";
  // Clients with a one-letter name share the record "AB"; longer names serve as UIDs of their own,
  // so those clients do not block one another on a record.
  w.Write = [&](const std::string& Client, const std::string& Value) {
    return Update(Sample(Client.size() == 1 ? "AB" : Client, Value), {"transaction=delay"});
  };
  // The finish is built from the reply to the write, so a reply kept from earlier yields the late
  // finish of that write.
  w.Finish = [](const kovel::Lines& Written) { return Elements{{"UsedDB", ReplyNode(Written, "UsedDB")}}; };
  // The client is ignored: whoever wrote, the shared record "AB" is the one looked at.
  w.Stored = [&](const std::string&, const std::string& Value) { return Stored("AB") == Joined(Sample("AB", Value)); };
  // The time-out is handed over so that the helper waits by the same value the server was started
  // with.
  ExpectEachFinishNamesItsOwnDelayedWrite(*server_, w, std::chrono::seconds(kDelayTimeOut));
}

TEST_F(ConvertServer, DeleteOneAllOrNone) {
  for (const char* uid : {"D1", "D2", "D3"}) ASSERT_EQ(ReplyResult(Update(Sample(uid, uid))), "Success");
  // Neither a UID nor all_records is given. The command refuses this and does not take it as a
  // request to delete everything.
  kovel::Lines none = Call("DeletePostCode");
  EXPECT_EQ(ReplyNode(none, "ErrorText"), "UID parameter error");
  EXPECT_EQ(ReplyNode(none, "ErrorCode"), "ERR01001");
  // A missing parameter is not logged as an exception, while a UID that matches no record is, as
  // the lines below show.
  EXPECT_FALSE(server_->Log().Contains("DeleteDocument:*EXCEPTION* UID parameter error"));
  kovel::Lines missing = Call("DeletePostCode", {{"UID", "D9"}});
  EXPECT_EQ(ReplyNode(missing, "ErrorText"), "record not found");
  EXPECT_TRUE(server_->Log().WaitFor("IBFileDelete:*EXCEPTION* record not found"));

  kovel::Lines one = Call("DeletePostCode", {{"UID", "D1"}});
  ASSERT_EQ(ReplyResult(one), "Success");
  EXPECT_EQ(ReplyNode(one, "UID"), "D1");
  EXPECT_EQ(Items(Call("SearchPostCode", {}, {"uid_only=yes"})),
            (std::vector<std::string>{"UID=D2", "UID=D3"}));

  // all_records overrides the UID: D3 is deleted too, though the request names D2.
  kovel::Lines all = Call("DeletePostCode", {{"UID", "D2"}}, {"all_records=yes"});
  ASSERT_EQ(ReplyResult(all), "Success");
  // No single record's stamp fits here, so the reply carries this fixed date in place of one.
  EXPECT_EQ(ReplyNode(all, "LastUpdate"), "1899/12/30 00:00:00");
  EXPECT_EQ(Items(Call("SearchPostCode", {}, {"uid_only=yes"})), std::vector<std::string>{});
}

TEST_F(ConvertServer, SelectByDayAndSearchByFields) {
  // The stamps sit at the edges of 2 January: S1 one second before the day, S2 in its first
  // second, S3 in its last, S4 at the midnight that ends it.
  ASSERT_EQ(ReplyResult(Update(Sample("S1", "東京都千代田区千代田"), {"timestamp=2024/01/01 23:59:59"})), "Success");
  ASSERT_EQ(ReplyResult(Update(Sample("S2", "東京都千代田区丸の内"), {"timestamp=2024/01/02 00:00:00"})), "Success");
  ASSERT_EQ(ReplyResult(Update(Sample("S3", "東京都港区芝公園"), {"timestamp=2024/01/02 23:59:59"})), "Success");
  ASSERT_EQ(ReplyResult(Update(Sample("S4", "大阪府100%_区"), {"timestamp=2024/01/03 00:00:00"})), "Success");

  // Both bounds are whole days and both are included: the same day as From and To returns S2 and
  // S3.
  EXPECT_EQ(Items(Call("SelectPostCode", {{"LastUpdateFrom", "2024/01/02"}, {"LastUpdateTo", "2024/01/02"}})),
            (std::vector<std::string>{"S2|2024/01/02 00:00:00", "S3|2024/01/02 23:59:59"}));
  EXPECT_EQ(Items(Call("SelectPostCode", {{"LastUpdateFrom", "2024/01/03"}})),
            (std::vector<std::string>{"S4|2024/01/03 00:00:00"}));
  // The time of day in a bound is ignored: S1 is stamped 23:59:59, later than the 12:00 given, and
  // is still found.
  EXPECT_EQ(Items(Call("SelectPostCode", {{"LastUpdateTo", "2024/01/01 12:00"}})),
            (std::vector<std::string>{"S1|2024/01/01 23:59:59"}));
  EXPECT_EQ(ReplyNode(Call("SelectPostCode", {{"LastUpdateTo", "tomorrow"}}), "ErrorText"),
            "'tomorrow' is not a valid date and time");

  auto uids = [&](const Elements& e, const std::vector<std::string>& attrs = {}) {
    std::vector<std::string> a = attrs;
    a.push_back("uid_only=yes");
    return Items(Call("SearchPostCode", e, a));
  };
  using V = std::vector<std::string>;
  // Without exact_name_match the text may stand anywhere in the address; with it, the whole
  // address must be equal, so the next search finds nothing.
  EXPECT_EQ(uids({{"LongAddressName", "千代田区"}}), (V{"UID=S1", "UID=S2"}));
  EXPECT_EQ(uids({{"LongAddressName", "千代田区"}}, {"exact_name_match=yes"}), V{});
  EXPECT_EQ(uids({{"LongAddressName", "東京都港区芝公園"}}, {"exact_name_match=yes"}), V{"UID=S3"});
  // Conditions are joined by "and": S1 and S2 match the address, but the date bound drops S1.
  EXPECT_EQ(uids({{"LongAddressName", "千代田"}, {"LastUpdateFrom", "2024/01/02"}}), V{"UID=S2"});
  EXPECT_EQ(uids({{"UID", "S3"}, {"PostCode7", "1000001"}, {"LocalCode", "13101"}}), V{"UID=S3"});
  EXPECT_EQ(uids({{"PostCode5", "999"}}), V{});
  // "%" stands for any run of characters: words in order, with anything
  // between them; "_" is itself.
  EXPECT_EQ(uids({{"LongAddressName", "東京都%公園"}}), V{"UID=S3"});
  EXPECT_EQ(uids({{"LongAddressName", "千代田%丸"}}), V{"UID=S2"});
  // The words of a "%" search have to appear in the order given, and in S3 they come the other way
  // round.
  EXPECT_EQ(uids({{"LongAddressName", "公園%東京都"}}), V{});
  EXPECT_EQ(uids({{"LongAddressName", "%"}}), (V{"UID=S1", "UID=S2", "UID=S3", "UID=S4"}));
  // In S4's address "100%_" the text has a 0, then any run of characters, then a real "_".
  EXPECT_EQ(uids({{"LongAddressName", "0%_"}}), V{"UID=S4"});
  EXPECT_EQ(uids({{"LongAddressName", "_"}}), V{"UID=S4"});
  // If "_" stood for any one character, this would match 千代田区 in S1 and S2.
  EXPECT_EQ(uids({{"LongAddressName", "千代_区"}}), V{});

  kovel::Lines address = Call("SearchPostCode", {{"UID", "S3"}}, {"address_only=yes"});
  // address_only cuts the record to UID, PostCode7, address and its kana. The kana names another
  // ward because Sample gives each record the same.
  EXPECT_EQ(Items(address), V{"S3|1000001|東京都港区芝公園|ﾄｳｷｮｳﾄﾁﾖﾀﾞｸﾁﾖﾀﾞ"});
  kovel::Lines full = Call("SearchPostCode", {{"UID", "S3"}});
  // Joined ends with a bar, so the stamp, which follows the twelve fields as a thirteenth, is
  // simply appended.
  EXPECT_EQ(Items(full), V{Joined(Sample("S3", "東京都港区芝公園")) + "2024/01/02 23:59:59"});
}

TEST_F(ConvertServer, ListsStopAtMaxList) {
  // 101 records are one more than the first limit below and exactly the second, which brings out
  // the edge on both sides.
  for (int i = 0; i < 101; ++i) {
    ASSERT_EQ(ReplyResult(Update(Sample("M" + std::to_string(i), "x"))), "Success");
  }
  kovel::Lines cut = Call("SearchPostCode", {}, {"maxlist=100", "uid_only=yes"});
  EXPECT_EQ(Items(cut).size(), 100u);
  EXPECT_EQ(ReplyNode(cut, "BreakList"), "True");
  kovel::Lines whole = Call("SelectPostCode", {}, {"maxlist=101"});
  EXPECT_EQ(Items(whole).size(), 101u);
  // A list that just fills its limit is complete, so BreakList is missing or empty. It is "True"
  // when records were left out.
  EXPECT_EQ(DocText(whole, "Reply/BreakList"), "");
  kovel::Lines byDefault = Call("SelectPostCode");
  // Without maxlist the limit is 50.
  EXPECT_EQ(Items(byDefault).size(), 50u);
  EXPECT_EQ(ReplyNode(byDefault, "BreakList"), "True");
  EXPECT_EQ(ReplyNode(Call("SelectPostCode", {}, {"maxlist=many"}), "ErrorText"),
            "'many' is not a valid integer value");
}

TEST(ConvertStartup, AMissingDatabaseKeepsTheModuleOffAndSaysWhy) {
  FirebirdScratch scratch;
  // A path in the scratch directory where no database is made, since DbInit is not called here.
  const std::string missing = scratch.File("MISSING.IB");
  CastraServer s(ConvertOptions(missing));
  s.Start();
  // Both texts are needed: that the initialisation failed, and which file was the cause.
  ASSERT_TRUE(s.Log().WaitFor("initialization failed. msg =") && s.Log().WaitFor(missing));
  EXPECT_TRUE(s.WaitModule("CONVERT", "OFFLINE"));
  // KnotToKPH is pure arithmetic and needs no database, yet it is refused: the module is offline
  // as a whole, with a service error code in place of one of CONVERT's own.
  kovel::Lines r = s.Call("CONVERT", "KnotToKPH", {{"Value", "1"}});
  EXPECT_EQ(ReplyResult(r), "Fail");
  EXPECT_EQ(ReplyNode(r, "ErrorCode"), "SVC01001");
}

}  // namespace
