// SERIAL SubmitFaxDocument on the running server, with a recording fax
// program (tools/fax-recorder.py) in the place of sendfax.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace castra_test;
using namespace std::chrono_literals;

namespace {

// What Recorded reads back of one run of the recorder: the first line of the file is the process
// id, the second the fax body in hex, and each line after that one argument. Made stays false when
// there is no record file, which is how a test sees that the program was not run.
struct Record {
  bool Made = false;
  int Pid = 0;
  std::string Body;  // hex
  std::vector<std::string> Args;
};

class FaxServer : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server) server->Stop();
  }
  // The recorder's template with Extra options; "" for no program at all.
  std::string Template(const std::string& Extra) const {
    // The names in braces go to the server as they stand, and the server fills them in for each
    // request. The option letters before them are what the tests hand to Arg to find a value
    // again.
    return "/usr/bin/python3 " CASTRA_TOOLS_DIR "/fax-recorder.py --record " + RecordFile() +
           " --body {BodyFile} " + Extra +
           " -d {RecipientName}@{RecipientFax} -r {Subject} -f {SenderName} -x {DocumentName}"
           " -t {SenderTel} -y {SenderFax}";
  }
  // Timeout is in seconds, as text. An empty FaxCommand leaves the setting out altogether instead
  // of setting it to an empty text. The fax folder can be made only after the server exists, since
  // its path comes from the server's configuration folder.
  void Start(const std::string& FaxCommand, const std::string& Timeout = "120", bool MakeTemp = true) {
    CastraServer::Options o;
    if (!FaxCommand.empty()) o.Settings["Class/Serial/FaxCommand"] = FaxCommand;
    o.Settings["Class/Serial/FaxTimeout"] = Timeout;
    server = std::make_unique<CastraServer>(o);
    server->Start();
    ASSERT_TRUE(server->WaitModule("SERIAL", "ONLINE")) << server->StderrText();
    if (MakeTemp) fs::create_directories(Temp());
  }
  std::string Temp() const { return server->ConfigFolder() + "/Temp"; }
  std::string RecordFile() const { return dir.Path() + "/record"; }

  // Sends SubmitFaxDocument with the header fields given and Lines as
  // the body; the reply.
  kovel::Lines Submit(const std::vector<std::pair<std::string, std::string>>& Header,
                      const std::vector<std::string>& Lines) {
    pugi::xml_document doc;
    kovel::BuildCmdDoc("SERIAL", "SubmitFaxDocument", doc, {});
    pugi::xml_node fax = doc.document_element().append_child("Document").append_child("Fax");
    pugi::xml_node header = fax.append_child("Header");
    // Only the given fields become elements, so a field left out is absent from the request, while
    // one given as "" is sent empty. The first test needs the absent kind to see the defaults.
    for (const auto& [k, v] : Header) header.append_child(k.c_str()).text().set(v.c_str());
    pugi::xml_node records = fax.append_child("Body").append_child("Records");
    // The element names alternate, Item for even indexes and Line for odd ones, so a body of two
    // lines shows that both names are read, in document order.
    for (size_t i = 0; i < Lines.size(); i++) {
      records.append_child(i % 2 == 0 ? "Item" : "Line").text().set(Lines[i].c_str());
    }
    // The record of an earlier request must go first, or Recorded would report that run for a
    // request that started nothing. Removing a file that is not there is no error.
    fs::remove(RecordFile());
    return server->Call(kovel::SaveLines(doc));
  }
  Record Recorded() {
    Record r;
    std::ifstream in(RecordFile());
    if (!in) return r;
    r.Made = true;
    std::string line;
    std::getline(in, line);
    // A record that exists must begin with a number, as std::stoi throws on anything else.
    r.Pid = std::stoi(line);
    std::getline(in, r.Body);
    while (std::getline(in, line)) r.Args.push_back(line);
    return r;
  }
  // The value after Option in the recorded arguments.
  static std::string Arg(const Record& R, const std::string& Option) {
    // Writing i + 1 < size() keeps an empty list and an option in last place from reading past the
    // end. The first match wins.
    for (size_t i = 0; i + 1 < R.Args.size(); i++) {
      if (R.Args[i] == Option) return R.Args[i + 1];
    }
    return "(none)";
  }
  // fs::is_empty throws when the folder is missing, so the folder must have been made before this
  // is called.
  bool TempIsEmpty() const { return fs::is_empty(Temp()); }

  TempDir dir;
  std::unique_ptr<CastraServer> server;
};

TEST_F(FaxServer, AFaxGoesToTheProgramWithItsBodyFileAndDefaults) {
  Start(Template(""), "120", false);
  // The fax folder is not made by the service.
  kovel::Lines reply = Submit({{"RecipientFax", "0312345678"}}, {"x"});
  EXPECT_EQ(ReplyResult(reply), "Fail");
  EXPECT_NE(ReplyNode(reply, "ErrorText").find("could not create the fax file " + Temp() + "/fax_"), std::string::npos)
      << ReplyNode(reply, "ErrorText");
  EXPECT_EQ(ReplyNode(reply, "ErrorCode"), "");
  fs::create_directories(Temp());

  // Only the number and two lines: every other field takes its default;
  // the body is CP932 with CR LF, escaped characters written plain.
  reply = Submit({{"RecipientFax", "0312345678"}}, {"line one", "\xE6\x97\xA5\xE6\x9C\xAC a@#38;b"});
  ASSERT_EQ(ReplyResult(reply), "Success") << ReplyNode(reply, "ErrorText");
  Record r = Recorded();
  ASSERT_TRUE(r.Made);
  EXPECT_EQ(Arg(r, "-d"), "default recipient name@0312345678");
  EXPECT_EQ(Arg(r, "-r"), "default subject");
  EXPECT_EQ(Arg(r, "-f"), "default sender name");
  EXPECT_EQ(Arg(r, "-x"), "default document name");
  EXPECT_EQ(Arg(r, "-t"), "default sender tel");
  EXPECT_EQ(Arg(r, "-y"), "default sender fax");
  // Worked out: "line one" is 6C to 65 and then 0D0A; the two kanji, sent as UTF-8, are 93FA and
  // 967B in CP932; " a&b" is 20 61 26 62, with @#38; now the single byte 26; the last line ends in
  // 0D0A too.
  EXPECT_EQ(r.Body, "6C696E65206F6E650D0A" "93FA967B" "20612662" "0D0A");
  EXPECT_NE(Arg(r, "--body").find(Temp() + "/fax_"), std::string::npos);
  EXPECT_TRUE(TempIsEmpty());
  EXPECT_TRUE(server->WaitStderr("SubmitFaxDocument: fax document submitted. fax = 0312345678"));

  // Every field one argument, whatever it holds; control characters
  // dropped; no body lines give an empty file.
  reply = Submit({{"RecipientFax", "+81 3-1234"},
                  {"RecipientName", "A B; $(touch /tmp/x) 'q\" {Subject}"},
                  {"Subject", "two@#13;@#10;lines\tand tab"},
                  {"DocumentName", "-o evil"},
                  {"SenderTel", "@#60;tel@#62;"},
                  {"SenderFax", "sf"},
                  {"SenderName", "Sender"}},
                 {});
  ASSERT_EQ(ReplyResult(reply), "Success") << ReplyNode(reply, "ErrorText");
  r = Recorded();
  // The {Subject} inside the name comes through as typed, so a filled-in value is not searched for
  // placeholders again, and the quotes and $( ) reach the program as plain characters.
  EXPECT_EQ(Arg(r, "-d"), "A B; $(touch /tmp/x) 'q\" {Subject}@+81 3-1234");
  // @#13; and @#10; are turned into CR and LF before control characters are dropped, so both they
  // and the real tab vanish: "two" joins "lines", and "lines" joins "and".
  EXPECT_EQ(Arg(r, "-r"), "twolinesand tab");
  EXPECT_EQ(Arg(r, "-x"), "-o evil");
  EXPECT_EQ(Arg(r, "-t"), "<tel>");
  EXPECT_EQ(Arg(r, "-f"), "Sender");
  EXPECT_EQ(r.Body, "");
  EXPECT_TRUE(TempIsEmpty());

  // A number the program could take for an option, or one with control
  // characters, is refused before anything is written or run.
  for (const std::string& fax : std::vector<std::string>{"", "-oProxyCommand=x", "03@#13;@#10;-d", "03@#09;1"}) {
    SCOPED_TRACE(fax);
    reply = Submit({{"RecipientFax", fax}}, {"x"});
    EXPECT_EQ(ReplyNode(reply, "ErrorText"), "RecipientFax parameter error");
    EXPECT_EQ(ReplyNode(reply, "ErrorCode"), "");
    EXPECT_FALSE(Recorded().Made);
  }
  EXPECT_TRUE(server->WaitStderr("SubmitFaxDocument:*EXCEPTION* RecipientFax parameter error"));
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(FaxServer, AProgramThatFailsGivesItsFirstErrorLine) {
  // The single quotes keep the two words together as one argument when the template is split, so
  // the whole text comes back as the error.
  Start(Template("--exit 3 --stderr 'modem busy'"));
  kovel::Lines reply = Submit({{"RecipientFax", "0312345678"}}, {"x"});
  EXPECT_EQ(ReplyResult(reply), "Fail");
  EXPECT_EQ(ReplyNode(reply, "ErrorText"), "modem busy");
  EXPECT_EQ(ReplyNode(reply, "ErrorCode"), "");
  EXPECT_TRUE(Recorded().Made);
  EXPECT_TRUE(TempIsEmpty());  // deleted on this path too
  EXPECT_TRUE(server->WaitStderr("SubmitFaxDocument:*EXCEPTION* modem busy"));
}

TEST_F(FaxServer, AProgramThatHangsIsStoppedAtTheTimeLimit) {
  Start(Template("--sleep 60"), "1");
  kovel::Lines reply = Submit({{"RecipientFax", "0312345678"}}, {"x"});
  EXPECT_EQ(ReplyNode(reply, "ErrorText"), "fax command timed out after 1 s");
  Record r = Recorded();
  ASSERT_TRUE(r.Made);
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
  // has waited for still counts as existing, so this needs the program to be both stopped and
  // reaped by the time the reply is there.
  EXPECT_NE(::kill(r.Pid, 0), 0);
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(FaxServer, WithoutAFaxProgramTheRequestSaysSo) {
  Start("");
  kovel::Lines reply = Submit({{"RecipientFax", "0312345678"}}, {"x"});
  EXPECT_EQ(ReplyNode(reply, "ErrorText"), "fax service not configured");
  EXPECT_EQ(ReplyNode(reply, "ErrorCode"), "");
  // Start has made the folder, so an empty one means that the request left no body file behind.
  EXPECT_TRUE(TempIsEmpty());
}

}  // namespace
