// Helpers of the SESSION server tests: requests with payload blocks, and
// readers of replies.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"

namespace session_test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A SESSION request. Session: children of Document/Session (a session
// document) when not empty; Records: texts of List/Records/Item.
inline kovel::Lines Request(const std::string& Command, const Fields& Elements = {},
                            const std::vector<std::string>& Attrs = {}, const Fields& Session = {},
                            const std::vector<std::string>& Records = {}) {
  kovel::Lines req;
  kovel::BuildCmdSkel2("SESSION", Command, req, Attrs);
  for (const auto& [k, v] : Elements) kovel::AddRequestNode(k, v, req);
  if (!Session.empty() || !Records.empty()) {
    pugi::xml_document d;
    kovel::LoadLines(d, req);
    if (!Session.empty()) {
      pugi::xml_node s = d.document_element().append_child("Document").append_child("Session");
      for (const auto& [k, v] : Session) s.append_child(k.c_str()).text().set(v.c_str());
    }
    if (!Records.empty()) {
      pugi::xml_node r = d.document_element().append_child("List").append_child("Records");
      for (const auto& t : Records) r.append_child("Item").text().set(t.c_str());
    }
    req = kovel::SaveLines(d);
  }
  return req;
}

// The request as another client host would send it.
inline kovel::Lines From(const std::string& Host, kovel::Lines Req) {
  kovel::SetRequestHeaderSender(Host, "00-00-00-00-00-01", Req);
  return Req;
}

// ErrorText as the server meant it (unescaped).
inline std::string ErrorOf(const kovel::Lines& Reply) {
  return kovel::XmtReplaceXMLText(castra_test::ReplyNode(Reply, "ErrorText"), false);
}

// "Result|ErrorText|ErrorCode", for compact expectations.
inline std::string Outcome(const kovel::Lines& Reply) {
  return castra_test::ReplyResult(Reply) + "|" + ErrorOf(Reply) + "|" +
         castra_test::ReplyNode(Reply, "ErrorCode");
}

// The texts of the children of Message/<Path> (e.g. "List/Records").
inline std::vector<std::string> ChildTexts(const kovel::Lines& Reply, const std::string& Path) {
  std::vector<std::string> out;
  if (Reply.empty()) return out;
  pugi::xml_document d;
  kovel::LoadLines(d, Reply);
  for (pugi::xml_node c = kovel::FindPath(d, Path).first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) out.push_back(c.text().get());
  }
  return out;
}

// For each Item of Message/List/Records, its children as name/text pairs.
inline std::vector<Fields> Items(const kovel::Lines& Reply) {
  std::vector<Fields> out;
  pugi::xml_document d;
  kovel::LoadLines(d, Reply);
  for (pugi::xml_node i = kovel::FindPath(d, "List/Records").child("Item"); i; i = i.next_sibling("Item")) {
    Fields f;
    for (pugi::xml_node c = i.first_child(); c; c = c.next_sibling()) f.emplace_back(c.name(), c.text().get());
    out.push_back(std::move(f));
  }
  return out;
}

// The tokens listed by ListAllSessions.
inline std::vector<std::string> SessionTokens(castra_test::CastraServer& s) {
  std::vector<std::string> out;
  for (const auto& item : Items(s.Call(Request("ListAllSessions", {}, {"short_list=yes"})))) {
    out.push_back(item.at(0).second);
  }
  return out;
}

// A new session; its token ("" when refused).
inline std::string NewSession(castra_test::CastraServer& s, const Fields& Session = {}) {
  return castra_test::ReplyNode(s.Call(Request("CreateSession", {}, {}, Session)), "SessionToken");
}

}  // namespace session_test
