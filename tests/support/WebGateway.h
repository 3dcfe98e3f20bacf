// Test support for the HTTP gateway on the real server: a server with its
// own USER.IB and COUNTER.IB, WEBPROXY switched on at a free HTTP port and a
// public folder of the test's, a web user, and the HTTP exchanges a page
// makes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "Castra/webproxy/WebPeer.h"
#include "support/UserCalls.h"
#include "kovel/NVEncodeString.h"
#include "support/TestSupport.h"

namespace web_test {

// A request document as a page sends it: UTF-8 XML without declaration.
inline std::string PageRequest(const std::string& Class, const std::string& Command,
                               const user_test::Fields& Elements) {
  kovel::Lines req;
  kovel::BuildCmdSkel2(Class, Command, req, {});
  for (const auto& [k, v] : Elements) kovel::AddRequestNode(k, v, req);
  std::string text;
  for (size_t i = 1; i < req.size(); ++i) text += req[i] + "\n";
  return text;
}

// Every byte but letters and digits as "%" and two hexadecimal digits.
inline std::string FormEncode(const std::string& Text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The reply text of the relay or the script answer, parsed.
inline kovel::Lines ReplyOf(const std::string& Xml) {
  pugi::xml_document d;
  kovel::LoadBytes(d, Xml);
  return kovel::SaveLines(d);
}

class WebGatewayServer : public ::testing::Test {
 protected:
  void StartServer(const std::map<std::string, std::string>& Extra = {}) {
    pubRoot_ = scratch_.Dir() + "/WebRoot";
    std::filesystem::create_directories(pubRoot_);
    userDb_ = user_test::MakeUserDb(scratch_, "user");
    counterDb_ = scratch_.MakeCounterDb("counter");
    castra_test::CastraServer::Options o = user_test::UserOptions(userDb_);
    o.Settings["Class/Counter/DatabaseFile"] = counterDb_;
    o.Settings["Class/Counter/SessionPool"] = "2";
    o.Settings["Class/WebProxy/AutoOnline"] = "True";
    o.Settings["Class/WebProxy/HTTPServerPort"] = std::to_string(httpPort_ = castra_test::ServerTcpPort());
    o.Settings["Class/WebProxy/PubRoot"] = pubRoot_;
    // Nothing listens there: a session's other server is then unreachable.
    o.Settings["Class/WebProxy/AppServerPort"] = std::to_string(appPort_.Port());
    for (const auto& [k, v] : Extra) o.Settings[k] = v;
    server_ = std::make_unique<castra_test::CastraServer>(o);
    server_->Start();
    for (const char* m : {"WEBPROXY", "USER", "SESSION", "COUNTER", "SCRIPT"}) {
      ASSERT_TRUE(server_->WaitModule(m, "ONLINE")) << m << server_->StderrText();
    }
  }

  // A user who may log in from the web, password "pw-1".
  void MakeWebUser(const std::string& UID, const std::string& Login, user_test::Fields More = {}) {
    std::string encoded;
    ASSERT_TRUE(kovel::NVEncodeString("pw-1", encoded));
    user_test::Fields f = {{"Login/EncryptedPassword", encoded}, {"Permission/WebLogin", "Yes"}};
    f.insert(f.end(), More.begin(), More.end());
    kovel::Lines r = server_->Call(user_test::Request("CreateUser", {}, {}, user_test::UserDoc(UID, Login, f)));
    ASSERT_EQ(castra_test::ReplyResult(r), "Success") << user_test::ErrorOf(r);
  }

  RawAnswer Get(const std::string& Target, const std::string& Headers = "") {
    return Http(httpPort_, "GET", Target, "", Headers);
  }
  RawAnswer Post(const std::string& Target, const std::string& Body, const std::string& Headers = "") {
    return Http(httpPort_, "POST", Target, Body, Headers);
  }
  // The body of a GET.
  std::string Body(const std::string& Target) { return Get(Target).Body; }

  // A JSON value of a flat answer ("" when absent): the text between the
  // quotes after "Name":.
  static std::string Member(const std::string& Json, const std::string& Name) {
    std::string key = "\"" + Name + "\":\"";
    std::size_t at = Json.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return Json.substr(at, Json.find('"', at) - at);
  }
  // Logs Login in; the session token.
  std::string Login(const std::string& Login) {
    std::string json = Body("/command/json/session_login?user=" + Login + "&pass=pw-1");
    EXPECT_EQ(Member(json, "Result"), "Success") << json;
    return Member(json, "SessionToken");
  }
  // SESSION global parameter as stored.
  std::string Global(const std::string& Key) {
    kovel::Lines req;
    kovel::BuildCmdSkel2("SESSION", "GetGlobalParam", req, {});
    kovel::AddRequestNode("Key", kovel::XmtReplaceXMLText(Key, true), req);
    return kovel::XmtReplaceXMLText(castra_test::ReplyNode(server_->Call(req), "Value"), false);
  }
  void WriteScript(const std::string& Name, const std::string& Source) {
    std::filesystem::path p = std::filesystem::path(server_->ConfigFolder()) / "Scripts" / Name;
    std::filesystem::create_directories(p.parent_path());
    castra_test::WriteFileBytes(p, Source);
  }

  castra_test::FirebirdScratch scratch_;
  std::string pubRoot_, userDb_, counterDb_;
  int httpPort_ = 0;
  castra_test::ClosedTcpPort appPort_;
  std::unique_ptr<castra_test::CastraServer> server_;
};

}  // namespace web_test
