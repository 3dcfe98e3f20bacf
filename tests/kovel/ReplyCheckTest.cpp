// A reply is read as the listener reads a request: a peer's reply that is
// not sound in its encoding, or that holds a character or a reference XML
// does not allow, is no reply (KC_BADREPLY), never a text cut short; every
// other reply comes back whole, through each of the message exchanges.
#include <gtest/gtest.h>

#include <string>

#include "kovel/KOVELClient.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/ReplyPeer.h"
#include "TransportSupport.h"

namespace {

using namespace kovel;

struct TReplyCase {
  const char* What;
  bool Utf8;          // the reply declares UTF-8, else Shift_JIS (CP932 bytes)
  std::string Value;  // the markup of Reply/Value as the peer sends it
  const char* Read;   // the text read back (UTF-8); nullptr: refused
};

const TReplyCase kCases[] = {
    {"CP932", false, "\xB6\xC5\x93\xFA", "ｶﾅ日"},
    {"UTF-8", true, "日本😀", "日本😀"},
    {"DEL", false, "a\x7F" "b", "a\x7F" "b"},
    {"C1 as a reference", false, "a&#x85;b", "a\xC2\x85" "b"},
    {"C1 in UTF-8", true, "a\xC2\x80" "b", "a\xC2\x80" "b"},
    {"TAB", false, "a\tb&#9;c", "a\tb\tc"},
    {"CR", false, "a&#13;b", "a\rb"},
    {"LF alone", false, "&#10;", "\n"},
    {"CR LF written", false, "a\r\nb", "a\nb"},
    {"blanks", false, "   ", "   "},
    {"the last character", true, "&#x10FFFF;\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF\xEF\xBF\xBD"},
    {"reference to U+0000", false, "a&#0;bcdef", nullptr},
    {"reference to U+0001", false, "&#1;", nullptr},
    {"reference to ESC", false, "x&#x1B;", nullptr},
    {"reference to U+FFFE", true, "&#xFFFE;", nullptr},
    {"reference to a surrogate", true, "&#xD800;", nullptr},
    {"control character", false, "a\x01" "b", nullptr},
    {"U+FFFF", true, "\xEF\xBF\xBF", nullptr},
    {"no UTF-8", true, "\xC3(", nullptr},
    {"no CP932", false, "\x93\xFA\x81\x20", nullptr},
};

// The peer's reply: the case the request's Text names.
std::string Answer(const std::string& Request) {
  const std::size_t at = Request.find("<Text>") + 6;
  const TReplyCase& c = kCases[std::stoul(Request.substr(at, Request.find("</Text>") - at))];
  return std::string("<?xml version=\"1.0\" encoding=\"") + (c.Utf8 ? "utf-8" : "Shift_JIS") +
         "\"?>\r\n<Message>\r\n  <Reply>\r\n    <Result>Success</Result>\r\n    <Value>" + c.Value +
         "</Value>\r\n  </Reply>\r\n</Message>\r\n";
}

TEST(ReplyCheck, AReplyNoDocumentCanCarryIsNoReply) {
  test::UseShortClientWaits();
  castra_test::ReplyPeer peer(Answer);
  ASSERT_TRUE(peer.Ok());
  using TSend = int (TKOVELClient::*)(const pugi::xml_document&, pugi::xml_document&);
  const std::pair<const char*, TSend> exchanges[] = {
      {"MSG", &TKOVELClient::SendMessage},
      {"USG", &TKOVELClient::SendMessageUTF8},
      {"SMG", &TKOVELClient::CryptSendMessage},
      {"USS", &TKOVELClient::CryptSendMessageUTF8},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const TReplyCase& c = kCases[i];
    for (const auto& [name, send] : exchanges) {
      SCOPED_TRACE(std::string(c.What) + " through " + name);
      pugi::xml_document request, reply;
      LoadLines(request, test::MakeRequest("Echo", std::to_string(i)));
      reply.append_child("Untouched");
      TKOVELClient client("127.0.0.1", peer.Port());
      const int rc = (client.*send)(request, reply);
      if (c.Read == nullptr) {
        EXPECT_EQ(rc, KC_BADREPLY);
        EXPECT_TRUE(reply.child("Untouched"));
      } else {
        ASSERT_EQ(rc, KC_OK);
        EXPECT_EQ(GetPathText(reply, "Reply/Value"), c.Read);
      }
    }
    // The lines form reads the same.
    Lines reply{"<Untouched/>"};
    TKOVELClient client("127.0.0.1", peer.Port());
    const int rc = client.CryptSendMessage(test::MakeRequest("Echo", std::to_string(i)), reply);
    EXPECT_EQ(rc, c.Read ? KC_OK : KC_BADREPLY) << c.What;
    if (c.Read) EXPECT_EQ(GetReplyNode("Value", reply), c.Read) << c.What;
    if (!c.Read) EXPECT_EQ(reply, Lines{"<Untouched/>"}) << c.What;
  }
}

}  // namespace
