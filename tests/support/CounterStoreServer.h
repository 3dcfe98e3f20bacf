// Test support for the COUNTER stores on the real server: a server with a
// fresh COUNTER.IB per test, requests with element texts escaped the way
// clients escape them, the items of list replies, and a direct connection
// to the test's database for rows a request cannot make (times with
// fractions of a second) and for looking at what is stored.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"

namespace castra_test {

using Elements = std::vector<std::pair<std::string, std::string>>;

inline std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
inline std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

// "Result|ErrorText" of a reply, the error text decoded.
inline std::string Outcome(const kovel::Lines& r) {
  return ReplyResult(r) + "|" + Dec(ReplyNode(r, "ErrorText"));
}

// The texts at Path (below Message) of every child element of the block
// at Block, decoded; for items with children, Field names the child.
inline std::vector<std::string> Items(const kovel::Lines& Reply, const std::string& Block = "List/Records",
                                      const std::string& Field = "") {
  pugi::xml_document d;
  kovel::LoadLines(d, Reply);
  std::vector<std::string> out;
  for (pugi::xml_node i : kovel::FindPath(d, Block).children("Item")) {
    out.push_back(Dec(Field.empty() ? i.text().get() : i.child(Field.c_str()).text().get()));
  }
  return out;
}

class CounterStoreServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dbFile_ = scratch_.MakeCounterDb();
    CastraServer::Options o;
    o.Firebird = "localhost:3050";
    o.Settings["Class/Counter/DatabaseFile"] = dbFile_;
    o.Settings["Class/Counter/SessionPool"] = std::to_string(Sessions);
    server_ = std::make_unique<CastraServer>(o);
    server_->Start();
    ASSERT_TRUE(server_->WaitModule("COUNTER", "ONLINE"));
  }

  // COUNTER's session pool; a fixture that runs more clients at once sets
  // it in its constructor.
  int Sessions = 4;

  // A request with the given elements (texts as sent) and Command
  // attributes ("maxlist=3").
  kovel::Lines Request(const std::string& Command, const Elements& E = {},
                       const std::vector<std::string>& Attrs = {}) {
    kovel::Lines req;
    kovel::BuildCmdSkel2("COUNTER", Command, req, Attrs);
    for (const auto& [k, v] : E) kovel::AddRequestNode(k, v, req);
    return req;
  }
  kovel::Lines Call(const std::string& Command, const Elements& E = {},
                    const std::vector<std::string>& Attrs = {}) {
    return server_->Call(Request(Command, E, Attrs));
  }
  // The same request over the UTF-8 commands (the document travels, and
  // is answered, in UTF-8 rather than Shift_JIS).
  kovel::Lines CallUtf8(kovel::Lines Req) { return server_->CallUtf8(std::move(Req)); }
  // Call that must succeed.
  kovel::Lines Ok(const std::string& Command, const Elements& E = {},
                  const std::vector<std::string>& Attrs = {}) {
    kovel::Lines r = Call(Command, E, Attrs);
    EXPECT_EQ(ReplyResult(r), "Success") << Command << ": " << Dec(ReplyNode(r, "ErrorText"));
    return r;
  }

  // Waits for a log line holding Text with no letter right before it, so
  // that a handler's line ("UpdateDBString:...") is not taken for its
  // worker's ("IBUpdateDBString:...").
  bool Logged(const std::string& Text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      for (const auto& l : server_->Log().Lines()) {
        for (size_t at = l.find(Text); at != std::string::npos; at = l.find(Text, at + 1)) {
          if (at == 0 || !std::isalpha(static_cast<unsigned char>(l[at - 1]))) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // A request and the "Result|ErrorText" it must get.
  struct Expected {
    const char* command;
    Elements elements;
    std::vector<std::string> attrs;
    const char* outcome;
  };
  void ExpectOutcomes(const std::vector<Expected>& Cases) {
    for (const Expected& c : Cases) {
      EXPECT_EQ(Outcome(Call(c.command, c.elements, c.attrs)), c.outcome) << c.command;
    }
  }

  // One statement on the test's database, committed; Bind sets its
  // parameters, Row reads each row.
  template <class Bind, class Row>
  void Sql(const std::string& Text, Bind bind, Row row) {
    FirebirdScratch::Exec(dbFile_, Text, bind, row);
  }
  void Sql(const std::string& Text) {
    Sql(Text, [](auto&) {}, [](auto&) {});
  }

  FirebirdScratch scratch_;
  std::string dbFile_;
  std::unique_ptr<CastraServer> server_;
};

}  // namespace castra_test
