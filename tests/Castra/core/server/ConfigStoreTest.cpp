// CONFIG on the running server: stores written, read back, listed and
// deleted through requests and checked on disk; damaged stores and store
// names that try to leave the store folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "kovel/KovelTools.h"
#include "platform/text/Cp932.h"
#include "support/CastraServer.h"
#include "support/TreeSnapshot.h"
#include "support/TestSupport.h"

using namespace castra_test;
namespace fs = std::filesystem;

namespace {

// WriteConfig of one application element given as payload lines.
kovel::Lines WriteRequest(const std::string& index, const kovel::Lines& element) {
  kovel::Lines req;
  kovel::BuildCmdSkel("CONFIG", "WriteConfig", req, false);
  kovel::AddRequestNode("ConfigIndex", index, req);
  kovel::Lines block = {"  <Document>"};
  // An empty element list is allowed and gives a Document without content, which one test uses to
  // make WriteConfig fail.
  block.insert(block.end(), element.begin(), element.end());
  block.push_back("  </Document>");
  // The lines go in unescaped, so callers write markup characters in their texts as entities.
  kovel::AppendXMLList(block, req);
  return req;
}

// The element names under Config of a store file on disk.
std::vector<std::string> Applications(const fs::path& file) {
  pugi::xml_document d;
  kovel::LoadBytes(d, ReadAll(file));
  std::vector<std::string> names;
  // Names are kept in file order, which the tests compare. If the root or Config is missing,
  // pugixml returns a null node without children and the list is simply empty.
  for (pugi::xml_node n : d.document_element().child("Config").children()) names.push_back(n.name());
  return names;
}

// Turns the protocol's escaping back, so that a text can be compared as it reads, file paths
// included.
std::string ErrorText(const kovel::Lines& r) {
  return kovel::XmtReplaceXMLText(ReplyNode(r, "ErrorText"), false);
}

class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<CastraServer>(opts);
    server->Start();
    // Requests to CONFIG need the module online, which is waited for separately from the server's
    // start.
    ASSERT_TRUE(server->WaitModule("CONFIG", "ONLINE"));
    // Some tests compare snapshots of the folder, so the writes of the start have to be over.
    ASSERT_TRUE(server->WaitSettled());
    store = fs::path(server->ConfigFolder()) / "Config";
  }
  // The elements may be left out, for commands without parameters and for rows that test missing
  // ones.
  kovel::Lines Call(const std::string& cmd, const std::vector<std::pair<std::string, std::string>>& e = {}) {
    return server->Call("CONFIG", cmd, e);
  }
  CastraServer::Options opts;
  std::unique_ptr<CastraServer> server;
  fs::path store;
};

}  // namespace

// Follows one application through the request, the bytes on disk, a read by the same server and a
// read by a second one. The last read shows that the value comes from the file and not from the
// first server's memory.
TEST_F(ConfigStore, WrittenStoreIsReadBackAndSurvivesARestart) {
  // The default store is made at start.
  ASSERT_TRUE(fs::is_regular_file(store / "_default_.xml"));
  EXPECT_NE(ReadAll(store / "_default_.xml").find("encoding=\"Shift_JIS\""), std::string::npos);

  kovel::Lines w = server->Call(WriteRequest("station1", {"    <Viewer lang=\"ja\">",
                                                          "      <Title>監視画面 &amp; 地図</Title>",
                                                          "      <Zoom>3</Zoom>",
                                                          "    </Viewer>"}));
  ASSERT_EQ(ReplyResult(w), "Success") << ErrorText(w);
  // A new store starts from the default and gets the application after System.
  EXPECT_EQ(Applications(store / "station1.xml"), (std::vector<std::string>{"System", "Viewer"}));
  // On disk in CP932, as its declaration says.
  std::string bytes = ReadAll(store / "station1.xml");
  // The request is UTF-8, so finding the CP932 bytes shows that the text was converted and not
  // just labelled so by the declaration.
  EXPECT_NE(bytes.find(platform::Utf8ToCp932("監視画面")), std::string::npos);

  auto readBack = [&] {
    kovel::Lines r = Call("ReadConfig", {{"Application", "Viewer"}, {"ConfigIndex", "station1"}});
    EXPECT_EQ(ReplyResult(r), "Success") << ErrorText(r);
    // "&amp;" was sent, and one "&" must come back. Escaping once too often on the way in or out
    // would show here as "&amp;".
    EXPECT_EQ(DocText(r, "Document/Viewer/Title"), "監視画面 & 地図");
    EXPECT_EQ(DocText(r, "Document/Viewer/Zoom"), "3");
    pugi::xml_document d;
    kovel::LoadLines(d, r);
    EXPECT_STREQ(kovel::FindPath(d, "Document/Viewer").attribute("lang").value(), "ja");
  };
  readBack();

  // The same folder under a new server process.
  CastraServer::Options again;
  // Taking over the first server's home gives the second one the same store folder.
  again.Home = server->Home();
  // The first server has to stop before the second starts, since both would use the same home.
  server->Stop();
  CastraServer second(again);
  second.Start();
  ASSERT_TRUE(second.WaitModule("CONFIG", "ONLINE"));
  kovel::Lines r = second.Call("CONFIG", "ReadConfig", {{"Application", "Viewer"}, {"ConfigIndex", "station1"}});
  EXPECT_EQ(ReplyResult(r), "Success") << ErrorText(r);
  EXPECT_EQ(DocText(r, "Document/Viewer/Title"), "監視画面 & 地図");
  second.Stop();
}

// Line ends are text in a store: texts that are a line end or hold one go
// in as the writer gives them and come back as set, from the file on disk
// too.
TEST_F(ConfigStore, LineEndsOfTextsAreStoredAndReadBackAsSet) {
  // The rows cover a text that is only a line end, one of blanks around a line end that trimming
  // would lose, and the pair "\r\n", which must not shrink to "\n".
  const std::pair<const char*, const char*> texts[] = {
      {"Lf", "\n"}, {"Cr", "\r"}, {"Spaced", " \n "}, {"Inside", "a\rb"}, {"Pair", "a\r\nb"}, {"Lines", "a\nb\n"}};
  pugi::xml_document element;
  pugi::xml_node viewer = element.append_child("Viewer");
  // The texts are set through pugixml, so the writer decides how each is escaped and the test
  // holds no escaped forms of its own.
  for (const auto& [name, text] : texts) viewer.append_child(name).text().set(text);
  kovel::Lines lines = kovel::SaveLines(element);
  // An XML declaration may stand only at the start of a document, and these lines go into the
  // middle of the request.
  lines.erase(lines.begin());  // the declaration the writer adds
  kovel::Lines w = server->Call(WriteRequest("lineends", lines));
  ASSERT_EQ(ReplyResult(w), "Success") << ErrorText(w);
  // A carriage return must be stored as a character reference. XML parsers read a bare one as a
  // line feed, so "\r" would come back as "\n".
  EXPECT_NE(ReadAll(store / "lineends.xml").find("<Cr>&#13;</Cr>"), std::string::npos);

  kovel::Lines r = Call("ReadConfig", {{"Application", "Viewer"}, {"ConfigIndex", "lineends"}});
  ASSERT_EQ(ReplyResult(r), "Success") << ErrorText(r);
  for (const auto& [name, text] : texts) {
    EXPECT_EQ(DocText(r, std::string("Document/Viewer/") + name), text) << name;
  }
}

TEST_F(ConfigStore, WriteReplacesInPlaceAndOtherCommandsAnswer) {
  // The three writes build A, then B, then A again with other content. The order shows whether the
  // last one replaces A where it stands or moves it behind B.
  ASSERT_EQ(ReplyResult(server->Call(WriteRequest("s", {"    <A>1</A>"}))), "Success");
  ASSERT_EQ(ReplyResult(server->Call(WriteRequest("s", {"    <B>2</B>"}))), "Success");
  ASSERT_EQ(ReplyResult(server->Call(WriteRequest("s", {"    <A>", "      <New>x</New>", "    </A>"}))), "Success");
  // A was replaced where it stood; the whole element, no merge.
  EXPECT_EQ(Applications(store / "s.xml"), (std::vector<std::string>{"System", "A", "B"}));
  kovel::Lines a = Call("ReadConfig", {{"Application", "A"}, {"ConfigIndex", " s "}});  // blanks trimmed
  // The new child is read back through an index with blanks around it, so this also shows that " s
  // " and "s" name the same store.
  EXPECT_EQ(DocText(a, "Document/A/New"), "x");

  kovel::Lines list = Call("ListAllApplication", {{"ConfigIndex", "s"}});
  ASSERT_EQ(ReplyResult(list), "Success");
  pugi::xml_document d;
  kovel::LoadLines(d, list);
  std::vector<std::string> apps;
  for (pugi::xml_node n : kovel::FindPath(d, "List/Records").children("Application")) apps.push_back(n.text().get());
  EXPECT_EQ(apps, (std::vector<std::string>{"System", "A", "B"}));

  EXPECT_EQ(ReplyResult(Call("CheckConfig", {{"Application", "B"}, {"ConfigIndex", "s"}})), "Success");
  // No ConfigIndex is given: this command reads the default store.
  kovel::Lines def = Call("ReadDefaultConfig", {{"Application", "System"}});
  EXPECT_EQ(ReplyResult(def), "Success") << ErrorText(def);
  EXPECT_EQ(DocText(def, "Document/System/ApplicationName"), "default");

  kovel::Lines path = Call("GetConfigStorePath");
  EXPECT_EQ(ReplyNode(path, "ConfigStorePath"), store.string());

  // SelectAllConfig: every file, named without its extension.
  WriteAll(store / "b.txt", "not a store");
  // A name with a markup character, which must come back from the list as plain "R&D" after
  // parsing.
  WriteAll(store / "R&D.xml", "<x/>");
  kovel::Lines all = Call("SelectAllConfig");
  ASSERT_EQ(ReplyResult(all), "Success");
  EXPECT_EQ(ReplyNode(all, "ConfigStorePath"), store.string());
  pugi::xml_document ad;
  kovel::LoadLines(ad, all);
  // A set, because the order in which a folder lists its files isn't fixed.
  std::set<std::string> names;
  for (pugi::xml_node n : kovel::FindPath(ad, "List/Records").children("ConfigIndex")) names.insert(n.text().get());
  EXPECT_EQ(names, (std::set<std::string>{"_default_", "s", "b", "R&D"}));

  EXPECT_EQ(ReplyResult(Call("DeleteConfig", {{"ConfigIndex", "s"}})), "Success");
  EXPECT_FALSE(fs::exists(store / "s.xml"));
}

TEST_F(ConfigStore, FailuresAnswerWithTheirTexts) {
  // The store needs an existing application, so that a row asking for Z fails on the application
  // and not on the file.
  ASSERT_EQ(ReplyResult(server->Call(WriteRequest("s", {"    <A>1</A>"}))), "Success");
  // An index left out isn't treated alike everywhere. ReadConfig and WriteConfig call the
  // parameters invalid and DeleteConfig has its own text, while ListAllApplication goes on with an
  // empty name and so looks for a file called just ".xml".
  struct Case {
    std::string cmd;
    std::vector<std::pair<std::string, std::string>> elements;
    std::string text;
  } cases[] = {
      {"ReadConfig", {{"ConfigIndex", "s"}}, "Invalid parameters."},
      {"ReadConfig", {{"Application", "A"}}, "Invalid parameters."},
      {"ReadConfig", {{"Application", "Z"}, {"ConfigIndex", "s"}}, "Configuration not found. application = Z"},
      {"CheckConfig", {{"Application", "Z"}, {"ConfigIndex", "s"}}, "Configuration not found. application = Z"},
      {"ReadConfig", {{"Application", "A"}, {"ConfigIndex", "none"}},
       "ConfigFile not found. file = " + (store / "none.xml").string()},
      {"ListAllApplication", {}, "ConfigFile not found. file = " + store.string() + "/.xml"},
      {"ReadDefaultConfig", {}, "Invalid parameters."},
      {"ReadDefaultConfig", {{"Application", "Z"}}, "Configuration not found. application = Z"},
      {"WriteConfig", {}, "Invalid parameters."},
      {"DeleteConfig", {}, "parameter error"},
      {"DeleteConfig", {{"ConfigIndex", "none"}}, "config not found, index = none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.text);
    kovel::Lines r = Call(c.cmd, c.elements);
    EXPECT_EQ(ReplyResult(r), "Fail");
    EXPECT_EQ(ErrorText(r), c.text);
    EXPECT_EQ(ReplyNode(r, "ErrorCode"), "ERR01001");
  }
  EXPECT_TRUE(server->Log().WaitFor("DeleteConfig:*EXCEPTION* config not found, index = none"));

  // A WriteConfig without an application element fails, and the new store
  // it made stays as a copy of the default.
  kovel::Lines empty = server->Call(WriteRequest("fresh", {}));
  EXPECT_EQ(ReplyResult(empty), "Fail");
  // The contents are compared whole, so the failed write may not leave an empty Viewer or Config
  // behind.
  EXPECT_EQ(ReadAll(store / "fresh.xml"), ReadAll(store / "_default_.xml"));
}

// Four ways to be damaged: no XML, cut off in the middle, no bytes at all, and more than one root.
// Each must be refused for reading, listing and writing; a write that began again from the default
// would destroy what could still be recovered by hand.
TEST_F(ConfigStore, DamagedStoresAreReportedAndNeverOverwritten) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", "this is no XML at all"},
      {"truncated", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<Document>\r\n  <Config>\r\n    <A>"},
      {"empty", ""},
      {"two roots", "<Document/><Document/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(store / "bad.xml", c.bytes);
    kovel::Lines r = Call("ReadConfig", {{"Application", "A"}, {"ConfigIndex", "bad"}});
    EXPECT_EQ(ReplyResult(r), "Fail");
    // Only the start of the text is compared, since the file's path follows it.
    EXPECT_NE(ErrorText(r).find("ConfigFile is damaged. file = "), std::string::npos) << ErrorText(r);
    kovel::Lines w = server->Call(WriteRequest("bad", {"    <A>1</A>"}));
    EXPECT_EQ(ReplyResult(w), "Fail");
    // Compared byte for byte, so even rewriting the same content in another form would fail.
    EXPECT_EQ(ReadAll(store / "bad.xml"), c.bytes);
    EXPECT_EQ(ReplyResult(Call("ListAllApplication", {{"ConfigIndex", "bad"}})), "Fail");
  }
  EXPECT_TRUE(server->Log().WaitFor("WriteConfig:*EXCEPTION* ConfigFile is damaged."));
  // A store without a Config element is still a store: the element is added.
  WriteAll(store / "bare.xml", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<Document/>\r\n");
  EXPECT_EQ(ReplyResult(server->Call(WriteRequest("bare", {"    <A>1</A>"}))), "Success");
  // Only A, without System: the default is used for a store that doesn't exist, not to fill up one
  // that does.
  EXPECT_EQ(Applications(store / "bare.xml"), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(server->Running());
}

TEST_F(ConfigStore, StoreNamesThatLeaveTheStoreFolderAreRefused) {
  fs::path outside = fs::path(server->Home()) / "outside";
  fs::create_directories(outside);
  // A proper store with an application A, so a read that got out would succeed and show "secret"
  // instead of failing for some other reason.
  WriteAll(outside / "victim.xml",
           "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<Document>\r\n  <Config>\r\n"
           "    <A>secret</A>\r\n  </Config>\r\n</Document>\r\n");
  fs::create_symlink(outside / "victim.xml", store / "link.xml");
  auto outsideBefore = TreeSnapshot(outside);
  // Taken over the whole program folder, not just the stores, because an index with "../" could
  // also leave a file one level up.
  auto parentBefore = TreeSnapshot(server->ConfigFolder());

  // Indexes, not file names: the server adds ".xml" itself, which is why "victim" and "link" stand
  // here without it. They climb with either kind of slash, start at the root, go through a link,
  // are too long for a file name or hold a line break.
  std::vector<std::string> hostile = {
      "../outside/victim",
      "../../outside/victim",
      (outside / "victim").string(),
      "..\\outside\\victim",
      "sub/../../outside/victim",
      "link",
      std::string(300, 'n'),
      "line\nbreak",
  };
  for (const auto& index : hostile) {
    SCOPED_TRACE(index);
    for (const char* cmd : {"ReadConfig", "CheckConfig", "ListAllApplication", "DeleteConfig"}) {
      kovel::Lines r = Call(cmd, {{"Application", "A"}, {"ConfigIndex", index}});
      EXPECT_EQ(ReplyResult(r), "Fail") << cmd;
      // Looks for the content as well as the result, since a failing reply could still carry the
      // element.
      EXPECT_EQ(DocText(r, "Document/A"), "") << cmd;
    }
    kovel::Lines w = server->Call(WriteRequest(index, {"    <A>overwritten</A>"}));
    EXPECT_EQ(ReplyResult(w), "Fail");
    std::string text = ErrorText(w);
    // Which of the three texts comes depends on the check that stops the name, so each of them is
    // accepted.
    EXPECT_TRUE(text.find("invalid ConfigIndex") != std::string::npos ||
                text.find("too long") != std::string::npos ||
                text.find("outside the permitted folder") != std::string::npos)
        << text;
  }
  EXPECT_EQ(TreeSnapshot(outside), outsideBefore);
  EXPECT_EQ(TreeSnapshot(server->ConfigFolder()), parentBefore);
}

// A named pipe where a store should be is refused at once by every command
// that reads it, so it holds neither a thread nor the store lock, and the
// server stops while a read of it is asked. A dangling link where a store
// should be is replaced by the new store, never followed.
TEST_F(ConfigStore, NamedPipesAreRefusedAtOnceAndDanglingLinksNotFollowed) {
  const fs::path pipe = store / "pipe.xml";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string unreadable = "ConfigFile could not be opened. file = " + pipe.string();
  // Four requests start empty and are filled in below by their position, so a row added or moved
  // here means changing those numbers too. Only the write is complete from the start.
  struct Case {
    kovel::Lines request;
    std::string result, text;
  } cases[] = {
      {{}, "Fail", unreadable},
      {{}, "Fail", unreadable},
      {{}, "Fail", unreadable},
      {WriteRequest("pipe", {"    <A>1</A>"}), "Fail", unreadable},
      {{}, "Success", ""},
  };
  kovel::BuildCmdSkel("CONFIG", "ReadConfig", cases[0].request, false);
  kovel::BuildCmdSkel("CONFIG", "CheckConfig", cases[1].request, false);
  kovel::BuildCmdSkel("CONFIG", "ListAllApplication", cases[2].request, false);
  // The first three rows read the pipe and need an application and an index; ListAllApplication is
  // given the application as well.
  for (int i = 0; i < 3; ++i) {
    kovel::AddRequestNode("Application", "A", cases[i].request);
    kovel::AddRequestNode("ConfigIndex", "pipe", cases[i].request);
  }
  // Comes last on purpose: if one of the commands before it still held the lock, this one would
  // not answer in time.
  kovel::BuildCmdSkel("CONFIG", "SelectAllConfig", cases[4].request, false);  // takes the lock
  for (const auto& c : cases) {
    SCOPED_TRACE(DocText(c.request, "Request/Command"));
    auto call = std::async(std::launch::async, [&] { return server->Call(c.request); });
    const bool answered = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the command waits on the pipe";
    // Releases a command that is stuck, so that get() returns and the test can report the failure
    // instead of hanging.
    if (!answered) Unstick(pipe);
    kovel::Lines r = call.get();
    EXPECT_EQ(ReplyResult(r), c.result);
    EXPECT_EQ(ErrorText(r), c.text);
  }
  // The refused write must not have put a regular file in the pipe's place.
  EXPECT_TRUE(fs::is_fifo(pipe));

  // The default store as a pipe: the same for ReadDefaultConfig.
  fs::rename(store / "_default_.xml", store / "default.saved");
  const fs::path defPipe = store / "_default_.xml";
  ASSERT_EQ(::mkfifo(defPipe.c_str(), 0600), 0);
  auto def = std::async(std::launch::async, [&] { return Call("ReadDefaultConfig", {{"Application", "System"}}); });
  const bool answered = def.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "ReadDefaultConfig waits on the pipe";
  if (!answered) Unstick(defPipe);
  EXPECT_EQ(ErrorText(def.get()), "ConfigFile could not be opened. file = " + defPipe.string());
  fs::remove(defPipe);
  // The default has to be back before the next write, because a new store is made from a copy of
  // it.
  fs::rename(store / "default.saved", store / "_default_.xml");

  fs::path outside = fs::path(server->Home()) / "outside";
  fs::create_directories(outside);
  // The target doesn't exist, but its folder does, so writing through the link would succeed and
  // create planted.xml outside.
  fs::create_symlink(outside / "planted.xml", store / "dangling.xml");
  kovel::Lines w = server->Call(WriteRequest("dangling", {"    <A>1</A>"}));
  EXPECT_EQ(ReplyResult(w), "Success") << ErrorText(w);
  EXPECT_FALSE(fs::exists(outside / "planted.xml"));
  EXPECT_FALSE(fs::is_symlink(store / "dangling.xml"));
  // System comes from the default, which shows that the link was treated as a store that doesn't
  // exist yet.
  EXPECT_EQ(Applications(store / "dangling.xml"), (std::vector<std::string>{"System", "A"}));

  // A read of the pipe still running when the stop comes does not hold it.
  auto late = std::async(std::launch::async, [&] {
    return Call("ReadConfig", {{"Application", "A"}, {"ConfigIndex", "pipe"}});
  });
  // Lets the read reach the server first, so that the stop meets it on the way.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stop = std::async(std::launch::async, [&] { return server->Stop(); });
  const bool stopped = stop.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the stop waits on the pipe";
  if (!stopped) Unstick(pipe);
  EXPECT_EQ(stop.get(), 0);
  // Only its end matters: the reply may be lost when the server closes its connections.
  late.wait();
  Unstick(pipe);
}
