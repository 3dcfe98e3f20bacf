// The requests of the network, login-session and CSV gateway functions as
// their services see them (command attributes in order, elements, payload
// blocks), their argument checks and what they make of a service's answer,
// through a host of the test's own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Castra/script/ScriptFunction.h"
#include "ScriptTestSupport.h"
#include "kovel/KovelTools.h"

using namespace script_test;
using castra::TCallResult;

namespace {

// "Name=text", or "Name(child child ...)" for an element with elements.
std::string Dump(pugi::xml_node Node) {
  // Builds the children first, each by a recursive call, so nesting of any depth ends up in one
  // line with balanced brackets.
  std::string inner;
  for (pugi::xml_node c : Node.children()) {
    // Text sits in child nodes of its own, and without this skip an element holding only text
    // would be taken for one with elements.
    if (c.type() != pugi::node_element) continue;
    inner += (inner.empty() ? "" : " ") + Dump(c);
  }
  // A child element gives at least "Name=", so inner is empty only when there are no child
  // elements. An element with both elements and text shows only the elements.
  if (!inner.empty()) return std::string(Node.name()) + "(" + inner + ")";
  // The parser has already resolved XML entities here, so a payload field reads as plain x<y&z,
  // while the carried form @#38; is no XML entity and stays as written. An empty element gives
  // "Headers=".
  return std::string(Node.name()) + "=" + Node.text().get();
}

// "CLASS Command a=1 b=2 | Elem=text ... + Block(...)": the attributes and
// the elements in the order the request holds them, texts as carried.
std::string Summary(const kovel::Lines& Request) {
  pugi::xml_document d;
  kovel::LoadLines(d, Request);
  pugi::xml_node command = kovel::FindPath(d, "Request/Command");
  std::string out = kovel::GetPathText(d, "Request/Class") + " " + command.text().get();
  // Attributes come in document order, so a request with the right values in another order fails
  // the comparison.
  for (pugi::xml_attribute a : command.attributes()) out += std::string(" ") + a.name() + "=" + a.value();
  out += " |";
  // Class and Command already open the summary, so this loop leaves them out and adds the
  // remaining elements of Request.
  for (pugi::xml_node e : kovel::FindPath(d, "Request").children()) {
    const std::string name = e.name();
    if (name != "Class" && name != "Command") out += " " + Dump(e);
  }
  // Payload blocks are siblings of Request under the document element. The type test is needed
  // besides the names, because a text node has an empty name and would pass both name tests.
  for (pugi::xml_node b : d.document_element().children()) {
    const std::string name = b.name();
    if (b.type() == pugi::node_element && name != "Header" && name != "Request") out += " + " + Dump(b);
  }
  return out;
}

// Shared by the tests below, which set host.Answer where they need a reply and then read back what
// the host recorded.
class NetworkSessionRequests : public TFakeHostPoolTest {
 protected:
  // Taking the requests does not empty the list: the tests read a count before a call and expect
  // it to be one higher after it. Use differences, not absolute counts, once something has been
  // sent.
  size_t Sent() { return host.TakeRequests().size(); }
};

}  // namespace

TEST_F(NetworkSessionRequests, EachFunctionSendsItsCommandWithItsAttributesAndElements) {
  // Accepts every request with no fields in the reply, enough here because only the outgoing side
  // is compared.
  host.Answer = [](const kovel::Lines& q) { return Replied(q, true, {}); };
  // Common start of the create_session rows. Document and Session are opened here and closed by
  // the "))" that ends each of those rows, with the token placed directly after "SessionToken=".
  const std::string session = "SESSION CreateSession | + Document(Session(SessionToken=";
  const std::string emptyFields =
      " LoginName= UserUID= UserID= ReferenceID= TerminalName= WebProxyAppServer= ApplicationName=";
  // The rows pin defaults as well as values. For tcp_send_data an omitted encode gives utf8 but an
  // explicit nil gives sjis, and udp_send_data defaults to sjis. Trailing 0 adds neither end, 1
  // the CR, 3 both, and an omitted one the LF. A wait of -5 becomes 0. Optional elements vanish
  // rather than go out empty: renew_session with 0 has no BusyDetect, and perform_csvif without a
  // target has no TargetHost.
  struct Case {
    std::string call;
    std::string request;
    // The server the request itself is sent to, not the Host element inside it. No row overrides
    // it, so a call naming peer h must still go to the local service.
    std::string host = "localhost";
  } cases[] = {
      {"tcp_send_data('', 7, 'a&b')",
       "SCRIPT SendTCPData encode=utf8 trailing_cr=no trailing_lf=yes | Host=localhost Port=7 Data=a@#38;b "
       "WaitForDisconnect=10"},
      {"tcp_send_data('h&', '8', 'x', nil, 3, -5)",
       "SCRIPT SendTCPData encode=sjis trailing_cr=yes trailing_lf=yes | Host=h@#38; Port=8 Data=x "
       "WaitForDisconnect=0"},
      {"tcp_send_data('h', 9, 'x', 2, 0, 70000)",
       "SCRIPT SendTCPData encode=ucs2 trailing_cr=no trailing_lf=no | Host=h Port=9 Data=x "
       "WaitForDisconnect=60000"},
      {"tcp_send_recv_data('h', 9, 'q', 0, 1)",
       "SCRIPT SendReceiveTCPData encode=sjis trailing_cr=yes trailing_lf=no | Host=h Port=9 Data=q"},
      {"tcp_send_recv_data(nil, 9, 'q')",
       "SCRIPT SendReceiveTCPData encode=utf8 trailing_cr=no trailing_lf=yes | Host=localhost Port=9 Data=q"},
      {"udp_send_data('h', 5, 'd&')", "SCRIPT SendUDPData encode=sjis | Host=h Port=5 Data=d@#38;"},
      {"udp_send_data('h', 5, 'd', 1)", "SCRIPT SendUDPData encode=utf8 | Host=h Port=5 Data=d"},
      {"scratch_send('127.0.0.5', 'abc')",
       "SCRIPT SendTCPData encode=utf8 trailing_cr=no trailing_lf=no leading_len=yes | Host=127.0.0.5 Port=42001 "
       "Data=abc WaitForDisconnect=10"},
      {"scratch_send('', 'x', 250)",
       "SCRIPT SendTCPData encode=utf8 trailing_cr=no trailing_lf=no leading_len=yes | Host=localhost Port=42001 "
       "Data=x WaitForDisconnect=250"},
      {"http_get('h', 80, '/p', {a = '1&'}, {['X-K'] = 'v'})",
       "WEBPROXY URLRequest plain_text_result=yes | HTTPPort=80 ServiceHost=h ServicePath=/p + "
       "List(Headers(Item(Key=X-K Value=v)) Params(Item(Key=a Value=1@#38;)))"},
      {"http_get('', 8080, '')",
       "WEBPROXY URLRequest plain_text_result=yes | HTTPPort=8080 ServiceHost= ServicePath= + "
       "List(Headers= Params=)"},
      {"http_post('h', 81, '/p', {'l1', k = 'l2&'}, {})",
       "WEBPROXY URLPost use_put_method=no plain_text_result=yes | HTTPPort=81 ServiceHost=h ServicePath=/p + "
       "List(Headers= Params(Item=l1 Item=l2@#38;))"},
      {"http_put('h', 82, '/q', {'x'})",
       "WEBPROXY URLPost use_put_method=yes plain_text_result=yes | HTTPPort=82 ServiceHost=h ServicePath=/q + "
       "List(Headers= Params(Item=x))"},
      {"create_session('t&<1')",
       session + "t&<1" + emptyFields + " Indefinite=No LastUpdate= SessionStart= SessionParamList=))"},
      {"create_session('', true)",
       session + emptyFields + " Indefinite=Yes LastUpdate= SessionStart= SessionParamList=))"},
      // Markup in a token stays the token's text: it cannot set LoginName.
      {"create_session('x</SessionToken><LoginName>admin</LoginName><SessionToken>')",
       session + "x</SessionToken><LoginName>admin</LoginName><SessionToken>" + emptyFields +
           " Indefinite=No LastUpdate= SessionStart= SessionParamList=))"},
      {"renew_session('t', 30)", "SESSION CertifyNewSession | SessionToken=t BusyDetect=30"},
      {"renew_session('t', 0)", "SESSION CertifyNewSession | SessionToken=t"},
      {"delete_session('t')", "SESSION DeleteSession | SessionToken=t"},
      {"register_my_address('localhost', 'k&1')", "SESSION RegisterMyAddress | Key=k@#38;1"},
      {"csvif_exec('T', {a = 'x<y&z'})", "CSVIF ExecuteCSVIF | PacketType=T + List(Records(Item(Title=a Data=x<y&z)))"},
      // Markup in a field stays the field's text: it cannot add a field.
      {"csvif_exec('T', 'a,b', '1,</Data></Item><Item><Title>c')",
       "CSVIF ExecuteCSVIF | PacketType=T + List(Records(Item(Title=a Data=1) "
       "Item(Title=b Data=</Data></Item><Item><Title>c)))"},
      {"perform_csvif('T', 'a', '1', 'h', 27102)",
       "CSVIF SendPacket | PacketType=T TargetHost=h TargetPort=27102 + List(Records(Item(Title=a Data=1)))"},
      {"perform_csvif('T', {a = '1'}, 'h', '5')",
       "CSVIF SendPacket | PacketType=T TargetHost=h TargetPort=5 + List(Records(Item(Title=a Data=1)))"},
      {"perform_csvif('T', {})", "CSVIF SendPacket | PacketType=T + List(Records=)"},
  };
  for (const auto& c : cases) {
    // The list grows from row to row, so this count is also the index of the request the row is
    // about to add.
    const size_t before = host.TakeRequests().size();
    // Run gives back the text of the error that ended the script, so empty means it ran to its
    // end.
    EXPECT_EQ(Run(c.call), "") << c.call;
    auto requests = host.TakeRequests();
    // Has to be an ASSERT: the next lines index with before, which would be past the end if
    // nothing had been sent.
    ASSERT_EQ(requests.size(), before + 1) << c.call;
    EXPECT_EQ(Summary(requests[before]), c.request) << c.call;
    // The hosts are recorded in step with the requests, so the same index serves both.
    EXPECT_EQ(host.TakeHosts()[before], c.host) << c.call;
  }
  // Comes from the row with wait 70000, whose request carries WaitForDisconnect=60000. The cut is
  // logged once and the call still goes through.
  EXPECT_EQ(host.LogLines.Count("tcp_send_data:*WARNING* wait 70000 ms held at 60000 ms"), 1u);
  // To another server, register_my_address takes the path of every call to
  // another server, on the single-byte command.
  EXPECT_EQ(Run("register_my_address('peer.example', 'k&1')"), "");
  // Calls to another server are recorded in a list of their own. Finding exactly one entry also
  // shows that the localhost row of register_my_address did not take this path.
  const auto over = host.TakeRemoteRequests();
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].Host, "peer.example");
  EXPECT_FALSE(over[0].Utf8);
  EXPECT_EQ(Summary(over[0].Request), "SESSION RegisterMyAddress | Key=k@#38;1");
}

// A wrong number of arguments is a script error, unlike a wrong value, which the next test expects
// as a logged failure with the script running on.
TEST_F(NetworkSessionRequests, AWrongCountEndsTheRunAndSendsNothing) {
  // The rows step just outside the accepted counts: tcp_send_data takes 3 to 6 arguments, so 2 and
  // 7 are refused. For the CSV functions the count depends on the second argument: perform_csvif
  // with four passes when that is a table, but fails when it is text, since titles and data then
  // take two places.
  const struct {
    const char* call;
    const char* text;
  } cases[] = {
      {"tcp_send_data('h', 1)", "incorrect argument (tcp_send_data)"},
      {"tcp_send_data('h', 1, 'x', 1, 2, 10, 7)", "incorrect argument (tcp_send_data)"},
      {"tcp_send_recv_data('h', 1, 'x', 1, 2, 3)", "incorrect argument (tcp_send_recv_data)"},
      {"udp_send_data('h', 1, 'x', 0, 1)", "incorrect argument (udp_send_data)"},
      {"scratch_send('h')", "incorrect argument (scratch_send)"},
      {"scratch_send('h', 'x', 1, 2)", "incorrect argument (scratch_send)"},
      {"http_get('h', 1)", "incorrect argument (http_get)"},
      {"http_put('h', 1, '/', {}, {}, true, 7)", "incorrect argument (http_put)"},
      {"create_session()", "incorrect argument (crate_session)"},
      {"create_session('t', true, 1)", "incorrect argument (crate_session)"},
      {"renew_session()", "incorrect argument (renew_session)"},
      {"delete_session('t', 1)", "incorrect argument (delete_session)"},
      {"register_my_address('h')", "incorrect argument (register_my_address)"},
      {"csvif_exec('T', {}, 1)", "incorrect argument (csvif_exec table)"},
      {"csvif_exec('T', 'a')", "incorrect argument (csvif_exec)"},
      {"perform_csvif('T', {}, 'h')", "incorrect argument (perform_csvif table)"},
      {"perform_csvif('T', 'a', '1', 'h')", "incorrect argument (perform_csvif)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.call), c.text) << c.call;
  // One check after the loop covers all rows, because a request sent by any of them would still be
  // in the list.
  EXPECT_EQ(Sent(), 0u);
}

TEST_F(NetworkSessionRequests, FailuresAreLoggedUnderTheirPrefixesAndAnsweredFalseOrAsAFailureTable) {
  // Refuses every request. The message is in its carried form, which the log lines below keep,
  // while the failure table hands the script the decoded "boom&".
  host.Answer = [](const kovel::Lines& q) { return Replied(q, false, {}, "boom@#38;"); };
  // Most functions answer a failure with false. The CSV functions give a table with ResultStatus
  // and ErrorMessage instead, so their rows note those two fields. Two titles with one value, as
  // in 'a,b' and '1', also fail this way and do not end the run.
  const struct {
    const char* call;
    std::vector<std::string> notes;
    const char* log;
    // Tells a refusal by the function's own checks (false) from one by the service (true), which
    // needs a request to have gone out.
    bool sends;
  } cases[] = {
      // Refused before anything is sent.
      {"t_note(tcp_send_data('h', 1, 'x', 3))", {"false"}, "tcp_send_data:*EXCEPTION* encode parameter error", false},
      {"t_note(tcp_send_data('h', 1, 'x', 1, 4))", {"false"}, "tcp_send_data:*EXCEPTION* trailing parameter error",
       false},
      {"t_note(tcp_send_recv_data('h', 1, 'x', 1, 0))", {"false"},
       "tcp_send_recv_data:*EXCEPTION* trailing parameter error", false},
      {"t_note(udp_send_data('h', 1, 'x', -1))", {"false"}, "udp_send_data:*EXCEPTION* encode parameter error", false},
      {"t_note(http_get('h', 1, '/', 'a=b'))", {"false"}, "http_get:*EXCEPTION* incorrect argument (http_get)", false},
      {"t_note(http_post('h', 1, '/', nil, {}))", {"false"}, "http_post:*EXCEPTION* incorrect argument (http_post)",
       false},
      {"t_note(http_put('h', 1, '/', {}, 5))", {"false"}, "http_put:*EXCEPTION* incorrect argument (http_put)", false},
      {"t_note(http_get('h', 1, '/', {k = true}))", {"false"},
       "http_get:*EXCEPTION* ParseParamTable:incorrect \"value\" type", false},
      {"local r = csvif_exec('T', 'a,b', '1') t_note(r.ResultStatus, r.ErrorMessage)",
       {"Fail", "incorrect argument (csvif_exec)"}, "csvif_exec:*EXCEPTION* incorrect argument (csvif_exec)", false},
      {"local r = perform_csvif('T', {k = {}}) t_note(r.ResultStatus, r.ErrorMessage)",
       {"Fail", "ParseParamTable:incorrect \"value\" type"}, "perform_csvif:*EXCEPTION* ParseParamTable", false},
      // Sent and refused by the service.
      {"t_note(tcp_send_data('h', 1, 'x'))", {"false"}, "tcp_send_data:*ERROR* boom@#38;", true},
      {"t_note(scratch_send('h', 'x'))", {"false"}, "scratch_send:*ERROR* boom@#38;", true},
      {"t_note(http_get('h', 1, '/'))", {"false"}, "http_get:*EXCEPTION* URLRequest failed, boom@#38;", true},
      {"t_note(http_put('h', 1, '/'))", {"false"}, "http_put:*EXCEPTION* URLPost failed, boom@#38;", true},
      {"t_note(create_session('t'))", {"false"}, "crate_session:*ERROR* boom@#38;", true},
      {"t_note(renew_session('t'))", {"false"}, "renew_session:*ERROR* boom@#38;", true},
      {"t_note(register_my_address('localhost', 'k'))", {"false"}, "register_my_address:*ERROR* boom@#38;", true},
      {"local r = csvif_exec('T', {}) t_note(r.ResultStatus, r.ErrorMessage)", {"Fail", "boom&"},
       "csvif_exec:*ERROR* boom@#38;", true},
  };
  for (const auto& c : cases) {
    const size_t before = Sent();
    // The call fails in every row, yet the script must finish without an error.
    EXPECT_EQ(Run(c.call), "") << c.call;
    // Compared whole, so a row sees only its own notes and a second return value after false would
    // show up here.
    EXPECT_EQ(TakeNotes(), c.notes) << c.call;
    EXPECT_TRUE(host.LogLines.Contains(std::string("LUASessionPool|") + c.log)) << c.call;
    // With sends false the count must stay as it was: arguments are checked before the request
    // leaves.
    EXPECT_EQ(Sent(), before + (c.sends ? 1 : 0)) << c.call;
  }
}

TEST_F(NetworkSessionRequests, AnswersReachTheScriptDecoded) {
  // One reply serves all the functions and carries all four fields at once, so each function has
  // to pick out its own.
  host.Answer = [](const kovel::Lines& q) {
    pugi::xml_document d;
    kovel::LoadLines(d, q);
    const std::string command = kovel::GetPathText(d, "Request/Command");
    TCallResult r = Replied(q, true,
                           {{"ReplyData", "po@#38;ng"},
                            {"PlainTextResult", "\\ud83d\\ude00@#38;\\u65e5"},
                            {"SessionToken", "ST1@#38;"},
                            {"NewSessionToken", "ST2"}});
    // Records travel in a List block beside the rest of the reply, so the finished reply is parsed
    // again and the block is added under its document element.
    if (command == "ExecuteCSVIF") {
      pugi::xml_document a;
      kovel::LoadLines(a, r.Reply);
      pugi::xml_node records = a.document_element().append_child("List").append_child("Records");
      // Key_1 comes twice on purpose: the script must see "later", the last value, and not "a<b".
      for (auto [title, data] : {std::pair{"ResultStatus", "Success"}, {"Key_1", "a<b"}, {"Key_1", "later"}}) {
        pugi::xml_node item = records.append_child("Item");
        item.append_child("Title").text().set(title);
        item.append_child("Data").text().set(data);
      }
      // Only the reply text is replaced; the other members of the result stay as Replied set them.
      r.Reply = kovel::SaveLines(a);
    }
    return r;
  };
  EXPECT_EQ(Run("t_note(tcp_send_recv_data('h', 1, 'x')) t_note(http_get('h', 1, '/')) "
                "t_note(http_post('h', 1, '/', {}, {}, false)) t_note(create_session('')) "
                "t_note(renew_session('t')) t_note(tcp_send_data('h', 1, 'x')) "
                "local r = csvif_exec('T', {}) t_note(r.ResultStatus, r.Key_1)"),
            "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "po&ng", "true", "\xF0\x9F\x98\x80&\xE6\x97\xA5", "true",
                                                   "\\ud83d\\ude00&\\u65e5", "true", "ST1&", "true", "ST2", "true",
                                                   "Success", "later"}));
}
