// The master document pool and the master file, in-process: instances
// handed to readers, the primary document to one writer, reloads after a
// commit, and atomic saves.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "Castra/masters/MasterDocPool.h"
#include "Castra/masters/MasterFile.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

using namespace castra;
namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A master file whose Value and Copy elements both hold v.
std::string FileWith(const std::string& v) {
  return platform::Utf8ToCp932("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<Document>\n  <Value>" +
                               v + "</Value>\n  <Copy>" + v + "</Copy>\n</Document>\n");
}

// Pool names are process-wide: every pool of a test gets its own.
std::string UniqueName() {
  static std::atomic<int> n{0};
  return "MstTest" + std::to_string(::getpid()) + "_" + std::to_string(n++);
}

class MasterPool : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.Path() + "/masters.xml";
    WriteBytes(file_, FileWith("v1"));
  }
  std::unique_ptr<TXMLMstSessionPool> MakePool(int n) {
    auto pool = std::make_unique<TXMLMstSessionPool>(n, UniqueName(), file_);
    EXPECT_TRUE(pool->InitPool()) << pool->LastErrorMessage();
    return pool;
  }
  // A writer's whole turn: set Value and Copy, save, commit.
  static void Write(TXMLMstSessionPool& pool, const std::string& v) {
    TMstWriter w(pool);
    w.Touch();
    kovel::SetPathText(w.Doc(), "Value", v);
    kovel::SetPathText(w.Doc(), "Copy", v);
    w.SaveAndCommit();
  }
  static std::string ValueOf(const TXMLMstSessionPool& pool, int idx) {
    return kovel::GetPathText(pool.Instance(idx), "Value");
  }

  castra_test::TempDir dir_;
  std::string file_;
};

using castra_test::ErrorOf;

}  // namespace

TEST_F(MasterPool, InitPoolReportsWhyTheFileCannotBeUsed) {
  struct Case {
    const char* what;
    bool create;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"missing", false, "", "could not open the master file"},
      {"empty", true, "", "XML document has no root element"},
      {"not XML", true, "this is no document", "XML document"},
      {"cut short", true, "<?xml version=\"1.0\"?>\n<Document><Master>", "does not parse"},
  };
  for (const auto& c : cases) {
    std::string path = dir_.Path() + "/bad.xml";
    fs::remove(path);
    if (c.create) WriteBytes(path, c.bytes);
    TXMLMstSessionPool pool(2, UniqueName(), path);
    EXPECT_FALSE(pool.InitPool()) << c.what;
    EXPECT_NE(pool.LastErrorMessage().find(c.message), std::string::npos)
        << c.what << ": " << pool.LastErrorMessage();
  }
}

// A pool of no instances (a size of 0 in the file) still has its writer;
// every reader fails after its wait.
TEST_F(MasterPool, WithoutInstancesTheWriterWorksAndEveryReaderFailsAfterItsWait) {
  for (int n : {0, -3}) {
    auto pool = MakePool(n);
    EXPECT_EQ(pool->Count(), 0);
    Write(*pool, "v" + std::to_string(n));
    EXPECT_NE(ReadBytes(file_).find("<Value>v" + std::to_string(n) + "</Value>"), std::string::npos);
    EXPECT_EQ(ErrorOf([&] { pool->SelectFreeMst(); }), "WaitForSingleObject() timeout");
    EXPECT_EQ(ErrorOf([&] { pool->ReleaseMst(0); }), "Invalid index value");
  }
}

TEST_F(MasterPool, ReadersTakeTheLowestFreeInstanceAndWaitForARelease) {
  auto pool = MakePool(4);
  // One reader at a time only ever gets instance 0.
  for (int i = 0; i < 3; i++) {
    TMstReader r(*pool);
    EXPECT_EQ(r.Index(), 0);
  }
  std::vector<int> held;
  for (int i = 0; i < 4; i++) held.push_back(pool->SelectFreeMst());
  EXPECT_EQ(held, (std::vector<int>{0, 1, 2, 3}));

  // A fifth reader waits and gets the first instance given back.
  auto fifth = std::async(std::launch::async, [&] { return pool->SelectFreeMst(); });
  EXPECT_EQ(fifth.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  pool->ReleaseMst(2);
  EXPECT_EQ(fifth.get(), 2);

  // With nothing given back it fails after the wait.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { pool->SelectFreeMst(); }), "WaitForSingleObject() timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

  for (int i : held) pool->ReleaseMst(i);
  EXPECT_EQ(ErrorOf([&] { pool->ReleaseMst(4); }), "Invalid index value");
  EXPECT_EQ(ErrorOf([&] { pool->ReleaseMst(-1); }), "Invalid index value");
}

TEST_F(MasterPool, CommitMakesEveryInstanceReloadAtItsNextUse) {
  auto pool = MakePool(3);
  int held = pool->SelectFreeMst();  // instance 0, held across the commit
  Write(*pool, "v2");
  EXPECT_EQ(ValueOf(*pool, held), "v1") << "a held instance keeps what its reader saw";
  {
    TMstReader r(*pool);
    EXPECT_EQ(r.Index(), 1);
    EXPECT_EQ(kovel::GetPathText(r.Doc(), "Value"), "v2");
  }
  pool->ReleaseMst(held);
  {
    TMstReader r(*pool);
    EXPECT_EQ(r.Index(), 0);
    EXPECT_EQ(kovel::GetPathText(r.Doc(), "Value"), "v2");
  }
  pugi::xml_document onDisk;
  LoadMasterFile(file_, onDisk);
  EXPECT_EQ(kovel::GetPathText(onDisk, "Value"), "v2");
}

TEST_F(MasterPool, AFailedReloadGivesTheInstanceBack) {
  auto pool = MakePool(1);
  Write(*pool, "v2");
  // Someone breaks the file by hand; the reload fails but the only
  // instance is not lost: the next selection tries the reload again.
  WriteBytes(file_, "<Document><broken>");
  for (int i = 0; i < 2; i++) {
    std::string err = ErrorOf([&] { pool->SelectFreeMst(); });
    EXPECT_NE(err.find("does not parse"), std::string::npos) << err;
  }
  WriteBytes(file_, FileWith("v3"));
  TMstReader r(*pool);
  EXPECT_EQ(kovel::GetPathText(r.Doc(), "Value"), "v3");
}

TEST_F(MasterPool, OneWriterAtATimeAndUnsavedChangesAreDropped) {
  auto pool = MakePool(2);
  {
    TMstWriter w(*pool);
    auto other = std::async(std::launch::async, [&] {
      return ErrorOf([&] { TMstWriter second(*pool); });
    });
    EXPECT_EQ(other.get(), "WaitForSingleObject() timeout");
    // A change that fails before it is saved...
    w.Touch();
    kovel::SetPathText(w.Doc(), "Value", "never saved");
  }
  // ...is not what the next writer finds.
  TMstWriter w(*pool);
  EXPECT_EQ(kovel::GetPathText(w.Doc(), "Value"), "v1");
  w.Commit();
}

// An unsaved change is undone to the file as the pool last loaded or
// saved it, never to a hand edit that stands on disk since: that one is
// refused by the next writer, not taken in by the back door.
TEST_F(MasterPool, AnUnsavedChangeIsUndoneToTheFileThePoolHoldsNotToAHandEdit) {
  auto pool = MakePool(1);
  Write(*pool, "v2");
  const std::string edit = FileWith("by hand");
  {
    TMstWriter w(*pool);
    w.Touch();
    kovel::SetPathText(w.Doc(), "Value", "never saved");
    WriteBytes(file_, edit);
  }
  TMstWriter w(*pool);
  EXPECT_EQ(kovel::GetPathText(w.Doc(), "Value"), "v2");
  EXPECT_THROW(pool->CheckFileLoads(), EMstFileChanged);
  w.Touch();
  kovel::SetPathText(w.Doc(), "Value", "v3");
  EXPECT_THROW(w.SaveAndCommit(), EMstFileChanged);
  EXPECT_EQ(ReadBytes(file_), edit);
}

TEST_F(MasterPool, ReloadOrgDocumentKeepsTheOldDocumentWhenTheFileIsBroken) {
  auto pool = MakePool(1);
  WriteBytes(file_, "not xml");
  {
    TMstWriter w(*pool);
    EXPECT_NE(ErrorOf([&] { pool->ReloadOrgDocument(); }).find("XML document"), std::string::npos);
    EXPECT_EQ(kovel::GetPathText(w.Doc(), "Value"), "v1");
  }
  TMstReader r(*pool);  // nothing was committed: no reload, old content
  EXPECT_EQ(kovel::GetPathText(r.Doc(), "Value"), "v1");
}

TEST_F(MasterPool, ReadersNeverSeeAHalfWrittenMaster) {
  auto pool = MakePool(4);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, mixed{0}, failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; t++) {
    readers.emplace_back([&] {
      while (!stop) {
        try {
          TMstReader r(*pool);
          if (kovel::GetPathText(r.Doc(), "Value") != kovel::GetPathText(r.Doc(), "Copy")) mixed++;
          reads++;
        } catch (const std::exception&) {
          failures++;
        }
      }
    });
  }
  // Long values make each save take a while.
  for (int i = 0; i < 40; i++) Write(*pool, std::string(20000, static_cast<char>('a' + i % 26)));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(failures, 0);
  EXPECT_GT(reads, 0);
}

// ---------------------------------------------------------------- the file

TEST(MasterFileSave, KeepsMarkupJapaneseAndCharactersShiftJisLacks) {
  castra_test::TempDir dir;
  std::string path = dir.Path() + "/m.xml";
  pugi::xml_document doc;
  kovel::LoadLines(doc, {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", "<Document>",
                         "  <項目 attr=\"&quot;q&quot; &amp; &lt;\">", "  </項目>", "</Document>"});
  const std::string text = "A&B <c> \"quoted\" 'single' 日本語テキスト～ \xF0\x9F\x98\x80 end";
  kovel::SetPathText(doc, "Text", text);
  SaveMasterFile(path, doc);

  std::string bytes = ReadBytes(path);
  EXPECT_NE(bytes.find("A&amp;B &lt;c&gt;"), std::string::npos);
  EXPECT_NE(bytes.find(platform::Utf8ToCp932("日本語テキスト～")), std::string::npos);
  EXPECT_NE(bytes.find("&#x1F600;"), std::string::npos);
  pugi::xml_document back;
  LoadMasterFile(path, back);
  EXPECT_EQ(kovel::GetPathText(back, "Text"), text);
  EXPECT_STREQ(kovel::FindPath(back, "項目").attribute("attr").value(), "\"q\" & <");
  // Only the file itself is left in the folder: no temporary files.
  int files = 0;
  for (auto& e : fs::directory_iterator(dir.Path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(MasterFileSave, FailuresLeaveTheOldFileWhole) {
  castra_test::TempDir dir;
  std::string path = dir.Path() + "/m.xml";
  const std::string old = FileWith("old");
  WriteBytes(path, old);

  // A name Shift_JIS cannot hold cannot be written at all.
  pugi::xml_document doc;
  kovel::LoadLines(doc, {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", "<Document>",
                         "  <X\xF0\x9F\x98\x80>1</X\xF0\x9F\x98\x80>", "</Document>"});
  EXPECT_NE(ErrorOf([&] { SaveMasterFile(path, doc); }).find("cannot be written in Shift_JIS"),
            std::string::npos);
  EXPECT_EQ(ReadBytes(path), old);

  // A folder that does not exist: the error names the path.
  pugi::xml_document plain;
  kovel::LoadLines(plain, {"<Document>", "</Document>"});
  std::string missing = dir.Path() + "/no/such/m.xml";
  EXPECT_NE(ErrorOf([&] { SaveMasterFile(missing, plain); }).find(missing), std::string::npos);
}
