// A request the listener refuses before any handler sees it (answered
// "E6") leaves a warning with the peer's address and the reason, so an
// operator can tell why a client's requests fail; a flood of them leaves a
// few lines that still account for every one, and the server serves on.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "kovel/KovelTools.h"
#include "kovel/TransportCipher.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/RawPeer.h"
#include "support/RefusalLines.h"

using namespace castra_test;

namespace {

// A BASIC GetServerInfo request (Shift_JIS) whose Note element holds Raw
// as its bytes.
std::string RequestHolding(const std::string& Raw) {
  kovel::Lines q;
  kovel::BuildCmdSkel2("BASIC", "GetServerInfo", q, {});
  kovel::AddRequestNode("Note", "@V@", q);
  std::string bytes = kovel::LinesToBytes(q);
  bytes.replace(bytes.find("@V@"), 3, Raw);
  return bytes;
}

std::string Send(const CastraServer& S, const std::string& Plain) {
  std::string reply;
  return RawMessage(S.Host(), S.Port(), "SMG:", kovel::TransportCipher::RC2, Plain, reply);
}

}  // namespace

TEST(RefusedRequests, LeaveALineWithPeerAndReasonBoundedUnderAFlood) {
  CastraServer s;
  s.Start();
  ASSERT_TRUE(s.Log().WaitFor("ServiceMain: KOVEL instance created."));

  const std::string bad = RequestHolding("a&#1;b");
  ASSERT_EQ(Send(s, bad), "E6");
  EXPECT_TRUE(s.Log().WaitForLine(
      "ServiceMain", "ServiceMain:*WARNING* request from 127.0.0.1 refused with E6: XML document holds a reference "
                     "to U+0001, a character XML does not allow (at offset " +
                         std::to_string(bad.find("&#1;")) + ")"));

  // 64 at once, each refused: the log holds a line for the first few and
  // counts the rest once the flood is over.
  const std::string notCp932 = RequestHolding("ab\x81\x7F" "cd");
  std::vector<std::future<std::string>> flood;
  for (int i = 0; i < 64; ++i) flood.push_back(std::async(std::launch::async, [&] { return Send(s, notCp932); }));
  for (auto& f : flood) EXPECT_EQ(f.get(), "E6");
  EXPECT_EQ(WaitRefusalsTold(s.Log(), "ServiceMain", "ServiceMain", 65), 65);
  const std::vector<std::string> lines = s.Log().Messages("ServiceMain");
  int refusalLines = 0;
  for (const std::string& l : lines) {
    if (l.find(" refused with E6: XML document declared Shift_JIS holds bytes that are no CP932 character") !=
        std::string::npos)
      ++refusalLines;
  }
  EXPECT_LT(refusalLines, 32) << "one line a second at the most";
  EXPECT_TRUE(s.Log().Contains(" not logged, the last from 127.0.0.1"));

  EXPECT_EQ(ReplyResult(s.Call("BASIC", "GetServerInfo")), "Success");
}
