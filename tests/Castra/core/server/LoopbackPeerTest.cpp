// Who may list and end other people's sessions and tasks: SESSION
// ListAllSessions and DeleteSession, SCRIPT JobRoster and KillTask answer
// peers on the loopback network and calls made inside the server only. A
// peer is judged by the address the listener saw; a document relayed from
// outside (the HTTP gateway, a repeater) keeps its outside peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "support/WebGateway.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

using castra_test::DocText;
using castra_test::ReplyNode;
using castra_test::ReplyResult;
using namespace web_test;

namespace {

const char kRefused[] = "sender-host is not authorized";

// An IPv4 address of this machine off the loopback network ("" when it has
// none): a connection to it comes from it, so the listener sees a peer that
// is not on the loopback network.
std::string OutsideAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &a, text, sizeof text) != nullptr) found = text;
  }
  freeifaddrs(list);
  return found;
}

// The four guarded commands, each as a complete request.
struct TGuarded {
  const char* Class;
  const char* Command;
};
const TGuarded kGuarded[] = {
    {"SESSION", "ListAllSessions"}, {"SESSION", "DeleteSession"}, {"SCRIPT", "JobRoster"}, {"SCRIPT", "KillTask"}};

kovel::Lines GuardedRequest(const TGuarded& G, const std::string& Token, const std::string& Peer = "") {
  kovel::Lines req;
  kovel::BuildCmdSkel2(G.Class, G.Command, req, {});
  kovel::AddRequestNode("SessionToken", Token, req);
  if (std::string(G.Command) == "KillTask") {
    kovel::AddRequestNode("TaskID", "no-such-task", req);
    kovel::AddRequestNode("Signal", "9", req);
  }
  if (!Peer.empty()) {
    pugi::xml_document d;
    kovel::LoadLines(d, req);
    kovel::SetPathText(d, "Header/PeerIPAddr", Peer);
    req = kovel::SaveLines(d);
  }
  return req;
}

std::string ErrorText(const kovel::Lines& Reply) {
  return kovel::XmtReplaceXMLText(ReplyNode(Reply, "ErrorText"), false);
}

}  // namespace

class LoopbackPeer : public WebGatewayServer {
 protected:
  void SetUp() override {
    StartServer({{"Class/WebProxy/CryptCommandOnly", "False"}});
    MakeWebUser("U1", "web1");
  }

  // One request to the server's listener at Address.
  kovel::Lines SendTo(const std::string& Address, kovel::Lines Req) {
    kovel::Lines reply;
    std::string usedDB, error;
    kovel::PerformKOVELCmd(nullptr, Address, server_->Port(), Req, reply, usedDB, error, true);
    EXPECT_FALSE(reply.empty()) << Address << ": " << error;
    return reply;
  }

  // A login session of web1 opened over the protocol from Address; its token.
  std::string LoginFrom(const std::string& Address) {
    kovel::Lines req = user_test::Request("LoginUser", {{"LoginName", "web1"}, {"Password", "pw-1"}});
    kovel::Lines r = SendTo(Address, req);
    EXPECT_EQ(ReplyResult(r), "Success") << ErrorText(r);
    return ReplyNode(r, "NewSessionToken");
  }

  bool SessionAlive(const std::string& Token) {
    return ReplyResult(server_->Call("SESSION", "GetSession", {{"SessionToken", Token}})) == "Success";
  }

  // A page's request relayed by the HTTP gateway listening at Address.
  kovel::Lines Page(const std::string& Address, const std::string& Text) {
    RawAnswer a = Http(httpPort_, "POST", "/command/kovel", Text, "", Address);
    EXPECT_EQ(a.Status, 200) << a.Body;
    return ReplyOf(a.Body);
  }
};

TEST_F(LoopbackPeer, ARelayedDocumentIsJudgedByThePeerItCarries) {
  // A process of this machine that relays a document (a repeater, a
  // gateway) stamps the peer it served; the listener sees a loopback peer.
  struct TCase {
    const char* Carried;
    bool Answered;
  };
  const TCase cases[] = {
      {"192.0.2.77", false}, {"10.1.2.3", false}, {"::ffff:192.0.2.7", false}, {"not-an-address", false},
      {"127.0.0.5", true},   {"::1", true},       {"::ffff:127.0.0.1", true},
  };
  for (const TCase& c : cases) {
    for (const TGuarded& g : kGuarded) {
      SCOPED_TRACE(std::string(c.Carried) + " " + g.Class + " " + g.Command);
      const std::string token = LoginFrom("127.0.0.1");
      kovel::Lines r = server_->Call(GuardedRequest(g, token, c.Carried));
      if (c.Answered) {
        EXPECT_NE(ErrorText(r), kRefused);
      } else {
        EXPECT_EQ(ReplyResult(r), "Fail");
        EXPECT_EQ(ErrorText(r), kRefused);
        EXPECT_FALSE(ReplyNode(r, "ErrorCode").empty());
        EXPECT_TRUE(SessionAlive(token));
      }
    }
  }
  // A refused list hands out nothing.
  kovel::Lines refused = server_->Call(GuardedRequest(kGuarded[0], "", "192.0.2.77"));
  EXPECT_EQ(DocText(refused, "List/Records/Item/SessionToken"), "");
  // Requests without a peer of their own are this machine's.
  kovel::Lines listed = server_->Call(GuardedRequest(kGuarded[0], ""));
  EXPECT_EQ(ReplyResult(listed), "Success");
  EXPECT_FALSE(DocText(listed, "List/Records/Item/SessionToken").empty());
}

TEST_F(LoopbackPeer, APeerOffTheLoopbackNetworkIsRefusedButKeepsItsOwnSession) {
  const std::string outside = OutsideAddress();
  if (outside.empty()) GTEST_SKIP() << "this machine has no address off the loopback network";

  const std::string mine = LoginFrom(outside);
  ASSERT_FALSE(mine.empty());
  for (const TGuarded& g : kGuarded) {
    // Naming a loopback peer in the document does not help a peer that
    // is not one.
    for (const char* claimed : {"", "127.0.0.1"}) {
      SCOPED_TRACE(std::string(g.Class) + " " + g.Command + " claiming '" + claimed + "'");
      kovel::Lines r = SendTo(outside, GuardedRequest(g, mine, claimed));
      EXPECT_EQ(ReplyResult(r), "Fail");
      EXPECT_EQ(ErrorText(r), kRefused);
    }
  }
  EXPECT_TRUE(SessionAlive(mine));
  // Logging out ends the session through the server's own call, which is
  // answered; the other commands of the services stay open to the peer.
  EXPECT_EQ(ReplyResult(SendTo(outside, user_test::Request("LogoutUser", {{"SessionToken", mine}}))), "Success");
  EXPECT_FALSE(SessionAlive(mine));
  kovel::Lines free;
  kovel::BuildCmdSkel2("SCRIPT", "FreeCount", free, {});
  EXPECT_EQ(ReplyResult(SendTo(outside, free)), "Success");
}

TEST_F(LoopbackPeer, TheHttpGatewayPassesOnThePagesPeer) {
  const std::string outside = OutsideAddress();
  if (outside.empty()) GTEST_SKIP() << "this machine has no address off the loopback network";

  kovel::Lines login = Page(outside, PageRequest("USER", "LoginUser", {{"LoginName", "web1"}, {"Password", "pw-1"}}));
  const std::string token = DocText(login, "Reply/NewSessionToken");
  ASSERT_FALSE(token.empty()) << ErrorText(login);
  for (const TGuarded& g : kGuarded) {
    SCOPED_TRACE(std::string(g.Class) + " " + g.Command);
    std::string text = PageRequest(g.Class, g.Command, {{"SessionToken", token}, {"TaskID", "t"}, {"Signal", "9"}});
    // A page that names a peer of its own is still judged by its address.
    std::string claiming = text;
    ASSERT_NE(claiming.find("<PeerIPAddr></PeerIPAddr>"), std::string::npos) << text;
    claiming.replace(claiming.find("<PeerIPAddr></PeerIPAddr>"), 25, "<PeerIPAddr>127.0.0.1</PeerIPAddr>");
    for (const std::string& t : {text, claiming}) {
      kovel::Lines r = Page(outside, t);
      EXPECT_EQ(DocText(r, "Reply/Result"), "Fail");
      EXPECT_EQ(ErrorText(r), kRefused);
    }
  }
  EXPECT_TRUE(SessionAlive(token));
  EXPECT_EQ(DocText(Page(outside, PageRequest("USER", "LogoutUser", {{"SessionToken", token}})), "Reply/Result"),
            "Success");
  EXPECT_FALSE(SessionAlive(token));

  // A page on this machine is answered.
  kovel::Lines local = Page("127.0.0.1", PageRequest("USER", "LoginUser", {{"LoginName", "web1"}, {"Password", "pw-1"}}));
  const std::string localToken = DocText(local, "Reply/NewSessionToken");
  kovel::Lines listed = Page("127.0.0.1", PageRequest("SESSION", "ListAllSessions", {{"SessionToken", localToken}}));
  EXPECT_EQ(DocText(listed, "Reply/Result"), "Success") << ErrorText(listed);
}
