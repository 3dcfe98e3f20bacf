// BASIC's utility and file commands on the running server: the call-path
// tests, the encoder, the log and switch commands, and the file commands
// with their permission and their folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "kovel/FileVersion.h"
#include "kovel/KovelTools.h"
#include "kovel/NVEncodeString.h"
#include "platform/text/Cp932.h"
#include "support/CastraServer.h"
#include "support/TreeSnapshot.h"
#include "support/TestSupport.h"

using namespace castra_test;
namespace fs = std::filesystem;

namespace {

// Reads the count of executed commands out of a GetServerInfo reply. The reading request raises
// the count too, so the difference between two readings is one more than the commands sent in
// between. std::stol throws on an empty text, so a reply without the counter ends the test.
long Executed(CastraServer& s) {
  return std::stol(DocText(s.Call("BASIC", "GetServerInfo"), "Document/ServerInfo/TotalCommandsExecuted"));
}

// A request with a raw payload block before "</Message>".
kovel::Lines WithPayload(const std::string& cls, const std::string& cmd, const kovel::Lines& block) {
  kovel::Lines req;
  kovel::BuildCmdSkel(cls, cmd, req, false);
  // The skeleton has to be there first, since the block goes in front of its closing tag. The
  // lines are taken as they stand, so the caller escapes markup in its own texts.
  kovel::AppendXMLList(block, req);
  return req;
}

}  // namespace

// The product is kept modulo 2^64 and read as signed. 20! = 2432902008176640000 still fits below
// 2^63; 21! = 51090942171709440000, less 3 * 2^64 = 55340232221128654848, gives
// -4249290049419214848. With 97 factors of 2, 100! has 64 zero bits at its low end and comes out
// as 0.
TEST(BasicUtility, FactorialValueNestsThroughTheDispatcherAndIsBounded) {
  CastraServer s;
  s.Start();
  struct Case {
    std::string value, result, out, text;
  } cases[] = {
      {"0", "Success", "1", ""},
      {"5", "Success", "120", ""},
      {"20", "Success", "2432902008176640000", ""},
      // 21! wraps around as a 64-bit signed product.
      {"21", "Success", "-4249290049419214848", ""},
      // The deepest nesting allowed runs through (100! has 97 factors 2).
      {"100", "Success", "0", ""},
      {"x", "Fail", "", "'x' is not a valid integer value"},
      {"99999999999999999999", "Fail", "", "'99999999999999999999' is not a valid integer value"},
      // A negative or huge value would never end or would exhaust the stack.
      {"-1", "Fail", "", "Value out of range (0 to 100)"},
      {"101", "Fail", "", "Value out of range (0 to 100)"},
      {"9223372036854775807", "Fail", "", "Value out of range (0 to 100)"},
  };
  // All the rows go to the same server, so a refused value must also leave it able to answer the
  // next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    kovel::Lines r = s.Call("BASIC", "FactorialValue", {{"Value", c.value}});
    EXPECT_EQ(ReplyResult(r), c.result);
    EXPECT_EQ(ReplyNode(r, "Value"), c.out);
    // ReplyNode returns the text still in the protocol's own escaping. Here the expected text is
    // escaped to match it (flag true); other tests turn the reply back instead (flag false).
    EXPECT_EQ(ReplyNode(r, "ErrorText"), kovel::XmtReplaceXMLText(c.text, true));
    EXPECT_EQ(ReplyNode(r, "ErrorCode"), "");  // this command fails without a code
  }
  // Every nested step is a request of its own: 5 counts 6, and the
  // GetServerInfo that reads the counter counts itself.
  long before = Executed(s);
  // An assertion, because the count below means nothing if the nested run did not go through.
  ASSERT_EQ(ReplyNode(s.Call("BASIC", "FactorialValue", {{"Value", "5"}}), "Value"), "120");
  // Six requests for the values 5, 4, 3, 2, 1 and 0, plus one GetServerInfo, make 7.
  EXPECT_EQ(Executed(s) - before, 7);
  EXPECT_TRUE(s.Running());
}

// WaitTime is read as a 32-bit integer first and checked against 0 to 600 afterwards, and each
// step has its own text. So 2147483648 is no integer at all, while 2147483647 is one and fails
// only at the range.
TEST(BasicUtility, WaitReplySleepsWithinItsBound) {
  CastraServer s;
  s.Start();
  auto t0 = std::chrono::steady_clock::now();
  kovel::Lines r = s.Call("BASIC", "WaitReply", {{"WaitTime", "1"}});
  EXPECT_EQ(ReplyResult(r), "Success");
  // Only the lower bound is checked: a busy machine may answer later than one second, but a
  // correct wait can't answer sooner. The steady clock keeps changes of the system time out of the
  // measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));

  struct Case {
    std::string wait, text;
  } cases[] = {
      {"x", "'x' is not a valid integer value"},
      {"1.5", "'1.5' is not a valid integer value"},
      {"2147483648", "'2147483648' is not a valid integer value"},  // beyond 32 bits
      {"-1", "WaitTime out of range (0 to 600)"},
      {"601", "WaitTime out of range (0 to 600)"},
      {"2147483647", "WaitTime out of range (0 to 600)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    kovel::Lines f = s.Call("BASIC", "WaitReply", {{"WaitTime", c.wait}});
    EXPECT_EQ(ReplyResult(f), "Fail");
    EXPECT_EQ(kovel::XmtReplaceXMLText(ReplyNode(f, "ErrorText"), false), c.text);
    // Unlike FactorialValue, this command fails with an error code.
    EXPECT_EQ(ReplyNode(f, "ErrorCode"), "ERR01001");
  }
}

// The longest wait allowed, 600 seconds, runs on a second thread while the server is told to stop.
// The test must know that the wait has begun, or it would only stop an idle server.
TEST(BasicUtility, WaitReplyDoesNotHoldUpTheStop) {
  CastraServer s;
  s.Start();
  // Backed up at entry: its request file shows that the wait has begun.
  kovel::Lines req;
  kovel::BuildCmdSkel("BASIC", "WaitReply", req, false);
  // The sender's name is also the name of the folder under Messages where the request is backed
  // up, which is where the poll below looks. The request is built by hand because it needs this
  // header entry.
  kovel::SetRequestHeaderSender("WAITER", "", req);
  kovel::AddRequestNode("WaitTime", "600", req);
  kovel::AddRequestNode("MessageBackup", "yes", req);
  // The async policy forces a thread of its own; a deferred call would not be sent before get().
  // The lambda holds s and req by reference. Both are declared before the future and so outlive
  // it, and the future's destructor waits for the thread.
  auto pending = std::async(std::launch::async, [&] { return s.Call(req); });
  fs::path folder = fs::path(s.ConfigFolder()) / "Messages" / "WAITER";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The folder alone doesn't count as a begun wait; it must also hold an entry.
  auto begun = [&] {
    std::error_code ec;
    return fs::exists(folder, ec) && !fs::is_empty(folder, ec);
  };
  while (!begun() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(begun());  // the stop below ends the wait either way
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Stop(), 0);
  // Ten seconds is far below the 600 asked for, so the stop can't pass by simply sitting out the
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // The waiting request ends with the server: a "Fail" reply when it still
  // gets out before the listener closes its connections, else no reply.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Called only after the future is known to be ready, so the test can't hang here.
  kovel::Lines r = pending.get();
  if (!r.empty()) {
    EXPECT_EQ(ReplyResult(r), "Fail");
    EXPECT_EQ(ReplyNode(r, "ErrorText"), "WaitReply interrupted: the server is stopping");
  }
}

TEST(BasicUtility, EchoCommandsGiveTheElementBackIntact) {
  CastraServer s;
  s.Start();
  // Markup characters inside texts and attributes must come back as the
  // same texts, not as markup of the reply.
  kovel::Lines block = {"  <Document>",
                        "    <Item kind=\"a&amp;b &quot;q&quot;\">x &lt;b&gt; &amp; y</Item>",
                        "    <Deep><Deeper><Deepest>z</Deepest></Deeper></Deep>",
                        "    <Empty></Empty>",
                        "  </Document>"};
  kovel::Lines r = s.Call(WithPayload("BASIC", "EchoDocument", block));
  ASSERT_EQ(ReplyResult(r), "Success");
  // DocText gives the text after XML parsing, so "&lt;b&gt;" must arrive as the characters "<b>".
  // If the echo lost one level of escaping, the parser would see an element b inside Item and the
  // text would differ.
  EXPECT_EQ(DocText(r, "Document/Item"), "x <b> & y");
  pugi::xml_document d;
  kovel::LoadLines(d, r);
  // The attribute is read from the parsed node, since DocText returns element text only. The
  // quotes matter here: unescaped, they would end the attribute value early.
  EXPECT_STREQ(kovel::FindPath(d, "Document/Item").attribute("kind").value(), "a&b \"q\"");
  EXPECT_EQ(DocText(r, "Document/Deep/Deeper/Deepest"), "z");
  // An element without content must not be dropped on the way. A pugixml node converts to false
  // when the path finds nothing.
  EXPECT_TRUE(kovel::FindPath(d, "Document/Empty"));

  kovel::Lines list = s.Call(WithPayload("BASIC", "EchoList", {"  <List>", "    <Records>",
                                                              "      <Item>1</Item>",
                                                              "      <Item>2</Item>",
                                                              "    </Records>", "  </List>"}));
  ASSERT_EQ(ReplyResult(list), "Success");
  pugi::xml_document l;
  kovel::LoadLines(l, list);
  pugi::xml_node records = kovel::FindPath(l, "List/Records");
  // Siblings of the same name must both come back. Reading one Item by path would not show that
  // the second was lost.
  EXPECT_EQ(std::distance(records.children("Item").begin(), records.children("Item").end()), 2);

  // Without the element: an empty one of that name.
  for (const char* cmd : {"EchoDocument", "EchoList"}) {
    kovel::Lines e = s.Call("BASIC", cmd);
    EXPECT_EQ(ReplyResult(e), "Success");
    pugi::xml_document ed;
    kovel::LoadLines(ed, e);
    // The echoed element stands directly under the reply's root, and its name depends on the
    // command: List for EchoList, Document for EchoDocument.
    pugi::xml_node n = ed.document_element().child(std::string(cmd) == "EchoList" ? "List" : "Document");
    EXPECT_TRUE(n) << cmd;
    // No first child means neither text nor elements, so the element is really empty.
    EXPECT_FALSE(n.first_child()) << cmd;
  }
}

TEST(BasicUtility, EncodeStringLogMessageAndCacheCommands) {
  CastraServer s;
  s.Start();
  // Three kinds of input: plain ASCII, no text at all, and Japanese text whose bytes differ
  // between UTF-8 and CP932.
  for (std::string plain : {std::string("secret"), std::string(""), std::string("パスワード")}) {
    kovel::Lines r = s.Call("BASIC", "EncodeString", {{"PlainText", plain}});
    ASSERT_EQ(ReplyResult(r), "Success") << plain;
    std::string expected;
    // The encoder works on CP932 bytes, so the UTF-8 text is converted before the expected value
    // is computed. ASCII bytes are the same in both, so "secret" alone would not show a missing
    // conversion.
    ASSERT_TRUE(kovel::NVEncodeString(platform::Utf8ToCp932(plain), expected));
    EXPECT_EQ(ReplyNode(r, "EncodeText"), expected) << plain;
  }

  EXPECT_EQ(ReplyResult(s.Call("BASIC", "LogMessage", {{"MessageText", "operator note 7"}})), "Success");
  // The reply only says that the command ran; the line itself is looked for in the log, with a
  // wait because it may turn up there later than the reply.
  EXPECT_TRUE(s.Log().WaitFor("operator note 7"));

  EXPECT_EQ(ReplyResult(s.Call("BASIC", "DocCacheReset")), "Success");
  EXPECT_TRUE(s.Log().WaitFor("DC_Reset: reset KOVEL document cache"));

  // The dump holds the cache lock for about two seconds: a reset meanwhile
  // fails with the lock's text instead of waiting or crashing.
  auto dump = std::async(std::launch::async, [&] { return s.Call("BASIC", "DocCacheDump"); });
  // Gives the dump time to take the lock. 400 ms is well inside the two seconds it is held, so the
  // reset below arrives in the middle of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  kovel::Lines reset = s.Call("BASIC", "DocCacheReset");
  EXPECT_EQ(ReplyResult(reset), "Fail");
  EXPECT_EQ(ReplyNode(reset, "ErrorText"), "WaitForSingleObject() timeout");
  // The refused reset must not disturb the dump. get() also makes sure that the dump has ended
  // before its lines are counted.
  EXPECT_EQ(ReplyResult(dump.get()), "Success");
  // The loop below goes through the log only once, so the dump's line [39] has to be there before
  // it starts.
  ASSERT_TRUE(s.Log().WaitFor("CacheDump: [39]"));
  int dumpLines = 0;
  for (const auto& l : s.Log().Lines()) {
    if (l.find("CacheDump: ") != std::string::npos) ++dumpLines;
  }
  // The whole log is counted, so another dump anywhere in this test would raise the number.
  EXPECT_EQ(dumpLines, 42);
}

// The rows are a sequence and can't be reordered: each starts from the mode the row before it
// left. A missing or empty Flag only reports, so the third and fourth rows show "True" because the
// second switched it on. "yes", "T" and "true" switch on; "no", "false" and the unknown word "x"
// switch off.
TEST(BasicUtility, AutoBackupModeSwitchesAndReports) {
  CastraServer s;
  s.Start();
  struct Case {
    const char* flag;  // nullptr: no Flag element
    const char* shown;
  } cases[] = {
      {nullptr, "False"}, {"yes", "True"}, {nullptr, "True"}, {"", "True"},
      {"no", "False"},    {"T", "True"},   {"false", "False"}, {"true", "True"},
      {"x", "False"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag ? c.flag : "(none)");
    // The null row has to take the call without elements, because a std::string can't be made from
    // a null pointer.
    kovel::Lines r = c.flag ? s.Call("BASIC", "AutoBackupMode", {{"Flag", c.flag}})
                            : s.Call("BASIC", "AutoBackupMode");
    EXPECT_EQ(ReplyResult(r), "Success");
    EXPECT_EQ(ReplyNode(r, "Flag"), c.shown);
  }
}

// The file commands: a server whose program folder holds a few files, and
// a folder beside it that no request may reach.
class BasicFiles : public ::testing::Test {
 protected:
  // The permission goes into opts before Begin, which hands opts to the server's constructor.
  // Begin stands apart from SetUp so that a test can start over with other settings.
  void SetUp() override {
    opts.Settings["Class/Basic/AllowFileOperation"] = "True";
    Begin();
  }
  // Lays out the files between constructing and starting the server, so they are in place before
  // the first request. The new server may have another folder, so cfg and outside are set again
  // here and paths built before the call no longer apply.
  void Begin() {
    server = std::make_unique<CastraServer>(opts);
    cfg = server->ConfigFolder();
    // Under the server's home but beside its program folder, so "../outside" from the program
    // folder leads here.
    outside = fs::path(server->Home()) / "outside";
    fs::create_directories(cfg / "sub");
    fs::create_directories(outside / "dir");
    WriteAll(cfg / "a.txt", "alpha");
    WriteAll(cfg / "sub" / "b.txt", "beta");
    WriteAll(outside / "secret.txt", "outside secret");
    WriteAll(outside / "dir" / "x.txt", "outside x");
    // Three links inside the program folder: to a file outside, to a folder outside, and to a file
    // inside. The first two lead out through names that look local; the last must stay usable.
    fs::create_symlink(outside / "secret.txt", cfg / "link-out.txt");
    fs::create_symlink(outside / "dir", cfg / "dir-out");
    fs::create_symlink(cfg / "a.txt", cfg / "link-in.txt");
    server->Start();
    // Tests compare snapshots of the whole folder, so files the server still writes while starting
    // would look like changes made by a command.
    ASSERT_TRUE(server->WaitSettled());
  }
  kovel::Lines Call(const std::string& cmd, const std::vector<std::pair<std::string, std::string>>& e) {
    return server->Call("BASIC", cmd, e);
  }
  // Gives the absolute form of a name in the program folder. rel must be relative, since the path
  // operator drops cfg when the right side is absolute. Dots are not resolved, so "../outside"
  // stays in the path as written.
  std::string Path(const std::string& rel) const { return (cfg / rel).string(); }

  CastraServer::Options opts;
  // Held by pointer so that a test can destroy the server and build another one in the same
  // fixture.
  std::unique_ptr<CastraServer> server;
  fs::path cfg, outside;
};

TEST_F(BasicFiles, CatalogListsEntriesWithEscapedNames) {
  // Five bytes, like "alpha" in a.txt, so both entries must report size 5.
  WriteAll(cfg / "R&D <1>.txt", "12345");
  kovel::Lines r = Call("Catalog", {{"Folder", cfg.string()}});
  ASSERT_EQ(ReplyResult(r), "Success") << ReplyNode(r, "ErrorText");
  EXPECT_EQ(ReplyNode(r, "Folder"), cfg.string());
  pugi::xml_document d;
  kovel::LoadLines(d, r);
  std::map<std::string, std::pair<std::string, std::string>> seen;
  for (pugi::xml_node n : kovel::FindPath(d, "List/Records").children("FileName")) {
    // The key is the name after one XML parse, so it still carries the protocol's own escaping.
    seen[n.text().get()] = {n.attribute("folder").value(), n.attribute("size").value()};
  }
  // A folder is marked "yes" and has an empty size, not a zero. A name missing from the map would
  // give a pair of empty strings here, which fails the comparison and doesn't throw.
  EXPECT_EQ(seen["sub"], std::make_pair(std::string("yes"), std::string("")));
  EXPECT_EQ(seen["a.txt"], std::make_pair(std::string("no"), std::string("5")));
  // A name with markup arrives escaped by the protocol's text escaping.
  EXPECT_EQ(seen["R@#38;D @#60;1@#62;.txt"], std::make_pair(std::string("no"), std::string("5")));
  EXPECT_EQ(seen.count("."), 0u);
  EXPECT_EQ(seen.count(".."), 0u);
  // A relative folder is taken inside the program folder; a missing one
  // lists nothing.
  kovel::Lines sub = Call("Catalog", {{"Folder", "sub"}});
  // The folder sub holds this one file, so the first name found is the whole list.
  EXPECT_EQ(DocText(sub, "List/Records/FileName"), "b.txt");
  kovel::Lines none = Call("Catalog", {{"Folder", Path("nothing-here")}});
  EXPECT_EQ(ReplyResult(none), "Success");
  EXPECT_EQ(DocText(none, "List/Records/FileName"), "");
}

// The steps build on one another: c.txt is made by the copy, moved to sub/d.txt by the rename and
// deleted from there. A step put in between must leave those files as the next one expects them.
TEST_F(BasicFiles, FileCommandsChangeTheDiskAsAsked) {
  // Copy, then the copy refuses an existing destination and changes nothing.
  EXPECT_EQ(ReplyResult(Call("FileCopy", {{"Source", Path("a.txt")}, {"Destination", Path("c.txt")}})),
            "Success");
  EXPECT_EQ(ReadAll(cfg / "c.txt"), "alpha");
  // The source holds "beta", so a copy that wrote over the destination would show in the content
  // read below.
  kovel::Lines exists = Call("FileCopy", {{"Source", Path("sub/b.txt")}, {"Destination", Path("c.txt")}});
  EXPECT_EQ(ReplyNode(exists, "ErrorText"), "destination file exists");
  EXPECT_EQ(ReadAll(cfg / "c.txt"), "alpha");

  EXPECT_EQ(ReplyResult(Call("FileRename", {{"Source", Path("c.txt")}, {"Destination", Path("sub/d.txt")}})),
            "Success");
  EXPECT_FALSE(fs::exists(cfg / "c.txt"));
  EXPECT_EQ(ReadAll(cfg / "sub" / "d.txt"), "alpha");

  EXPECT_EQ(ReplyResult(Call("FileTouch", {{"NewFile", Path("new.txt")}})), "Success");
  EXPECT_TRUE(fs::is_regular_file(cfg / "new.txt"));
  EXPECT_EQ(fs::file_size(cfg / "new.txt"), 0u);

  EXPECT_EQ(ReplyResult(Call("FileDelete", {{"Source", Path("sub/d.txt")}})), "Success");
  EXPECT_FALSE(fs::exists(cfg / "sub" / "d.txt"));

  // Deleting a link inside removes the link, not its target.
  EXPECT_EQ(ReplyResult(Call("FileDelete", {{"Source", Path("link-in.txt")}})), "Success");
  // is_symlink looks at the link itself, whereas exists would follow it to its target.
  EXPECT_FALSE(fs::is_symlink(cfg / "link-in.txt"));
  EXPECT_EQ(ReadAll(cfg / "a.txt"), "alpha");

  // FileVersion reads the version mark of a program file.
  fs::copy_file(CastraServer::BinaryPath(), cfg / "Castra");
  kovel::Lines v = Call("FileVersion", {{"TargetFile", Path("Castra")}});
  EXPECT_EQ(ReplyResult(v), "Success");
  // The expected version is read from the original binary with the library's own function, so the
  // test needs no change when the version does.
  EXPECT_EQ(ReplyNode(v, "FileVersion"), kovel::XmtGetVersion(CastraServer::BinaryPath()));
  // Without this, two empty versions would count as a match.
  EXPECT_NE(ReplyNode(v, "FileVersion"), "");
  kovel::Lines plain = Call("FileVersion", {{"TargetFile", Path("a.txt")}});
  // A file without a version mark is no error: the command succeeds with an empty version.
  EXPECT_EQ(ReplyResult(plain), "Success");
  EXPECT_EQ(ReplyNode(plain, "FileVersion"), "");
}

// The rows pin which check answers first. A missing source name is reported ahead of anything
// about the destination, and an absent source ahead of a free destination name. An existing folder
// counts as a destination already taken, although it doesn't count as a source.
TEST_F(BasicFiles, FileCommandErrorsInTheirOrder) {
  struct Case {
    std::string cmd;
    std::vector<std::pair<std::string, std::string>> elements;
    std::string text;
  } cases[] = {
      {"FileDelete", {}, "source filename is null"},
      {"FileDelete", {{"Source", Path("missing.txt")}}, "source not found"},
      {"FileDelete", {{"Source", Path("sub")}}, "source not found"},  // a folder is no file
      {"FileRename", {{"Destination", Path("x")}}, "source filename is null"},
      {"FileRename", {{"Source", Path("a.txt")}}, "destination filename is null"},
      {"FileRename", {{"Source", Path("missing.txt")}, {"Destination", Path("x")}}, "source not found"},
      {"FileRename", {{"Source", Path("a.txt")}, {"Destination", Path("sub")}}, "destination file exists"},
      {"FileCopy", {{"Source", Path("a.txt")}}, "destination filename is null"},
      {"FileCopy", {{"Source", Path("a.txt")}, {"Destination", Path("sub/b.txt")}}, "destination file exists"},
      {"FileCopy", {{"Source", Path("a.txt")}, {"Destination", Path("no-such-folder/x")}},
       "copy file failed. file = " + Path("no-such-folder/x")},
      {"FileTouch", {}, "NewFile parameter null"},
      {"FileTouch", {{"NewFile", Path("a.txt")}}, "NewFile already exists"},
      {"FileTouch", {{"NewFile", Path("no-such-folder/x")}}, "FileCreate() failed"},
      {"FileVersion", {}, "TargetFile parameter null"},
      {"FileVersion", {{"TargetFile", Path("missing")}}, "TargetFile not found"},
  };
  // One snapshot covers all the rows, so a refused command may leave nothing behind, not even an
  // empty file from the copy that fails halfway.
  auto before = TreeSnapshot(cfg);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.text);
    kovel::Lines r = Call(c.cmd, c.elements);
    EXPECT_EQ(ReplyResult(r), "Fail");
    EXPECT_EQ(kovel::XmtReplaceXMLText(ReplyNode(r, "ErrorText"), false), c.text);
    EXPECT_EQ(ReplyNode(r, "ErrorCode"), "ERR01001");
  }
  EXPECT_EQ(TreeSnapshot(cfg), before);
}

TEST_F(BasicFiles, PathsThatLeaveTheProgramFolderAreRefused) {
  // Longer than the 255 bytes that the usual Linux file systems allow for one name.
  std::string longName(300, 'n');
  // Grows by the seven characters of "/sub/.." until it has at least 5000, above Linux's path
  // limit of 4096. Each round trip ends where it began, so the path means a.txt in the program
  // folder and only its length is wrong.
  std::string longPath = cfg.string();
  while (longPath.size() < 5000) longPath += "/sub/..";
  longPath += "/a.txt";
  // Each a way out: climbing, absolute, links out, and names too long.
  std::vector<std::string> hostile = {
      "../outside/secret.txt",
      (outside / "secret.txt").string(),
      Path("../outside/secret.txt"),
      Path("sub/../../outside/secret.txt"),
      Path("link-out.txt"),
      Path("dir-out/x.txt"),
      "/etc/passwd",
      Path(longName),
      longPath,
  };
  // Destinations that don't exist yet. Such a path can't be judged by the file it names; in
  // "dir-out/new.txt" the folder on the way is what leads out.
  std::vector<std::string> hostileNew = {
      "../outside/new.txt", (outside / "new.txt").string(), Path("../outside/new.txt"),
      Path("dir-out/new.txt"), Path(longName), longPath,
  };
  auto outsideBefore = TreeSnapshot(outside);
  auto insideBefore = TreeSnapshot(cfg);
  // Accepts either of two texts, because the list mixes paths that lead out with names that are
  // too long. A plain "source not found" doesn't pass: it would mean that the path had been tried.
  auto expectRefused = [&](const kovel::Lines& r, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(ReplyResult(r), "Fail");
    std::string text = kovel::XmtReplaceXMLText(ReplyNode(r, "ErrorText"), false);
    EXPECT_TRUE(text.find("outside the permitted folder") != std::string::npos ||
                text.find("too long") != std::string::npos)
        << text;
  };
  for (const auto& p : hostile) {
    expectRefused(Call("Catalog", {{"Folder", p}}), "Catalog " + p);
    expectRefused(Call("FileDelete", {{"Source", p}}), "FileDelete " + p);
    expectRefused(Call("FileVersion", {{"TargetFile", p}}), "FileVersion " + p);
    // The destination is a free name inside the folder, so only the source can be the reason for
    // the refusal. The loop below turns this round, with a good source and a bad destination.
    expectRefused(Call("FileCopy", {{"Source", p}, {"Destination", Path("stolen.txt")}}), "FileCopy from " + p);
    expectRefused(Call("FileRename", {{"Source", p}, {"Destination", Path("stolen.txt")}}), "FileRename from " + p);
  }
  for (const auto& p : hostileNew) {
    expectRefused(Call("FileTouch", {{"NewFile", p}}), "FileTouch " + p);
    expectRefused(Call("FileCopy", {{"Source", Path("a.txt")}, {"Destination", p}}), "FileCopy to " + p);
    expectRefused(Call("FileRename", {{"Source", Path("a.txt")}, {"Destination", p}}), "FileRename to " + p);
  }
  // The program folder itself is no file to delete, rename or copy over.
  expectRefused(Call("FileDelete", {{"Source", cfg.string()}}), "FileDelete folder");
  expectRefused(Call("FileRename", {{"Source", cfg.string()}, {"Destination", Path("x")}}), "FileRename folder");
  // Both trees are compared, since a wrong rename or copy could take a file from outside or leave
  // one inside.
  EXPECT_EQ(TreeSnapshot(outside), outsideBefore);
  EXPECT_EQ(TreeSnapshot(cfg), insideBefore);
  EXPECT_TRUE(server->Running());
}

TEST_F(BasicFiles, ProhibitedFileOperationsTouchNothing) {
  // The permission is given to a server when it is built, so the running one has to go before a
  // second is made with the changed setting.
  server->Stop();
  server.reset();
  opts.Settings["Class/Basic/AllowFileOperation"] = "False";
  // A fresh server on a fresh folder with file operations off.
  Begin();
  auto before = TreeSnapshot(cfg);
  // Each row would succeed with the permission on, so its failure can only come from the setting.
  // The paths are built after Begin and so belong to the new server's folder.
  struct Case {
    std::string cmd;
    std::vector<std::pair<std::string, std::string>> elements;
  } cases[] = {
      {"Catalog", {{"Folder", cfg.string()}}},
      {"FileCopy", {{"Source", Path("a.txt")}, {"Destination", Path("c.txt")}}},
      {"FileRename", {{"Source", Path("a.txt")}, {"Destination", Path("c.txt")}}},
      {"FileDelete", {{"Source", Path("a.txt")}}},
      {"FileTouch", {{"NewFile", Path("new.txt")}}},
  };
  for (const auto& c : cases) {
    kovel::Lines r = Call(c.cmd, c.elements);
    EXPECT_EQ(ReplyResult(r), "Fail") << c.cmd;
    EXPECT_EQ(ReplyNode(r, "ErrorText"), "file operation is prohibited") << c.cmd;
  }
  EXPECT_EQ(TreeSnapshot(cfg), before);
  // FileVersion stays open to the client programs, inside the folder only.
  EXPECT_EQ(ReplyResult(Call("FileVersion", {{"TargetFile", Path("a.txt")}})), "Success");
  EXPECT_EQ(ReplyResult(Call("FileVersion", {{"TargetFile", (outside / "secret.txt").string()}})), "Fail");
}

// A named pipe is no file to read: FileCopy and FileVersion answer at once
// instead of waiting for a writer, and the server still stops. A dangling
// link is no free name to write: it is neither followed nor replaced.
TEST_F(BasicFiles, NamedPipesAndDanglingLinksAreNeitherReadNorFollowed) {
  const fs::path pipe = cfg / "pipe";
  // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
  // here. A command that opened it like a plain file would never answer.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink(outside / "planted.txt", cfg / "dangle-out.txt");
  struct Case {
    std::string cmd;
    std::vector<std::pair<std::string, std::string>> elements;
    std::string result, text, version;
  } cases[] = {
      {"FileCopy", {{"Source", pipe.string()}, {"Destination", Path("copy.txt")}}, "Fail",
       "copy file failed. file = " + Path("copy.txt"), ""},
      {"FileVersion", {{"TargetFile", pipe.string()}}, "Success", "", ""},
      {"FileCopy", {{"Source", Path("a.txt")}, {"Destination", Path("dangle-out.txt")}}, "Fail",
       "destination file exists", ""},
      {"FileRename", {{"Source", Path("a.txt")}, {"Destination", Path("dangle-out.txt")}}, "Fail",
       "destination file exists", ""},
      {"FileTouch", {{"NewFile", Path("dangle-out.txt")}}, "Fail", "NewFile already exists", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.elements.front().second);
    // Run on another thread so that the test can give up waiting and report the hang.
    auto call = std::async(std::launch::async, [&] { return Call(c.cmd, c.elements); });
    const bool answered = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the command waits on the pipe";
    // A command stuck on the pipe has to be released first, or get() below would never return.
    if (!answered) Unstick(pipe);
    kovel::Lines r = call.get();
    EXPECT_EQ(ReplyResult(r), c.result);
    EXPECT_EQ(kovel::XmtReplaceXMLText(ReplyNode(r, "ErrorText"), false), c.text);
    // For FileVersion the pipe counts as a file without a version mark: success and an empty
    // version.
    EXPECT_EQ(ReplyNode(r, "FileVersion"), c.version);
  }
  EXPECT_FALSE(fs::exists(cfg / "copy.txt"));
  // This file would appear if a copy or a touch had written through the dangling link.
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));
  // The link must also still be a link, not a file put in its place.
  EXPECT_TRUE(fs::is_symlink(cfg / "dangle-out.txt"));
  EXPECT_EQ(ReadAll(cfg / "a.txt"), "alpha");

  // A copy from the pipe still running when the stop comes does not hold it.
  auto late = std::async(std::launch::async, [&] {
    return Call("FileCopy", {{"Source", pipe.string()}, {"Destination", Path("late.txt")}});
  });
  // Time for the copy to reach the server, so that the stop meets a request already under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stop = std::async(std::launch::async, [&] { return server->Stop(); });
  const bool stopped = stop.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the stop waits on the pipe";
  if (!stopped) Unstick(pipe);
  EXPECT_EQ(stop.get(), 0);
  // Its reply isn't checked, because the stop may close the connection before one gets out.
  late.wait();
  Unstick(pipe);
}
