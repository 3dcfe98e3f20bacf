// The listener's message exchanges seen from the wire and from our client:
// the four message commands, the error answers, refused and unknown
// commands, short and oversized payloads, silent peers, the connection cap
// and shutdown with connections open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TransportSupport.h"
#include "kovel/KOVELError.h"
#include "kovel/TransportCipher.h"
#include "platform/text/Cp932.h"

namespace kovel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Japanese text with U+FF5E, which only CP932 (not plain Shift_JIS) holds.
const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xEF\xBD\x9E";

class MessageTest : public TransportFixture {};

struct MessageCase {
  const char* name;
  int (TKOVELClient::*send)(const Lines&, Lines&);
};

TEST_F(MessageTest, EveryMessageCommandRoundTripsText) {
  const MessageCase cases[] = {
      {"MSG", &TKOVELClient::SendMessage},
      {"USG", &TKOVELClient::SendMessageUTF8},
      {"SMG", &TKOVELClient::CryptSendMessage},
      {"USS", &TKOVELClient::CryptSendMessageUTF8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKOVELClient client("127.0.0.1", port());
    Lines reply{"left over"};
    ASSERT_EQ((client.*c.send)(MakeRequest("Echo", kJapanese + " <&> tail"), reply), 0);
    EXPECT_EQ(GetReplyNode("Result", reply), "Success");
    EXPECT_EQ(GetReplyNode("Echo", reply), kJapanese + " <&> tail");
    // The handler and the caller both see Shift_JIS documents, whatever
    // encoding travelled.
    pugi::xml_document doc;
    LoadLines(doc, reply);
    EXPECT_EQ(DocumentEncoding(doc), "Shift_JIS");
    std::lock_guard<std::mutex> lock(log_->mu);
    EXPECT_EQ(log_->inputEncoding, "Shift_JIS");
    EXPECT_TRUE(log_->sawSender);
    EXPECT_EQ(log_->peer, "127.0.0.1");
  }
  // The same exchanges on documents give the documents those lines hold.
  using DocSend = int (TKOVELClient::*)(const pugi::xml_document&, pugi::xml_document&);
  for (DocSend send : {static_cast<DocSend>(&TKOVELClient::SendMessage),
                       static_cast<DocSend>(&TKOVELClient::CryptSendMessageUTF8)}) {
    TKOVELClient client("127.0.0.1", port());
    pugi::xml_document request, reply;
    LoadLines(request, MakeRequest("Echo", kJapanese + " <&> tail"));
    ASSERT_EQ((client.*send)(request, reply), 0);
    EXPECT_EQ(GetPathText(reply, "Reply/Echo"), kJapanese + " <&> tail");
    EXPECT_EQ(DocumentEncoding(reply), "Shift_JIS");
  }
}

// The plain commands show the bytes on the wire: "MSG:" carries CP932,
// "USG:" carries UTF-8 under a "utf-8" declaration, both ways.
TEST_F(MessageTest, PlainCommandsCarryTheirEncodingOnTheWire) {
  struct Case {
    const char* command;
    bool utf8;
  } cases[] = {{"MSG:", false}, {"USG:", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    pugi::xml_document doc;
    LoadLines(doc, MakeRequest("Echo", kJapanese));
    if (c.utf8) SetDocumentEncoding(doc, "utf-8");
    std::string bytes = SaveBytes(doc);
    RawPeer peer("127.0.0.1", port());
    peer.SendLine(c.command + std::to_string(bytes.size()));
    ASSERT_EQ(peer.Receive(3000), "OK");
    peer.Send(bytes);
    std::string answer = peer.Receive(3000);
    ASSERT_EQ(answer.substr(0, 3), "OK:");
    peer.SendLine("OK");
    std::string reply = peer.ReceiveBytes(std::stoul(answer.substr(3)));
    const std::string expected = c.utf8 ? kJapanese : platform::Utf8ToCp932(kJapanese);
    EXPECT_NE(reply.find(expected), std::string::npos);
    EXPECT_NE(reply.find(c.utf8 ? "encoding=\"utf-8\"" : "encoding=\"Shift_JIS\""),
              std::string::npos);
    EXPECT_TRUE(peer.ClosedSilently(3000));
  }
}

// A handler that leaves the reply empty: the plain commands announce 0 and
// close at once, the encrypted ones announce one cipher block.
TEST_F(MessageTest, EmptyReplyIsAnnouncedAsZeroOrOneBlock) {
  struct Case {
    const char* command;
    TransportCipher cipher;
    const char* announced;
  } cases[] = {
      {"MSG:", TransportCipher::None, "OK:0"},
      {"USG:", TransportCipher::None, "OK:0"},
      {"SMG:", TransportCipher::RC2, "OK:8"},
      {"USS:", TransportCipher::BlowFish, "OK:8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string wire;
    ASSERT_TRUE(TransportEncrypt(c.cipher, LinesToBytes(MakeRequest("Empty")), wire));
    RawPeer peer("127.0.0.1", port());
    peer.SendLine(c.command + std::to_string(wire.size()));
    ASSERT_EQ(peer.Receive(3000), "OK");
    peer.Send(wire);
    EXPECT_EQ(peer.Receive(3000), c.announced);
    if (std::string(c.announced) == "OK:0") {
      EXPECT_TRUE(peer.ClosedSilently(3000));
    } else {
      peer.SendLine("OK");
      std::string block = peer.ReceiveBytes(8);
      std::string plain;
      ASSERT_TRUE(TransportDecrypt(c.cipher, block, plain));
      EXPECT_EQ(plain, "");
    }
  }
  // Our client leaves the reply lines as they were for a 0-byte reply.
  TKOVELClient client("127.0.0.1", port());
  Lines reply{"untouched"};
  EXPECT_EQ(client.SendMessage(MakeRequest("Empty"), reply), 0);
  EXPECT_EQ(reply, Lines{"untouched"});
}

// The error answers of the message exchange, on the wire.
TEST_F(MessageTest, ErrorAnswers) {
  std::string good;
  ASSERT_TRUE(RC2TransportEncrypt(LinesToBytes(MakeRequest("Echo", "x")), good));
  std::string throws, garbage;
  ASSERT_TRUE(RC2TransportEncrypt(LinesToBytes(MakeRequest("Throw")), throws));
  ASSERT_TRUE(RC2TransportEncrypt(LinesToBytes(MakeRequest("Garbage")), garbage));
  struct Case {
    const char* name;
    std::string line;     // the command line
    std::string payload;  // sent after the first "OK"
    std::string answer;   // the expected error answer
  } cases[] = {
      {"letters for a count", "SMG:12ab", "", "E2"},
      {"count beyond 32 bits", "SMG:99999999999", "", "E2"},
      {"two signs", "SMG:+-5", "", "E2"},
      {"a sign alone", "SMG:+", "", "E2"},
      {"no count", "SMG:", "", "E2"},
      // No buffer is made for these counts.
      {"negative count", "SMG:-1", "", "E3"},
      {"negative plain count", "MSG:-5", "", "E3"},
      {"count above the largest payload", "SMG:268435457", "", "E3"},
      {"largest 32-bit count", "USS:2147483647", "", "E3"},
      {"bytes that do not decrypt", "SMG:16", std::string(16, 'x'), "E8"},
      {"bytes of a wrong length", "SMG:5", "abcde", "E8"},
      {"plain bytes that are no document", "MSG:5", "hello", "E6"},
      {"handler raises", "SMG:" + std::to_string(throws.size()), throws, "E7"},
      {"reply does not parse", "SMG:" + std::to_string(garbage.size()), garbage, "E7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer("127.0.0.1", port());
    peer.SendLine(c.line);
    if (c.answer != "E2" && c.answer != "E3") {
      ASSERT_EQ(peer.Receive(3000), "OK");
      peer.Send(c.payload);
    }
    EXPECT_EQ(peer.Receive(3000), c.answer);
    EXPECT_TRUE(peer.ClosedSilently(3000));
  }
  ExpectServes();
  ExpectNoLiveConnections();
}

// The bytes of an Echo request whose Text element holds Raw as it stands
// (bytes of the document's encoding): a Shift_JIS document, or with Utf8
// one declared "utf-8".
std::string RawEchoRequest(const std::string& Raw, bool Utf8) {
  pugi::xml_document doc;
  LoadLines(doc, MakeRequest("Echo", "@TEXT@"));
  if (Utf8) SetDocumentEncoding(doc, "utf-8");
  std::string bytes = SaveBytes(doc);
  bytes.replace(bytes.find("@TEXT@"), 6, Raw);
  return bytes;
}

// Text a document must not carry is refused whole with "E6", before the
// handler sees any of it; what XML allows comes back as it was sent. Each
// case goes over a plain and an encrypted command.
TEST_F(MessageTest, RequestsAreRefusedWholeOrKeptWhole) {
  const std::string refused = "";
  struct Case {
    const char* name;
    std::string raw;
    bool utf8;
    std::string echo;  // refused: the request is answered "E6"
  } cases[] = {
      // A reference to U+0000 would cut the text; none is ever stored cut.
      {"&#0; in a text", "ab&#0;cd", false, refused},
      {"&#0; in a UTF-8 text", "ab&#0;cd", true, refused},
      {"&#x0; and leading zeros", "ab&#x00;cd&#000;", false, refused},
      {"&#0; in an attribute", "a</Text><X v=\"&#0;\"></X><Text>b", false, refused},
      {"&#0; after \"<?\" in an attribute", "a</Text><X v=\"<?\"></X><Text>b&#0;c", false, refused},
      {"&#1; after \"<!--\" in an attribute", "a</Text><X v='<!--'></X><Text>b&#1;c", true, refused},
      {"a reference that wraps to 0 in 32 bits", "ab&#4294967296;cd", false, refused},
      {"raw zero byte", std::string("ab\0cd", 5), false, refused},
      // Control characters XML does not allow, as references and raw.
      {"&#1;", "a&#1;b", false, refused},
      {"&#27; and &#x1B;", "a&#27;b&#x1B;c", true, refused},
      {"raw 0x01", "a\x01" "b", false, refused},
      {"raw ESC in UTF-8", "a\x1b" "b", true, refused},
      {"&#xFFFE;", "a&#xFFFE;", true, refused},
      {"a surrogate by reference", "a&#xD800;", true, refused},
      {"a reference past U+10FFFF", "a&#x110000;", true, refused},
      // Bytes that are no character of the declared encoding.
      {"UTF-8: a stray continuation byte", "a\x80" "b", true, refused},
      {"UTF-8: a sequence cut short", "a\xE6\x97", true, refused},
      {"UTF-8: an overlong form", "\xC0\xAF", true, refused},
      {"UTF-8: a raw surrogate", "\xED\xA0\x80", true, refused},
      {"UTF-8: a CP932 kanji", platform::Utf8ToCp932(kJapanese), true, refused},
      {"CP932: a lead byte before a blank", "a\x81 b", false, refused},
      {"CP932: a byte that is no character", "a\xFF", false, refused},
      {"CP932: a lead byte at the end", "ab\x93", false, refused},
      // Kept as sent.
      {"DEL", "a\x7F" "b", false, "a\x7F" "b"},
      {"C1 controls in UTF-8", "a\xC2\x80\xC2\x85\xC2\x9F", true, "a\xC2\x80\xC2\x85\xC2\x9F"},
      {"TAB and LF as references", "a&#9;b&#10;c", false, "a\tb\nc"},
      {"&#0 without its semicolon is text", "a&#0b", false, "a&#0b"},
      {"&#0; in a CDATA section", "<![CDATA[x&#0;y]]>", false, "x&#0;y"},
      {"&#1; in a comment", "<!-- &#1; -->ab", true, "ab"},
      {"blanks only", "   ", false, "   "},
      {"blanks only, UTF-8", " \t ", true, " \t "},
      {"blanks by reference", "&#32;&#32;", false, "  "},
      {"blanks around a text", "  x  ", false, "  x  "},
      {"Japanese", platform::Utf8ToCp932(kJapanese), false, kJapanese},
      {"Japanese in UTF-8", kJapanese, true, kJapanese},
  };
  for (const auto& c : cases) {
    struct Command {
      const char* line;
      TransportCipher cipher;
    };
    const Command commands[] = {{c.utf8 ? "USG:" : "MSG:", TransportCipher::None},
                                {c.utf8 ? "USS:" : "SMG:", c.utf8 ? TransportCipher::BlowFish
                                                                  : TransportCipher::RC2}};
    for (const Command& command : commands) {
      SCOPED_TRACE(std::string(c.name) + " over " + command.line);
      const int callsBefore = [&] {
        std::lock_guard<std::mutex> lock(log_->mu);
        return log_->calls;
      }();
      std::string reply;
      const std::string answer = castra_test::RawMessage("127.0.0.1", port(), command.line, command.cipher,
                                                         RawEchoRequest(c.raw, c.utf8), reply);
      std::lock_guard<std::mutex> lock(log_->mu);
      if (c.echo == refused) {
        EXPECT_EQ(answer, "E6");
        EXPECT_EQ(log_->calls, callsBefore) << "the handler saw a refused request";
      } else {
        ASSERT_EQ(answer, "OK");
        EXPECT_EQ(GetReplyNode("Echo", BytesToLines(reply)), c.echo);
      }
    }
  }
  ExpectServes();
}

// A request is read in the encoding its declaration names, the
// declaration read as XML writes one; a declaration written otherwise
// (which the parser would read as naming another encoding than the one
// taken for its bytes) is refused with "E6" before the handler sees it,
// never read as other characters.
TEST_F(MessageTest, ARequestIsReadInTheEncodingItsDeclarationNames) {
  struct Case {
    const char* name;
    std::string declaration;
    bool cp932;  // the body's bytes are CP932, else UTF-8
    bool read;   // echoed, else refused
  } cases[] = {
      {"utf-8, standalone", "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>", false, true},
      {"Shift_JIS in single quotes", "<?xml version='1.0' encoding='Shift_JIS'?>", true, true},
      {"no encoding", "<?xml version=\"1.0\"?>", false, true},
      {"another pseudo-attribute naming Shift_JIS first",
       "<?xml version=\"1.0\" xencoding=\"Shift_JIS\" encoding=\"utf-8\"?>", false, false},
      {"the same, CP932 bytes", "<?xml version=\"1.0\" xencoding=\"Shift_JIS\" encoding=\"utf-8\"?>", true, false},
      {"a reference in the name", "<?xml version=\"1.0\" encoding=\"&#83;hift_JIS\"?>", false, false},
      {"upper case", "<?XML version=\"1.0\" encoding=\"Shift_JIS\"?>", true, false},
      {"after a comment", "<!-- note --><?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", false, false},
  };
  for (const Case& c : cases) {
    std::string bytes = RawEchoRequest(c.cp932 ? platform::Utf8ToCp932(kJapanese) : kJapanese, !c.cp932);
    bytes.replace(0, bytes.find("?>") + 2, c.declaration);
    for (const bool utf8 : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (utf8 ? " over USS:" : " over SMG:"));
      const int callsBefore = [&] {
        std::lock_guard<std::mutex> lock(log_->mu);
        return log_->calls;
      }();
      std::string reply;
      const std::string answer =
          castra_test::RawMessage("127.0.0.1", port(), utf8 ? "USS:" : "SMG:",
                                  utf8 ? TransportCipher::BlowFish : TransportCipher::RC2, bytes, reply);
      std::lock_guard<std::mutex> lock(log_->mu);
      if (!c.read) {
        EXPECT_EQ(answer, "E6");
        EXPECT_EQ(log_->calls, callsBefore) << "the handler saw a refused request";
      } else {
        ASSERT_EQ(answer, "OK");
        EXPECT_EQ(GetReplyNode("Echo", BytesToLines(reply)), kJapanese);
      }
    }
  }
  ExpectServes();
}

TEST_F(MessageTest, NoHandlerIsE1) {
  server_->SetServiceHandler(nullptr);
  RawPeer peer("127.0.0.1", port());
  peer.SendLine("SMG:8");
  EXPECT_EQ(peer.Receive(3000), "E1");
  TKOVELClient client("127.0.0.1", port());
  Lines reply;
  EXPECT_EQ(client.CryptSendMessage(MakeRequest("Echo"), reply), KC_E1);
}

// Unknown and refused command lines get no answer; the same connection
// then serves a valid command.
TEST_F(MessageTest, UnansweredCommandLineLeavesTheConnectionOpen) {
  server_->CryptMessageOnly = true;
  const std::string ignored[] = {"XYZ:12", "smg:12", "MSG:12", "USG:12", "GET:" + Allowed("a"),
                                 "PUT:" + Allowed("a"), "PTE:" + Allowed("a")};
  RawPeer peer("127.0.0.1", port());
  for (const auto& line : ignored) {
    SCOPED_TRACE(line);
    peer.SendLine(line);
    EXPECT_EQ(peer.Receive(200), "");
  }
  std::string wire;
  ASSERT_TRUE(RC2TransportEncrypt(LinesToBytes(MakeRequest("Echo", "after")), wire));
  peer.SendLine("SMG:" + std::to_string(wire.size()));
  ASSERT_EQ(peer.Receive(3000), "OK");
  peer.Send(wire);
  std::string answer = peer.Receive(3000);
  ASSERT_EQ(answer.substr(0, 3), "OK:");
  peer.SendLine("OK");
  std::string reply, plain;
  reply = peer.ReceiveBytes(std::stoul(answer.substr(3)));
  ASSERT_TRUE(RC2TransportDecrypt(reply, plain));
  EXPECT_EQ(GetReplyNode("Echo", BytesToLines(plain)), "after");
  // Our client sees the refusal as no answer at all.
  TKOVELClient client("127.0.0.1", port(), TKOVELClientWaits{300, 300, 1000, 1000});
  Lines r;
  EXPECT_EQ(client.SendMessage(MakeRequest("Echo"), r), KC_NOANSWER);
}

// Payloads the listener will not take: it closes without an answer and the
// connection's thread ends. (A request count it cannot buffer is answered
// "E3", see ErrorAnswers.)
TEST_F(MessageTest, ShortOrOversizedPayloadClosesTheConnection) {
  server_->MaxPayloadBytes = 4096;
  struct Case {
    const char* name;
    std::string line;
    std::string payload;  // after "OK"; empty when no "OK" is expected
    bool closeWrite;      // the peer ends its side after the payload
  } cases[] = {
      {"fewer bytes, then the peer closes", "SMG:100", std::string(10, 'x'), true},
      {"fewer bytes, then the peer stalls", "SMG:100", std::string(10, 'x'), false},
      {"upload chunk above the cap", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer("127.0.0.1", port());
    if (c.line.empty()) {  // a chunked upload announcing a chunk above the cap
      server_->AllowFileUpload = true;
      peer.SendLine("PTE:" + Allowed("chunk.bin"));
      ASSERT_EQ(peer.Receive(3000), "OK");
      peer.SendLine("FN:5000");
      EXPECT_TRUE(peer.ClosedSilently(3000));
      continue;
    }
    peer.SendLine(c.line);
    if (!c.payload.empty()) {
      ASSERT_EQ(peer.Receive(3000), "OK");
      peer.Send(c.payload);
      if (c.closeWrite) peer.CloseWrite();
    }
    auto start = Clock::now();
    EXPECT_TRUE(peer.ClosedSilently(4000));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3500));
  }
  ExpectNoLiveConnections();
  ExpectServes();
}

TEST_F(MessageTest, SilentPeerIsClosedAfterTheDataWait) {
  // The wait starts once the listener has taken the connection (a second
  // after the connect, as the peer sends nothing), which this test sees
  // only some time later: the wait is long enough that a pause of this
  // thread cannot eat what the check asks for.
  server_->DataWaitMs = 600;
  RawPeer peer("127.0.0.1", port());
  ASSERT_TRUE(WaitUntil([&] { return server_->LiveConnections() == 1; }));
  auto start = Clock::now();
  EXPECT_TRUE(peer.ClosedSilently(3000));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
  ExpectNoLiveConnections();
  ExpectServes();
}

TEST_F(MessageTest, ManyClientsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      TKOVELClient client("127.0.0.1", port());
      Lines reply;
      std::string text = "client " + std::to_string(i);
      if (client.CryptSendMessageUTF8(MakeRequest("Echo", text), reply) == 0 &&
          GetReplyNode("Echo", reply) == text)
        ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 16);
  ExpectNoLiveConnections();
}

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Connection threads wait a while for the next connection, then end; the
// listener makes new ones as needed.
TEST_F(MessageTest, IdleConnectionThreadsEnd) {
  server_->IdleThreadMs = 100;
  const int before = ThreadCount();
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) clients.emplace_back([&] { ExpectServes(); });
  for (auto& t : clients) t.join();
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }))
      << ThreadCount() << " threads, " << before << " before";
  ExpectServes();
}

// Past MaxConnections a connection is closed at once, and reported; once
// the others go, the listener serves again.
TEST_F(MessageTest, ConnectionCap) {
  auto reports = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  server_->SetListenerReport([reports, mu](const std::string& Text) {
    std::lock_guard<std::mutex> lock(*mu);
    reports->push_back(Text);
  });
  server_->MaxConnections = 2;
  auto a = std::make_unique<RawPeer>("127.0.0.1", port());
  auto b = std::make_unique<RawPeer>("127.0.0.1", port());
  ASSERT_TRUE(WaitUntil([&] { return server_->LiveConnections() == 2; }));
  for (int i = 0; i < 3; ++i) {
    RawPeer past("127.0.0.1", port());
    past.Send("SMG");
    EXPECT_TRUE(past.ClosedSilently(2000));
  }
  a.reset();
  b.reset();
  ExpectNoLiveConnections();
  ExpectServes();
  // One line for the three (they came within a second), the rest once
  // the second has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  server_->Tend();
  std::lock_guard<std::mutex> lock(*mu);
  ASSERT_EQ(reports->size(), 2u);
  EXPECT_EQ((*reports)[0], "connection from 127.0.0.1 closed at once: all connections are taken");
  EXPECT_EQ((*reports)[1],
            "2 more connections closed at once since the last report (all connections are taken), the last from "
            "127.0.0.1");
}

// The descriptors of the listener: two for each connection it serves
// (the socket and the wait set of the thread serving it) and one for an
// idle connection thread, never more, so the connection limits' count of
// three a connection holds. Destroy ends every idle thread at once.
TEST_F(MessageTest, AServedConnectionTakesTwoDescriptors) {
  auto openDescriptors = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  server_->DataWaitMs = 60000;
  ExpectServes();
  ExpectNoLiveConnections();
  const int before = openDescriptors();
  std::vector<std::unique_ptr<RawPeer>> held;
  for (int i = 0; i < 40; ++i) {
    held.push_back(std::make_unique<RawPeer>("127.0.0.1", port()));
    held.back()->Send("SMG");
  }
  ASSERT_TRUE(WaitUntil([&] { return server_->LiveConnections() == 40; }));
  // Each connection is three here: the peer's end, the listener's, and the
  // wait set of a thread the listener made for it (at most one more thread
  // accepts beside them).
  EXPECT_GE(openDescriptors(), before + 80);
  EXPECT_LE(openDescriptors(), before + 3 * 40 + 1);
  held.clear();
  ExpectNoLiveConnections();
  // The idle threads keep their wait sets only.
  EXPECT_TRUE(WaitUntil([&] { return openDescriptors() <= before + 41; })) << openDescriptors() << " " << before;
  const auto start = Clock::now();
  server_->Destroy();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// A request received before the stop is still answered: the stop ends
// the connections that wait for a request at once, and the answering one
// once its answer is out. A peer that takes no answer holds the stop no
// longer than the I/O time-out.
TEST_F(MessageTest, DestroyAnswersARequestAlreadyReceived) {
  UseShortClientWaits(60000);
  server_->DataWaitMs = 60000;
  std::promise<void> entered, released;
  std::shared_future<void> release = released.get_future().share();
  std::atomic<bool> first{true};
  server_->SetServiceHandler([echo = EchoHandler(log_), &entered, release, &first](
                                 void* Sender, Lines& In, Lines& Out, const std::string& Peer) {
    if (first.exchange(false)) {
      entered.set_value();
      release.wait();
    }
    echo(Sender, In, Out, Peer);
  });
  RawPeer idle("127.0.0.1", port());
  idle.Send("SMG");  // a command line begun
  std::promise<int> sent;
  std::future<int> result = sent.get_future();
  Lines reply;
  std::thread client([&] {
    TKOVELClient c("127.0.0.1", port());
    sent.set_value(c.CryptSendMessage(MakeRequest("Echo", "answered after the stop began"), reply));
  });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto stop = std::async(std::launch::async, [&] { server_->Destroy(); });
  // The stop has reached the open connections: the idle one is gone.
  EXPECT_TRUE(idle.ClosedSilently(30000));
  released.set_value();
  client.join();
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(GetReplyNode("Echo", reply), "answered after the stop began");
  EXPECT_EQ(stop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  stop.get();

  // A peer that sent its request and never takes the answer: its
  // connection is ended once the I/O time-out (1 s here) has passed, not
  // after the minute it could wait for the peer.
  server_ = std::make_unique<TKOVELServer>(0, "127.0.0.1");
  server_->DataWaitMs = 60000;
  server_->IOTimeoutMs = 1000;
  server_->SetServiceHandler(EchoHandler(log_));
  std::string wire;
  ASSERT_TRUE(TransportEncrypt(TransportCipher::RC2, LinesToBytes(MakeRequest("Echo", "never taken")), wire));
  RawPeer hung("127.0.0.1", port());
  hung.SendLine("SMG:" + std::to_string(wire.size()));
  ASSERT_EQ(hung.Receive(30000), "OK");
  hung.Send(wire);
  ASSERT_EQ(hung.Receive(30000).rfind("OK:", 0), 0u);
  const auto start = Clock::now();
  server_->Destroy();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(hung.ClosedSilently(1000));
}

// Destroy ends connections that wait for data and joins their threads.
TEST_F(MessageTest, DestroyClosesOpenConnections) {
  server_->DataWaitMs = 60000;
  RawPeer idle("127.0.0.1", port());
  idle.Send("SMG");  // a command line begun
  RawPeer midway("127.0.0.1", port());
  midway.SendLine("SMG:100");
  ASSERT_EQ(midway.Receive(3000), "OK");
  ASSERT_TRUE(WaitUntil([&] { return server_->LiveConnections() == 2; }));
  auto start = Clock::now();
  server_->Destroy();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(server_->LiveConnections(), 0);
  EXPECT_TRUE(idle.ClosedSilently(1000));
  EXPECT_TRUE(midway.ClosedSilently(1000));
  EXPECT_THROW(TKOVELClient("127.0.0.1", port()), EKOVELError);
}

// Holds 127.0.0.1:port bound (not listening), so no other test's listener can
// take that address while this test expects a refused connection there.
class LoopbackPortHold {
 public:
  explicit LoopbackPortHold(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~LoopbackPortHold() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// A second listener on 127.0.0.2 answers there and nowhere else.
TEST(ListenerTest, BindsTheGivenAddress) {
  UseShortClientWaits();
  // The port is chosen by the system for 127.0.0.2; a test running beside this
  // one may listen on the same number at 127.0.0.1, so pick one that is free there.
  std::unique_ptr<TKOVELServer> listener;
  std::unique_ptr<LoopbackPortHold> hold;
  for (int attempt = 0; attempt < 20 && !(hold && hold->Held()); ++attempt) {
    listener = std::make_unique<TKOVELServer>(0, "127.0.0.2");
    hold = std::make_unique<LoopbackPortHold>(listener->Port());
  }
  ASSERT_TRUE(hold->Held()) << "no port free on both addresses";
  TKOVELServer& server = *listener;
  auto log = std::make_shared<HandlerLog>();
  server.SetServiceHandler(EchoHandler(log));
  {
    TKOVELClient client("127.0.0.2", server.Port());
    Lines reply;
    ASSERT_EQ(client.CryptSendMessage(MakeRequest("Echo", "two"), reply), 0);
    EXPECT_EQ(GetReplyNode("Echo", reply), "two");
  }
  try {
    TKOVELClient client("127.0.0.1", server.Port());
    FAIL() << "connected to an address the listener is not bound to";
  } catch (const EKOVELError& e) {
    EXPECT_STREQ(e.what(), "could not open socket(client)");
  }
  EXPECT_THROW(TKOVELServer(server.Port(), "127.0.0.2"), EKOVELError);
  EXPECT_THROW(TKOVELServer(0, "not-an-address"), EKOVELError);
}

}  // namespace
}  // namespace kovel::test
