// The module host's calls: the reply as a caller reads it from the host's
// transport, which names are this host, and a call to another server that
// another thread ends.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/AppConfig.h"
#include "Castra/core/CallAbort.h"
#include "Castra/core/MainLoop.h"
#include "Castra/core/ModuleHost.h"
#include "kovel/SubRequest.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

using castra::TCallResult;
using castra::TModuleHost;
using kovel::TSubReply;
using kovel::TSubRequest;

namespace {

// The document without its Header (message id, date and time differ
// between any two requests).
std::string WithoutHeader(const kovel::Lines& Lines) {
  pugi::xml_document doc;
  kovel::LoadLines(doc, Lines);
  doc.document_element().remove_child("Header");
  std::string text;
  for (const auto& l : kovel::SaveLines(doc)) text += l + "\n";
  return text;
}

// A host whose transport answers with a reply given by the test.
class TCannedHost : public TModuleHost {
 public:
  const castra::TServerSettings& Config() const override { return FConfig; }
  castra::TMainLoop& MainLoop() override { return FLoop; }
  void Log(const std::string&, const std::string&, int) override {}
  std::string OwnerName() const override { return "NVAppService"; }
  std::string IBLibraryPath() const override { return ""; }
  TCallResult Send(const std::string& Host, kovel::Lines& Request) override {
    SentTo = Host;
    Sent = Request;
    return Answer;
  }

  TCallResult Answer;
  std::string SentTo;
  kovel::Lines Sent;

 private:
  castra::TServerSettings FConfig;
  castra::TMainLoop FLoop;
};

kovel::Lines Reply(const std::string& Result, const std::string& ErrorText,
                   const std::function<void(pugi::xml_document&)>& More = {}) {
  pugi::xml_document doc;
  kovel::BuildReplyDoc("1", doc);
  kovel::SetPathText(doc, "Reply/Result", Result);
  kovel::SetPathText(doc, "Reply/ErrorText", ErrorText);
  if (More) More(doc);
  return kovel::SaveLines(doc);
}

}  // namespace

TEST(SubRequest, TheElementListFormIsTheBuilders) {
  EXPECT_EQ(WithoutHeader(castra::BuildRequest("SESSION", "GetSession", {{"SessionToken", "t"}}, {{"after_delete", "yes"}})),
            WithoutHeader(kovel::TSubRequest("SESSION", "GetSession").Flag("after_delete", true).Elem("SessionToken", "t").Lines()));
}

TEST(SubReply, ReadsWhatTheTransportReturned) {
  struct TCase {
    const char* Name;
    TCallResult Answer;
    bool Ok, Answered;
    std::string Result, ErrorText, RawErrorText, Failure, UsedDB, Value;
  };
  auto answer = [](bool Ok, kovel::Lines Reply, std::string ErrorText, std::string UsedDB = "") {
    TCallResult r;
    r.Ok = Ok;
    r.Reply = std::move(Reply);
    r.ErrorText = std::move(ErrorText);
    r.UsedDB = std::move(UsedDB);
    return r;
  };
  const kovel::Lines success = Reply("Success", "", [](pugi::xml_document& d) {
    kovel::SetPathText(d, "Reply/Value", "a@#38;b");
    kovel::SetPathText(d, "List/Records/Item", "one");
  });
  const std::vector<TCase> cases = {
      {"success with values and a block", answer(true, success, "", "3"), true, true, "Success", "", "", "no Success reply",
       "3", "a@#38;b"},
      {"a failure's text has the protocol's escaping undone",
       answer(false, Reply("Fail", "no @#91;x@#93; here"), "no @#91;x@#93; here"), false, true, "Fail",
       "no [x] here", "no @#91;x@#93; here", "no [x] here", "", ""},
      {"a failure without a text", answer(false, Reply("Fail", ""), ""), false, true, "Fail", "", "",
       "no Success reply", "", ""},
      {"no reply at all: the transport's reason",
       answer(false, {}, "KOVELClient: SendMessage() error, result = -5"), false, false, "",
       "KOVELClient: SendMessage() error, result = -5", "KOVELClient: SendMessage() error, result = -5",
       "KOVELClient: SendMessage() error, result = -5", "", ""},
      {"a reply that does not parse", answer(false, {"<Message><Reply>"}, ""), false, false, "",
       "reply does not parse", "reply does not parse", "reply does not parse", "", ""},
  };
  for (const auto& c : cases) {
    TCannedHost host;
    host.Answer = c.Answer;
    kovel::TSubReply r = host.Call(kovel::TSubRequest("C", "K"));
    EXPECT_EQ(host.SentTo, "localhost") << c.Name;
    EXPECT_EQ(r.Ok, c.Ok) << c.Name;
    EXPECT_EQ(r.Answered(), c.Answered) << c.Name;
    EXPECT_EQ(r.Result(), c.Result) << c.Name;
    EXPECT_EQ(r.ErrorText, c.ErrorText) << c.Name;
    EXPECT_EQ(r.RawErrorText, c.RawErrorText) << c.Name;
    EXPECT_EQ(r.Failure(), c.Failure) << c.Name;
    EXPECT_EQ(r.UsedDB, c.UsedDB) << c.Name;
    EXPECT_EQ(r.Node("Value"), c.Value) << c.Name;
  }
  TCannedHost host;
  host.Answer = answer(true, success, "");
  EXPECT_STREQ(host.Call(kovel::TSubRequest("C", "K")).Path("List/Records/Item").text().get(), "one");
  EXPECT_FALSE(host.Call(kovel::TSubRequest("C", "K")).Path("List/Missing"));
}

TEST(SubReply, WithoutAHostTheCallFailsPlainly) {
  kovel::TSubReply r = castra::CallHost(nullptr, kovel::TSubRequest("C", "K"));
  EXPECT_FALSE(r.Ok);
  EXPECT_FALSE(r.Answered());
  EXPECT_EQ(r.ErrorText, "service is not running");
}

TEST(ModuleHost, IsThisHost) {
  const std::string self = kovel::XmtGetHostName();
  ASSERT_FALSE(self.empty());
  struct TCase {
    std::string Name;
    bool This;
  };
  for (const TCase& c : std::vector<TCase>{{"localhost", true},
                                           {"LocalHost", true},
                                           {"LOCALHOST", true},
                                           {"127.0.0.1", true},
                                           {self, true},
                                           {"127.0.0.2", false},
                                           {"localhost.", false},
                                           {" localhost", false},
                                           {"localhos", false},
                                           {"", false},
                                           {self + "x", false},
                                           {"0.0.0.0", false}}) {
    EXPECT_EQ(TModuleHost::IsThisHost(c.Name), c.This) << "'" << c.Name << "'";
  }
}

TEST(ModuleHost, CallOnRunsANameOfThisHostInProcess) {
  TCannedHost host;
  host.Answer.Ok = true;
  host.Answer.Reply = Reply("Success", "");
  castra::TCallAbort abort;
  // Even with a port and an abort of its own, a name of this host goes
  // through the host's transport, not over TCP.
  kovel::TSubReply r = host.CallOn("LOCALHOST", kovel::TSubRequest("C", "K").Elem("A", "1"), 1, &abort);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(host.SentTo, "localhost");
  EXPECT_EQ(WithoutHeader(host.Sent), WithoutHeader(kovel::TSubRequest("C", "K").Elem("A", "1").Lines()));
}

// A peer that accepts connections and never answers, on 127.0.0.2 (a
// loopback address that is not a name of this host, so the call goes
// over TCP).
class SilentPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(FListen, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    ASSERT_EQ(bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(FListen, 8), 0);
    socklen_t len = sizeof a;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
    FAccept = std::thread([this] {
      for (;;) {
        int c = accept(FListen, nullptr, nullptr);
        if (c < 0) return;
        FHeld.push_back(c);  // held open, never read, never answered
      }
    });
  }
  void TearDown() override {
    shutdown(FListen, SHUT_RDWR);
    close(FListen);
    if (FAccept.joinable()) FAccept.join();
    for (int c : FHeld) close(c);
  }

  int Port = 0;
  TCannedHost Host;

 private:
  int FListen = -1;
  std::thread FAccept;
  std::vector<int> FHeld;
};

TEST_F(SilentPeer, AbortFromAnotherThreadEndsTheCallAtOnce) {
  castra::TCallAbort abort;
  std::promise<kovel::TSubReply> done;
  std::future<kovel::TSubReply> result = done.get_future();
  std::thread caller([&] { done.set_value(Host.CallOn("127.0.0.2", kovel::TSubRequest("BASIC", "GetServerInfo"), Port, &abort)); });
  // The call waits for an answer that never comes (the client's own wait
  // is a minute long).
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  abort.Abort();
  const bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  caller.join();
  ASSERT_TRUE(ended) << "the abort did not end the call";
  kovel::TSubReply r = result.get();
  EXPECT_FALSE(r.Ok);
  EXPECT_FALSE(r.Answered());
  EXPECT_EQ(r.ErrorText, "call aborted");
  EXPECT_TRUE(Host.SentTo.empty()) << "went through the in-process transport";

  // Until Reset, a new call under the same abort is refused at once.
  kovel::TSubReply refused = Host.CallOn("127.0.0.2", kovel::TSubRequest("BASIC", "GetServerInfo"), Port, &abort);
  EXPECT_EQ(refused.ErrorText, "call aborted");
  abort.Reset();
  EXPECT_FALSE(abort.Aborted());
}

// Every abort that has a say over a call to another server ends it at
// once: the caller's own, the one current on the calling thread (a script
// run's, however deep the in-process requests it passed through) and the
// host's, which the server's stop uses and which refuses new calls until it
// allows them again.
TEST_F(SilentPeer, EveryAbortThatHasASayEndsTheCall) {
  enum class TKind { Own, Thread, Host };
  for (TKind kind : {TKind::Own, TKind::Thread, TKind::Host}) {
    SCOPED_TRACE(static_cast<int>(kind));
    castra::TCallAbort own, thread;
    std::promise<kovel::TSubReply> done;
    std::future<kovel::TSubReply> result = done.get_future();
    std::thread caller([&] {
      castra::TCallAbortScope scope(thread);
      done.set_value(Host.CallRemote("127.0.0.2", kovel::TSubRequest("BASIC", "GetServerInfo"), Port,
                                     kind == TKind::Own ? &own : nullptr));
    });
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    switch (kind) {
      case TKind::Own: own.Abort(); break;
      case TKind::Thread: thread.Abort(); break;
      case TKind::Host: Host.AbortRemoteCalls(); break;
    }
    const bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    caller.join();
    ASSERT_TRUE(ended) << "the abort did not end the call";
    EXPECT_EQ(result.get().ErrorText, "call aborted");
    if (kind == TKind::Host) {
      EXPECT_EQ(Host.CallRemote("127.0.0.2", kovel::TSubRequest("BASIC", "GetServerInfo"), Port).ErrorText, "call aborted");
      Host.AllowRemoteCalls();
    }
  }
}

// A port on Address on which nobody listens.
int ClosedPort(const char* Address) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, Address, &a.sin_addr);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// CallOn takes another server's name over TCP; CallRemote goes over TCP
// whatever the name (a repeater may be another server of this machine).
TEST(RemoteCall, APeerThatIsNotThereIsReportedAsSuch) {
  TCannedHost host;
  kovel::TSubReply viaName = host.CallOn("127.0.0.2", kovel::TSubRequest("BASIC", "GetServerInfo"), ClosedPort("127.0.0.2"));
  kovel::TSubReply viaRemote = host.CallRemote("localhost", kovel::TSubRequest("BASIC", "GetServerInfo"), ClosedPort("127.0.0.1"));
  for (const kovel::TSubReply* r : {&viaName, &viaRemote}) {
    EXPECT_FALSE(r->Ok);
    EXPECT_FALSE(r->Answered());
    EXPECT_EQ(r->ErrorText, "could not open socket(client)");
  }
  EXPECT_TRUE(host.SentTo.empty());
}
