// Helpers of the TRANSFER server tests: databases made by castra-dbinit,
// a server with its own TRANSFER.IB, queue jobs written and read through
// the protocol.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"

namespace transfer_test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Makes the project's database Name ("TRANSFER.IB") in a sub-folder of
// Scratch; returns its path.
inline std::string MakeDb(const castra_test::FirebirdScratch& Scratch, const std::string& Sub,
                          const std::string& Name) {
  const std::string dir = Scratch.File(Sub);
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  const std::string file = dir + "/" + Name;
  if (castra_test::FirebirdScratch::DbInit(file) != 0) throw std::runtime_error("castra-dbinit failed for " + file);
  return file;
}

// A server with TRANSFER on its own queue database and only the services
// a test names besides it.
inline castra_test::CastraServer::Options TransferOptions(const std::string& TransferDb) {
  castra_test::CastraServer::Options o;
  o.Firebird = "localhost:3050";
  o.Settings["Class/Transfer/DatabaseFile"] = TransferDb;
  o.Settings["Class/Transfer/SessionPool"] = "4";
  // No run starts unless a test wants one.
  o.Settings["Class/Transfer/JobExecTimerInterval"] = "3600";
  for (const char* section : {"Counter", "Convert", "User", "Oracle", "Alarm", "Mail", "Serial", "MQTT", "XBEE",
                              "DIRUVAZA"}) {
    o.Settings[std::string("Class/") + section + "/AutoOnline"] = "False";
  }
  return o;
}

// A TRANSFER request with request elements and command attributes; Target
// fields, when given, go into Document/Target.
inline kovel::Lines TransferRequest(const std::string& Command, const Fields& Elements = {},
                                    const std::vector<std::string>& Attrs = {}, const Fields& Target = {}) {
  kovel::Lines req;
  kovel::BuildCmdSkel2("TRANSFER", Command, req, Attrs);
  pugi::xml_document d;
  kovel::LoadLines(d, req);
  for (const auto& [k, v] : Elements) {
    pugi::xml_node e = d.document_element().child("Request").append_child(k.c_str());
    e.text().set(v.c_str());
  }
  if (!Target.empty()) {
    pugi::xml_node t = d.document_element().append_child("Document").append_child("Target");
    for (const auto& [k, v] : Target) t.append_child(k.c_str()).text().set(v.c_str());
  }
  return kovel::SaveLines(d);
}

// RequestJobCache with one Target per entry of {class, uid, mode} (an
// empty field is left out).
inline kovel::Lines CacheRequest(const std::vector<std::vector<std::string>>& Targets, bool Start = false) {
  kovel::Lines req;
  kovel::BuildCmdSkel2("TRANSFER", "RequestJobCache", req, Start ? kovel::Lines{"start_transfer=yes"} : kovel::Lines{});
  pugi::xml_document d;
  kovel::LoadLines(d, req);
  pugi::xml_node records = d.document_element().append_child("List").append_child("Records");
  const char* const names[] = {"TargetClass", "TargetUID", "SyncMode"};
  for (const auto& t : Targets) {
    pugi::xml_node target = records.append_child("Target");
    for (std::size_t i = 0; i < t.size() && i < 3; ++i) {
      if (!t[i].empty()) target.append_child(names[i]).text().set(t[i].c_str());
    }
  }
  return kovel::SaveLines(d);
}

// CONFIG WriteConfig of an application element with one child.
inline kovel::Lines WriteConfigRequest(const std::string& Index, const std::string& Application,
                                       const std::string& Value) {
  kovel::Lines req;
  kovel::BuildCmdSkel("CONFIG", "WriteConfig", req, false);
  kovel::AddRequestNode("ConfigIndex", Index, req);
  pugi::xml_document d;
  kovel::LoadLines(d, req);
  d.document_element().append_child("Document").append_child(Application.c_str()).append_child("Value").text().set(
      Value.c_str());
  return kovel::SaveLines(d);
}

// A job's Target fields in their order.
inline Fields Job(const std::string& UID, const std::string& Class, const std::string& TargetUID,
                  const std::string& Mode, const std::string& Status, const std::string& Retry,
                  const std::string& Order, const std::string& Stamp = "2024/05/06 07:08:09") {
  return {{"UID", UID},       {"TargetClass", Class}, {"TargetUID", TargetUID}, {"SyncMode", Mode},
          {"RequestTimeStamp", Stamp}, {"TransferStatus", Status}, {"RetryCount", Retry},
          {"OrderNumber", Order}};
}

// "Result|ErrorText|ErrorCode" of a reply.
inline std::string Outcome(const kovel::Lines& r) {
  return castra_test::ReplyResult(r) + "|" + castra_test::ReplyNode(r, "ErrorText") + "|" +
         castra_test::ReplyNode(r, "ErrorCode");
}

// The children of the reply's List/Records: for an Item
// "uid|class|targetuid|mode|status|retry|order", else the element's text.
inline std::vector<std::string> Records(const kovel::Lines& Reply) {
  pugi::xml_document d;
  kovel::LoadLines(d, Reply);
  std::vector<std::string> out;
  for (pugi::xml_node n : kovel::FindPath(d, "List/Records").children()) {
    if (std::string(n.name()) != "Item") {
      out.push_back(n.text().get());
      continue;
    }
    std::string line;
    for (const char* f : {"UID", "TargetClass", "TargetUID", "SyncMode", "TransferStatus", "RetryCount", "OrderNumber"}) {
      line += std::string(line.empty() ? "" : "|") + n.child_value(f);
    }
    out.push_back(line);
  }
  return out;
}

// The queue as "class|targetuid|mode|status|retry" lines in order number
// order.
inline std::vector<std::string> Queue(castra_test::CastraServer& S) {
  kovel::Lines r = S.Call(TransferRequest("SearchJob", {}, {"maxlist=100000", "sort_by_ordernumber=yes"}));
  EXPECT_EQ(castra_test::ReplyResult(r), "Success") << castra_test::ReplyNode(r, "ErrorText");
  std::vector<std::string> out;
  for (const std::string& line : Records(r)) out.push_back(line.substr(line.find('|') + 1, line.rfind('|') - line.find('|') - 1));
  return out;
}

// Waits until Pred holds, polling; true when it did within Timeout.
template <class Pred>
bool WaitUntil(Pred&& P, std::chrono::milliseconds Timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (P()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return P();
}

}  // namespace transfer_test
