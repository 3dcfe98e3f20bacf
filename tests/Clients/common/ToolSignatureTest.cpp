// Signed client programs: keys, signatures and their checks, the placing
// of a downloaded program, and castra-sign on the command line.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "ClientTestSupport.h"
#include "Clients/common/ToolSignature.h"

using namespace castra::client;
using client_test::Scratch;
using castra_test::ReadFileBytes;
using castra_test::WriteFileBytes;

namespace {

// True if any of the owner, group or other execute bits is set. A missing file gives false too, so
// EXPECT_FALSE on it holds both for a file that was not placed and for one placed without execute
// rights.
bool Executable(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
}

// The permission bits with the file type masked off, or -1 when stat fails, so a missing file can
// never equal an expected mode.
int Mode(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace

// Gives each test a scratch folder with two key pairs and a program, Farrow, signed with the
// "tools" key. The "other" pair signs nothing; its public half serves as the wrong key.
class ToolSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeToolKeys(dir_ / "tools");
    MakeToolKeys(dir_ / "other");
    // The length is explicit because the bytes hold a NUL, at which a plain C string would end
    // after 18. The 22 are 1 + 17 + 3 bytes plus the literal's own terminator. "\x7f" is a literal
    // of its own since the E after it would be read as another hex digit.
    WriteFileBytes(dir_ / "Farrow", std::string("\x7f" "ELF program bytes\0\x01\x02", 22));
    // Needs the private key and the program on disk, so it comes last; it leaves the signature
    // beside the program as Farrow.sig.
    SignToolFile(dir_ / "Farrow", dir_ / "tools");
  }
  std::string Pub() const { return dir_ / "tools.pub"; }
  Scratch dir_;
};

TEST_F(ToolSignature, KeysAreMadeOnceWithAPrivateModeAndNeverOverwritten) {
  EXPECT_EQ(Mode(dir_ / "tools"), 0600);
  // rfind from position 0 can match only at the start, so this is a "begins with" test.
  EXPECT_EQ(ReadFileBytes(dir_ / "tools.pub").rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
  // Read before the second call: the exception alone would not show that the existing key kept its
  // contents.
  const std::string before = ReadFileBytes(dir_ / "tools");
  EXPECT_THROW(MakeToolKeys(dir_ / "tools"), EToolSignature);
  EXPECT_EQ(ReadFileBytes(dir_ / "tools"), before);
  EXPECT_EQ(ReadFileBytes(dir_ / "Farrow.sig").size(), 64u);
  // A public key is no signing key.
  EXPECT_THROW(SignToolFile(dir_ / "Farrow", Pub()), EToolSignature);
}

// Each case starts from a correctly signed Farrow, makes one change and names the status expected.
// A signature file that is absent or not exactly 64 bytes long counts as NoSignature; one of the
// right length that does not match is Invalid.
TEST_F(ToolSignature, OnlyTheUnchangedFileUnderItsNameWithTheRightKeyPasses) {
  const std::string sig = ReadFileBytes(dir_ / "Farrow.sig");
  const std::string bytes = ReadFileBytes(dir_ / "Farrow");
  struct TCase {
    const char* Name;
    // Receives the scratch folder after the loop has restored Farrow and its signature; an empty
    // function leaves them as signed.
    std::function<void(const Scratch&)> Change;
    std::string File;  // the file checked (in the scratch folder)
    std::string Key;
    TSignatureStatus Expected;
  };
  const TCase cases[] = {
      {"as signed", [](const Scratch&) {}, "Farrow", "tools.pub", TSignatureStatus::Valid},
      {"one byte changed",
       [&](const Scratch& d) {
         std::string b = bytes;
         // Flips the lowest bit of the sixth byte, 'p' (0x70) to 'q' (0x71), so the size stays the
         // same and only the content differs.
         b[5] ^= 1;
         WriteFileBytes(d / "Farrow", b);
       },
       "Farrow", "tools.pub", TSignatureStatus::Invalid},
      {"bytes added", [&](const Scratch& d) { WriteFileBytes(d / "Farrow", bytes + "x"); }, "Farrow", "tools.pub",
       TSignatureStatus::Invalid},
      {"unsigned", [](const Scratch& d) { std::filesystem::remove(d / "Farrow.sig"); }, "Farrow", "tools.pub",
       TSignatureStatus::NoSignature},
      {"another key", [](const Scratch&) {}, "Farrow", "other.pub", TSignatureStatus::Invalid},
      {"renamed file",
       [&](const Scratch& d) {
         // The bytes and signature are both genuine, yet the check must fail: the signature also
         // covers the program's name.
         WriteFileBytes(d / "Hadley", bytes);
         WriteFileBytes(d / "Hadley.sig", sig);
       },
       "Hadley", "tools.pub", TSignatureStatus::Invalid},
      {"truncated signature", [&](const Scratch& d) { WriteFileBytes(d / "Farrow.sig", sig.substr(0, 63)); },
       "Farrow", "tools.pub", TSignatureStatus::NoSignature},
      {"signature with a byte more", [&](const Scratch& d) { WriteFileBytes(d / "Farrow.sig", sig + "\n"); },
       "Farrow", "tools.pub", TSignatureStatus::NoSignature},
      {"signature changed",
       [&](const Scratch& d) {
         std::string s = sig;
         // Changes one bit and keeps the length at 64, so the signature is read and found wrong
         // instead of being taken as absent.
         s[10] ^= 0x40;
         WriteFileBytes(d / "Farrow.sig", s);
       },
       "Farrow", "tools.pub", TSignatureStatus::Invalid},
      {"no public key", [](const Scratch&) {}, "Farrow", "missing.pub", TSignatureStatus::NoPublicKey},
      {"private key as the public one", [](const Scratch&) {}, "Farrow", "tools", TSignatureStatus::NoPublicKey},
      {"public key file of garbage", [](const Scratch& d) { WriteFileBytes(d / "junk.pub", "not a key"); }, "Farrow",
       "junk.pub", TSignatureStatus::NoPublicKey},
      {"program missing", [](const Scratch& d) { std::filesystem::remove(d / "Farrow"); }, "Farrow", "tools.pub",
       TSignatureStatus::NoFile},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Undoes the previous case, which may have altered or deleted either file. Hadley and junk.pub
    // stay behind, but only their own cases use them.
    WriteFileBytes(dir_ / "Farrow", bytes);
    WriteFileBytes(dir_ / "Farrow.sig", sig);
    c.Change(dir_);
    TSignatureCheck check = CheckInstalledTool(dir_ / c.File, dir_ / c.Key);
    EXPECT_EQ(check.Status, c.Expected) << check.Reason;
    // Reason is empty exactly when the status is Valid; every refusal has to carry a text.
    EXPECT_EQ(check.Reason.empty(), c.Expected == TSignatureStatus::Valid);
  }
}

TEST_F(ToolSignature, ADownloadIsPlacedOnlyWhenItsSignatureHolds) {
  // A download under a temporary name is checked as the program it becomes.
  auto download = [&](const std::string& Bytes) {
    WriteFileBytes(dir_ / "Farrow.part", Bytes);
    // Copied, not moved, because the install step removes the .part files and later downloads need
    // the genuine signature again. Overwriting is allowed so that a leftover copy does not make
    // copy_file throw.
    std::filesystem::copy_file(dir_ / "Farrow.sig", dir_ / "Farrow.sig.part",
                               std::filesystem::copy_options::overwrite_existing);
  };
  const std::string bytes = ReadFileBytes(dir_ / "Farrow");
  std::filesystem::create_directory(dir_ / "bin");
  // The last path component has to be Farrow, the name that was signed; the temporary name
  // Farrow.part would not match the signature.
  const std::string final = dir_ / "bin/Farrow";

  download(bytes + "tampered");
  TSignatureCheck bad = InstallDownloadedTool(dir_ / "Farrow.part", dir_ / "Farrow.sig.part", final, Pub());
  EXPECT_EQ(bad.Status, TSignatureStatus::Invalid);
  EXPECT_FALSE(std::filesystem::exists(final));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Farrow.part"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Farrow.sig.part"));

  download(bytes);
  TSignatureCheck good = InstallDownloadedTool(dir_ / "Farrow.part", dir_ / "Farrow.sig.part", final, Pub());
  ASSERT_TRUE(good.Ok()) << good.Reason;
  EXPECT_EQ(Mode(final), 0755);
  // The check is given only the program's path, so its passing shows that the signature was placed
  // next to the program as well.
  EXPECT_TRUE(CheckInstalledTool(final, Pub()).Ok());

  // A later tampered download leaves the checked program as it was.
  download(bytes + "tampered");
  EXPECT_FALSE(InstallDownloadedTool(dir_ / "Farrow.part", dir_ / "Farrow.sig.part", final, Pub()).Ok());
  // The old bytes survive only if the download is checked before the installed file is replaced.
  EXPECT_EQ(ReadFileBytes(final), bytes);
  // Without a key nothing is placed either; the user's opt-out places the
  // file unchecked.
  download(bytes + "tampered");
  EXPECT_EQ(InstallDownloadedTool(dir_ / "Farrow.part", dir_ / "Farrow.sig.part", dir_ / "bin/Other",
                                  dir_ / "none.pub")
                .Status,
            TSignatureStatus::NoPublicKey);
  EXPECT_FALSE(Executable(dir_ / "bin/Other"));
  download(bytes + "tampered");
  // The last argument is the opt-out. Ok() is true here although the key is missing, the bytes
  // were altered and the name differs from the signed one, so in this mode it does not mean a
  // verified signature.
  EXPECT_TRUE(InstallDownloadedTool(dir_ / "Farrow.part", dir_ / "Farrow.sig.part", dir_ / "bin/Other",
                                    dir_ / "none.pub", true)
                  .Ok());
  EXPECT_TRUE(Executable(dir_ / "bin/Other"));

}

TEST_F(ToolSignature, EachRefusalSaysWhatHappenedAndWhatToDo) {
  // Nothing exists at this path in this test; the text is built from the path alone, and the
  // messages take the name Farrow from it.
  const std::string file = dir_ / "bin/Farrow";
  struct TCase {
    TRefusal Why;
    const char* Happened;
    const char* ToDo;
  } cases[] = {
      {TRefusal::Mismatch, "サーバーから受信した Farrow の署名が一致しません。", "サーバーの管理者に連絡してください。"},
      {TRefusal::StillFails, "受信し直したものも確認できません。", "サーバーの管理者に連絡してください。"},
      {TRefusal::NoSignature, "サーバーに Farrow の署名 (Farrow.sig) がありません。", "(castra-sign) を"},
      {TRefusal::NoPublicKey, "公開鍵がこの端末にありません。", "クライアントのパッケージを入れ直すか"},
      {TRefusal::Unreadable, "この端末の Farrow を読み込めません。", "下の理由を添えて、管理者に連絡してください。"},
  };
  std::set<std::string> firstLines;
  for (const TCase& c : cases) {
    const std::string box = SignatureRefusalText(c.Why, file, Pub(), "the reason");
    EXPECT_NE(box.find(c.Happened), std::string::npos) << box;
    EXPECT_NE(box.find(c.ToDo), std::string::npos) << box;
    EXPECT_NE(box.find("を起動しませんでした。"), std::string::npos) << box;
    EXPECT_NE(box.find("プログラム: " + file), std::string::npos) << box;
    EXPECT_NE(box.find("公開鍵: " + Pub()), std::string::npos) << box;
    EXPECT_NE(box.find("理由: the reason"), std::string::npos) << box;
    // Keeps the text up to the first line break. The set drops duplicates, so its size equals the
    // number of cases only if all the first lines differ.
    firstLines.insert(box.substr(0, box.find('\n')));
  }
  EXPECT_EQ(firstLines.size(), std::size(cases)) << "each case reads differently";
  // A missing public key overrides the refusal passed in, while an Invalid status keeps it, so the
  // caller can tell a first mismatch from a repeated one.
  EXPECT_EQ(RefusalOf({TSignatureStatus::NoPublicKey, ""}, TRefusal::Mismatch), TRefusal::NoPublicKey);
  EXPECT_EQ(RefusalOf({TSignatureStatus::Invalid, ""}, TRefusal::StillFails), TRefusal::StillFails);
}

TEST(CastraSign, MakesKeysSignsAndVerifiesOnTheCommandLine) {
  Scratch d;
  auto run = [](const std::string& Args) {
    // system() returns a wait status, not the exit code. A run that did not exit normally becomes
    // -1, which matches none of the codes expected below: 0 for success, 1 for a refused
    // operation, 2 for an unknown command.
    int status = std::system((std::string(CASTRA_SIGN) + " " + Args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  WriteFileBytes(d / "Mulgrave", "program");
  WriteFileBytes(d / "Hadley", "another program");
  EXPECT_EQ(run("keygen " + (d / "key")), 0);
  EXPECT_EQ(run("keygen " + (d / "key")), 1);
  EXPECT_EQ(run("sign " + (d / "key") + " " + (d / "Mulgrave") + " " + (d / "Hadley")), 0);
  EXPECT_EQ(run("verify " + (d / "key.pub") + " " + (d / "Mulgrave") + " " + (d / "Hadley")), 0);
  WriteFileBytes(d / "Hadley", "changed");
  // Mulgrave still matches its signature; one failing file is enough to fail the whole call.
  EXPECT_EQ(run("verify " + (d / "key.pub") + " " + (d / "Mulgrave") + " " + (d / "Hadley")), 1);
  EXPECT_EQ(run("sign " + (d / "key.pub") + " " + (d / "Mulgrave")), 1);
  EXPECT_EQ(run("frobnicate x"), 2);
}

// Runs the install script on a folder with two programs, then again after one has changed. The
// test never creates the keys folder, so the first run has to produce the key pair.
TEST(InstallClients, PublishesTheBuiltProgramsSignedAndKeepsTheKey) {
  Scratch d;
  std::filesystem::create_directory(d / "bin");
  WriteFileBytes(d / "bin/Farrow", "tool bar");
  WriteFileBytes(d / "bin/Mulgrave", "script tester");
  auto run = [&](const std::string& Bin) {
    std::string cmd = "CASTRA_SIGN=" + std::string(CASTRA_SIGN) + " sh " + CASTRA_SOURCE_DIR +
                      "/scripts/install-clients.sh " + (d / "home") + " " + (d / "keys/tools") + " " + Bin +
                      " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run(d / "bin"), 0);
  const std::string key = ReadFileBytes(d / "keys/tools");
  // Stops here on an empty key, since comparing two empty strings later would prove nothing.
  ASSERT_FALSE(key.empty());
  for (const char* program : {"Farrow", "Mulgrave"}) {
    SCOPED_TRACE(program);
    const std::string published = d / (std::string("home/Norvane/") + program);
    EXPECT_EQ(Mode(published), 0755);
    EXPECT_TRUE(CheckInstalledTool(published, d / "keys/tools.pub").Ok());
  }
  // A program absent from the build folder is skipped without failing the run.
  EXPECT_FALSE(std::filesystem::exists(d / "home/Norvane/Cadwin"));
  EXPECT_FALSE(std::filesystem::exists(d / "home/Norvane/.signing"));
  // Again with a new build: the key stays, the signature follows the file.
  WriteFileBytes(d / "bin/Farrow", "tool bar, next version");
  ASSERT_EQ(run(d / "bin"), 0);
  // A replaced key would make clients that hold the earlier tools.pub reject everything published
  // afterwards.
  EXPECT_EQ(ReadFileBytes(d / "keys/tools"), key);
  EXPECT_EQ(ReadFileBytes(d / "home/Norvane/Farrow"), "tool bar, next version");
  // The first run's signature cannot match the new bytes, so passing shows that the program was
  // signed again.
  EXPECT_TRUE(CheckInstalledTool(d / "home/Norvane/Farrow", d / "keys/tools.pub").Ok());
  // Nothing to publish is an error.
  std::filesystem::create_directory(d / "empty");
  EXPECT_EQ(run(d / "empty"), 1);
}
