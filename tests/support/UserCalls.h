// Helpers of the USER server tests: a server with its own USER.IB, requests
// with a user document or a list of records, and readers of replies and of
// the record files the server wrote.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"

namespace user_test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Makes the project's USER.IB in Scratch (or a sub-folder of it).
inline std::string MakeUserDb(const castra_test::FirebirdScratch& Scratch, const std::string& Sub = "") {
  std::string dir = Sub.empty() ? Scratch.Dir() : Scratch.File(Sub);
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  std::string file = dir + "/USER.IB";
  if (castra_test::FirebirdScratch::DbInit(file) != 0) throw std::runtime_error("castra-dbinit failed for " + file);
  return file;
}

inline castra_test::CastraServer::Options UserOptions(const std::string& DbFile) {
  castra_test::CastraServer::Options o;
  o.Firebird = "localhost:3050";
  o.Settings["Class/User/DatabaseFile"] = DbFile;
  o.Settings["Class/User/SessionPool"] = "4";
  return o;
}

// USER and COUNTER switched on at start, each on a fresh database of its
// own in Scratch (sub-folders "user" and "counter"), on the local Firebird.
inline void AddUserAndCounter(castra_test::CastraServer::Options& O, const castra_test::FirebirdScratch& Scratch) {
  O.Firebird = "localhost:3050";
  O.Settings["Class/User/AutoOnline"] = "True";
  O.Settings["Class/User/DatabaseFile"] = MakeUserDb(Scratch, "user");
  O.Settings["Class/User/SessionPool"] = "4";
  O.Settings["Class/Counter/AutoOnline"] = "True";
  O.Settings["Class/Counter/DatabaseFile"] = Scratch.MakeCounterDb("counter");
  O.Settings["Class/Counter/SessionPool"] = "3";
}

// Sets the text at Path ("Login/LoginName") below Node, making the
// elements that are missing.
inline void SetPathText(pugi::xml_node Node, const std::string& Path, const std::string& Text) {
  std::stringstream parts(Path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    pugi::xml_node c = Node.child(part.c_str());
    Node = c ? c : Node.append_child(part.c_str());
  }
  Node.text().set(Text.c_str());
}

// A USER request. User: paths below the User element ("Account/UID",
// "Login/LoginName") and their texts, in document order; Records: texts of
// List/Records/Item.
inline kovel::Lines Request(const std::string& Command, const Fields& Elements = {},
                            const std::vector<std::string>& Attrs = {}, const Fields& User = {},
                            const std::vector<std::string>& Records = {}) {
  kovel::Lines req;
  kovel::BuildCmdSkel2("USER", Command, req, Attrs);
  for (const auto& [k, v] : Elements) kovel::AddRequestNode(k, v, req);
  if (!User.empty() || !Records.empty()) {
    pugi::xml_document d;
    kovel::LoadLines(d, req);
    if (!User.empty()) {
      pugi::xml_node user = d.document_element().append_child("Document").append_child("User");
      for (const auto& [path, text] : User) SetPathText(user, path, text);
    }
    if (!Records.empty()) {
      pugi::xml_node r = d.document_element().append_child("List").append_child("Records");
      for (const auto& t : Records) r.append_child("Item").text().set(t.c_str());
    }
    req = kovel::SaveLines(d);
  }
  return req;
}

// ReplaceUser as a client that edits a user sends it: the User of the
// GetUser reply Got, the texts of Changes (paths below User) set in it, and
// the LastUpdate that Got gave.
inline kovel::Lines ReplaceRead(const kovel::Lines& Got, const std::string& UID, const Fields& Changes) {
  pugi::xml_document got;
  kovel::LoadLines(got, Got);
  pugi::xml_document d;
  kovel::LoadLines(d, Request("ReplaceUser", {{"UID", UID}, {"LastUpdate", castra_test::ReplyNode(Got, "LastUpdate")}}));
  pugi::xml_node user = d.document_element().append_child("Document").append_copy(kovel::FindPath(got, "Document/User"));
  for (const auto& [path, text] : Changes) SetPathText(user, path, text);
  return kovel::SaveLines(d);
}

// A user document with a login name and the usual flags.
inline Fields UserDoc(const std::string& UID, const std::string& LoginName, Fields More = {}) {
  Fields f = {{"Account/UID", UID},           {"Account/Name", LoginName + "-name"},
              {"Account/Department", "Dept"}, {"Permission/AllowLogin", "Yes"},
              {"Login/LoginName", LoginName}, {"Login/EncryptedPassword", ""}};
  for (auto& m : More) {
    bool replaced = false;
    for (auto& e : f) {
      if (e.first == m.first) {
        e.second = m.second;
        replaced = true;
      }
    }
    if (!replaced) f.push_back(m);
  }
  return f;
}

inline std::string ErrorOf(const kovel::Lines& Reply) {
  return kovel::XmtReplaceXMLText(castra_test::ReplyNode(Reply, "ErrorText"), false);
}

// "Result|ErrorText|ErrorCode".
inline std::string Outcome(const kovel::Lines& Reply) {
  return castra_test::ReplyResult(Reply) + "|" + ErrorOf(Reply) + "|" +
         castra_test::ReplyNode(Reply, "ErrorCode");
}

// For each child of Message/List/Records: its name and, for an Item, its
// children as name/text pairs (else the text as one pair).
inline std::vector<Fields> Rows(const kovel::Lines& Reply) {
  std::vector<Fields> out;
  if (Reply.empty()) return out;
  pugi::xml_document d;
  kovel::LoadLines(d, Reply);
  for (pugi::xml_node i = kovel::FindPath(d, "List/Records").first_child(); i; i = i.next_sibling()) {
    if (i.type() != pugi::node_element) continue;
    Fields f;
    if (std::string(i.name()) == "Item") {
      for (pugi::xml_node c = i.first_child(); c; c = c.next_sibling()) f.emplace_back(c.name(), c.text().get());
    } else {
      f.emplace_back(i.name(), i.text().get());
    }
    out.push_back(std::move(f));
  }
  return out;
}

inline std::string Field(const Fields& Row, const std::string& Name) {
  for (const auto& [k, v] : Row) {
    if (k == Name) return v;
  }
  return "<none>";
}

// The value of Name in every row, sorted.
inline std::vector<std::string> Column(const kovel::Lines& Reply, const std::string& Name) {
  std::vector<std::string> out;
  for (const auto& r : Rows(Reply)) out.push_back(Field(r, Name));
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& Path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(Path, ec));
}

// A record file as the server wrote it, parsed (its declaration decides
// the encoding).
inline std::string RecordText(const std::string& Path, const std::string& Element) {
  pugi::xml_document d;
  kovel::LoadBytes(d, ReadFile(Path));
  return kovel::GetPathText(d, Element);
}

// The USER server of a test: its own database, the SESSION service beside
// it.
class UserServerFixture : public ::testing::Test {
 protected:
  void SetUp() override { StartServer({}); }

  void StartServer(const std::map<std::string, std::string>& Extra) {
    db_ = MakeUserDb(scratch_);
    castra_test::CastraServer::Options o = UserOptions(db_);
    for (const auto& [k, v] : Extra) o.Settings[k] = v;
    server_ = std::make_unique<castra_test::CastraServer>(o);
    server_->Start();
    ASSERT_TRUE(server_->WaitModule("USER", "ONLINE")) << server_->StderrText();
    ASSERT_TRUE(server_->WaitModule("SESSION", "ONLINE"));
  }

  kovel::Lines Call(const kovel::Lines& Req) { return server_->Call(Req); }
  kovel::Lines Call(const std::string& Command, const Fields& Elements = {},
                    const std::vector<std::string>& Attrs = {}, const Fields& User = {},
                    const std::vector<std::string>& Records = {}) {
    return server_->Call(Request(Command, Elements, Attrs, User, Records));
  }
  // CreateUser that must succeed; its reply.
  kovel::Lines Create(const Fields& User, const std::vector<std::string>& Attrs = {}) {
    kovel::Lines r = Call("CreateUser", {}, Attrs, User);
    EXPECT_EQ(castra_test::ReplyResult(r), "Success") << ErrorOf(r);
    return r;
  }
  std::string UsersFolder() const { return server_->ConfigFolder() + "/Users"; }
  // The log lines travel as datagrams and may come in after the reply:
  // waits for one that holds Needle.
  bool Logged(const std::string& Needle) { return server_->Log().WaitFor(Needle); }

  castra_test::FirebirdScratch scratch_;
  std::string db_;  // the server's USER.IB
  std::unique_ptr<castra_test::CastraServer> server_;
};

}  // namespace user_test
