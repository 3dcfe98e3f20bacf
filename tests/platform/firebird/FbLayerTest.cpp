// The Firebird layer against the local Firebird server: a database made by
// castra-dbinit from a small schema of its own, values of every kind
// through named parameters, the transaction modes the session pools use,
// and the errors a caller meets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/firebird/FbConnection.h"
#include "platform/firebird/FbError.h"
#include "platform/firebird/FbScript.h"
#include "platform/firebird/FbStatement.h"
#include "platform/firebird/FbTransaction.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"

using namespace platform::fb;
using castra_test::FirebirdScratch;

namespace {

// castra-dbinit runs this script to build LAYER.IB. Table t has one nullable column for each kind
// of value, so the same insert can carry values first and NULLs afterwards. The rows a=1, b=2, c=3
// of cnt are starting values that several tests count on.
const char* kSchema =
    "CREATE TABLE t (\n"
    "  i  INTEGER, b BIGINT, n NUMERIC(10,2), d DOUBLE PRECISION,\n"
    "  s  VARCHAR(50), c CHAR(5), ts TIMESTAMP, dt DATE, bl BLOB SUB_TYPE TEXT, bo BOOLEAN\n"
    ");\n"
    "CREATE TABLE cnt (k VARCHAR(10) NOT NULL, v INTEGER NOT NULL);\n"
    "INSERT INTO cnt (k, v) VALUES ('a', 1);\n"
    "INSERT INTO cnt (k, v) VALUES ('b', 2);\n"
    "INSERT INTO cnt (k, v) VALUES ('c', 3);\n";

// ClearParams comes first so that the list holds just these four. With nowait, a write to a row
// locked by another transaction fails at once instead of waiting for it, which the two-writer test
// below depends on.
void ReadWrite(TFbTransaction& tr) {
  tr.ClearParams();
  for (const char* p : {"isc_tpb_read_committed", "isc_tpb_no_rec_version", "isc_tpb_nowait", "isc_tpb_write"})
    tr.AddParam(p);
}

// With rec_version, a read takes the last committed version of a row even while another
// transaction holds a newer, uncommitted one. That is why ReadCommitted can return while a writer
// is still open.
void ReadOnly(TFbTransaction& tr) {
  tr.ClearParams();
  for (const char* p : {"isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_read", "isc_tpb_wait"})
    tr.AddParam(p);
}

// The database is made once for the suite, while each test attaches a connection of its own. Data
// committed by one test is therefore seen by the next, so a test that changes cnt must roll back
// or put the old value back.
class FbLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new FirebirdScratch;
    scratch_->Write("schema/LAYER.sql", kSchema);
    // The script and the database share the base name LAYER, as GOOD.sql and GOOD.IB do further
    // down. Exit status 0 means the database was made.
    ASSERT_EQ(FirebirdScratch::DbInit(scratch_->File("LAYER.IB"), scratch_->File("schema")), 0);
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override { db_.Attach(scratch_->Conn("LAYER.IB")); }

  // The value of cnt.v for key k, read in a fresh read-only transaction of
  // its own connection.
  int ReadCommitted(const std::string& k) {
    // A second connection and a new transaction keep uncommitted work on db_ out of the result.
    TFbConnection c;
    c.Attach(scratch_->Conn("LAYER.IB"));
    TFbTransaction tr(c);
    ReadOnly(tr);
    tr.Start();
    TFbStatement q(c, tr);
    q.Prepare("select v from cnt where k = :k");
    q.SetString("k", k);
    q.Execute();
    // -1 stands for a key without a row; the values stored in cnt by these tests are all positive.
    int v = q.Fetch() ? q.AsInteger(0) : -1;
    tr.Commit();
    return v;
  }

  static FirebirdScratch* scratch_;
  TFbConnection db_;
};

FirebirdScratch* FbLayer::scratch_ = nullptr;

TEST_F(FbLayer, ValuesOfEveryKindRoundTripThroughNamedParameters) {
  TFbTransaction tr(db_);
  ReadWrite(tr);
  tr.Start();
  TFbStatement ins(db_, tr);
  ins.Prepare(std::vector<std::string>{"insert into t (i, b, n, d, s, c, ts, dt, bl, bo)",
                                       " values (:i, :b, :n, :d, :s, :c, :ts, :dt, :bl, :bo)"});
  const std::string japanese = "\xE3\x82\xAB\xE3\x82\xB9\xE3\x83\x88\xE3\x83\xA9 <&>";  // katakana + markup
  // 70000 bytes is more than the 65535 a single blob segment can hold, so both writing and reading
  // have to go through several segments.
  std::string longText(70000, 'x');
  platform::TCalendar ts{2024, 2, 29, 23, 59, 58, 123};
  // The smallest 32-bit integer, written as a difference because 2147483648 does not fit an int
  // before the minus sign is applied.
  ins.SetInt("i", -2147483647 - 1);
  // This is 2^53 + 1, the first whole number a double cannot hold. A detour through floating point
  // would bring back 9007199254740992.
  ins.SetInt("b", 9007199254740993LL);
  ins.SetDouble("n", 12.34);
  ins.SetDouble("d", 0.1);
  ins.SetString("s", japanese);
  ins.SetString("c", "ab");
  ins.SetTimestamp("ts", ts);
  ins.SetTimestamp("dt", platform::TCalendar{1999, 12, 31});
  ins.SetString("bl", longText);
  ins.SetInt("bo", 1);
  ins.Execute();
  EXPECT_EQ(ins.RowsAffected(), 1);

  // The same statement again with NULLs everywhere.
  for (const char* p : {"i", "b", "n", "d", "s", "c", "ts", "dt", "bl", "bo"}) ins.SetNull(p);
  // The statement is not prepared again: the NULLs replace the earlier values on the same prepared
  // insert.
  ins.Execute();

  TFbStatement q(db_, tr);
  // Nulls last fixes the order, the filled row first and the NULL row second. Both are visible
  // before a commit because q runs in the transaction that inserted them.
  q.Prepare("select i, b, n, d, s, c, ts, dt, bl, bo from t order by i nulls last");
  q.Execute();
  ASSERT_TRUE(q.Fetch());
  EXPECT_EQ(q.AsInteger(0), -2147483647 - 1);
  EXPECT_EQ(q.AsInt64(1), 9007199254740993LL);
  EXPECT_EQ(q.AsString(2), "12.34");
  EXPECT_DOUBLE_EQ(q.AsDouble(3), 0.1);
  EXPECT_EQ(q.AsString(4), japanese);
  EXPECT_EQ(q.AsString(5), "ab");  // CHAR padding is not part of the value
  EXPECT_EQ(q.AsTimestamp(6), ts);
  // The text form stops at whole seconds; the 123 milliseconds come back through AsTimestamp only.
  EXPECT_EQ(q.AsString(6), "2024/02/29 23:59:58");
  EXPECT_EQ(q.AsString(7), "1999/12/31");
  EXPECT_EQ(q.AsString(8), longText);
  EXPECT_EQ(q.AsString(9), "True");
  // Field positions count from 0, and an unknown name gives -1 rather than an exception.
  EXPECT_EQ(q.FieldIndex("BL"), 8);
  EXPECT_EQ(q.FieldIndex("missing"), -1);
  ASSERT_TRUE(q.Fetch());
  for (int i = 0; i < q.FieldCount(); ++i) {
    // A NULL reads as an empty string, so only IsNull can tell it from a stored empty text.
    EXPECT_TRUE(q.IsNull(i)) << q.FieldName(i);
    EXPECT_EQ(q.AsString(i), "");
  }
  EXPECT_FALSE(q.Fetch());
  tr.Rollback();
}

TEST_F(FbLayer, RowsAffectedCountsChangedRows) {
  TFbTransaction tr(db_);
  ReadWrite(tr);
  tr.Start();
  TFbStatement u(db_, tr);
  u.Prepare("update cnt set v = v + :step where k <> :skip");
  u.SetInt("step", 10);
  u.SetString("skip", "c");
  u.Execute();
  // Every key but c matches, which leaves a and b.
  EXPECT_EQ(u.RowsAffected(), 2);
  // Preparing again on the same object replaces the statement together with its parameters. An
  // update that matches no row is a success with a count of 0.
  u.Prepare("update cnt set v = v where k = :k");
  u.SetString("k", "none");
  u.Execute();
  EXPECT_EQ(u.RowsAffected(), 0);
  // The rollback brings a and b back to 1 and 2 for the other tests.
  tr.Rollback();
}

TEST_F(FbLayer, MisuseRaisesClearErrors) {
  TFbTransaction tr(db_);
  EXPECT_THROW(tr.AddParam("isc_tpb_bogus"), EFbError);
  TFbStatement q(db_, tr);
  EXPECT_THROW(q.Prepare("select 1 from rdb$database"), EFbError);  // no open transaction
  // The refused parameter name does no lasting harm: the same transaction object still starts, and
  // q can be prepared once it has.
  tr.Start();
  try {
    q.Prepare("selec v from cnt");
    FAIL() << "a syntax error must raise";
  } catch (const EFbError& e) {
    EXPECT_NE(std::string(e.what()).find("Token unknown"), std::string::npos) << e.what();
  }
  try {
    q.Prepare("select v from no_such_table");
    FAIL();
  } catch (const EFbError& e) {
    // Firebird folds unquoted names to upper case, so its message shows the table that way.
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
  }
  q.Prepare("select k from cnt where v = :v");
  // The statement has no parameter w, so the name is refused and v remains without a value for the
  // Execute below.
  EXPECT_THROW(q.SetInt("w", 1), EFbError);
  try {
    q.Execute();
    FAIL() << "a parameter without a value must raise";
  } catch (const EFbError& e) {
    EXPECT_NE(std::string(e.what()).find("has no value"), std::string::npos);
  }
  // The failed Execute leaves the statement prepared; giving v its value is enough to run it. Only
  // row a holds 1.
  q.SetInt("v", 1);
  q.Execute();
  ASSERT_TRUE(q.Fetch());
  EXPECT_THROW(q.AsInteger(0), EFbError);  // "a" is not an integer
  tr.Commit();
  // The first Commit closed the transaction, so there is nothing left to commit.
  EXPECT_THROW(tr.Commit(), EFbError);
}

TEST_F(FbLayer, NoWaitWriterFailsAtOnceOnALockedRowAndReadersSeeTheCommittedValue) {
  TFbTransaction holder(db_);
  ReadWrite(holder);
  holder.Start();
  TFbStatement u(db_, holder);
  u.Prepare("update cnt set v = :v where k = 'a'");
  u.SetInt("v", 100);
  // The update stays uncommitted, so holder keeps row a locked while the second writer and the
  // first reader try it.
  u.Execute();

  TFbConnection other;
  other.Attach(scratch_->Conn("LAYER.IB"));
  TFbTransaction second(other);
  ReadWrite(second);
  second.Start();
  TFbStatement u2(other, second);
  u2.Prepare("update cnt set v = :v where k = 'a'");
  u2.SetInt("v", 200);
  try {
    u2.Execute();
    FAIL() << "the second writer must not get the row";
  } catch (const EFbError& e) {
    // IsLockConflict lets a caller tell a busy row from other database errors without searching
    // the message.
    EXPECT_TRUE(e.IsLockConflict()) << e.what();
    EXPECT_NE(std::string(e.what()).find("concurrent update"), std::string::npos) << e.what();
  }
  // The failed update does not end its transaction, so it is closed explicitly.
  second.Rollback();

  EXPECT_EQ(ReadCommitted("a"), 1);  // the reader is not blocked and sees the old value
  holder.Commit();
  EXPECT_EQ(ReadCommitted("a"), 100);

  // Row a was really committed as 100, so it is set back to 1 for the rest of the suite.
  holder.Start();
  TFbStatement back(db_, holder);
  back.Prepare("update cnt set v = 1 where k = 'a'");
  back.Execute();
  holder.Commit();
}

TEST(FbConnect, FailuresCarryTheServersReason) {
  FirebirdScratch scratch;
  std::string notDb = scratch.Write("garbage.IB", std::string(20000, 'g'));
  // The server may run under another account. It must be able to read the file, or the error would
  // concern permissions and not the content.
  chmod(notDb.c_str(), 0666);
  struct Case {
    std::string path;
    TFbLogin login;
    const char* expected;
  };
  TFbLogin wrong;
  wrong.Password = "not-the-password";
  castra_test::ClosedTcpPort nobody;
  const int closed = nobody.Port();
  // The first and third cases name the same missing file. With the wrong password the login error
  // wins, so the answer does not tell whether the file exists.
  const Case cases[] = {
      {scratch.Conn("missing.IB"), {}, "No such file or directory"},
      {"localhost:" + notDb, {}, "not a valid database"},
      {scratch.Conn("missing.IB"), wrong, "user name and password are not defined"},
      {"127.0.0.1/" + std::to_string(closed) + ":" + scratch.File("x.IB"), {}, "network request"},
  };
  for (const Case& c : cases) {
    TFbConnection db;
    try {
      db.Attach(c.path, c.login);
      FAIL() << c.path << " attached";
    } catch (const EFbError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      // The message must not quote the password that was tried.
      EXPECT_EQ(std::string(e.what()).find(c.login.Password), std::string::npos);
    }
    EXPECT_FALSE(db.Connected());
  }
}

TEST(FbScript, CreationIsOnceAndAFailingScriptLeavesNoDatabase) {
  FirebirdScratch scratch;
  scratch.Write("schema/GOOD.sql", "CREATE TABLE g (x INTEGER);\nINSERT INTO g (x) VALUES (7);\n");
  // The first statement succeeds and the second fails, so the script breaks off when a database
  // has already been started.
  scratch.Write("schema/BAD.sql", "CREATE TABLE b (x INTEGER);\nINSERT INTO nowhere VALUES (1);\n");
  std::string schema = scratch.File("schema");

  auto made = CreateMissingDatabase(schema, scratch.File("GOOD.IB"));
  EXPECT_TRUE(made.Created);
  // A database that exists is left alone, its data included.
  EXPECT_FALSE(CreateMissingDatabase(schema, scratch.File("GOOD.IB")).Created);
  {
    TFbConnection db;
    db.Attach(scratch.Conn("GOOD.IB"));
    TFbTransaction tr(db);
    tr.Start();
    TFbStatement q(db, tr);
    q.Prepare("select x from g");
    q.Execute();
    ASSERT_TRUE(q.Fetch());
    EXPECT_EQ(q.AsInteger(0), 7);
    tr.Commit();
  }

  try {
    CreateMissingDatabase(schema, scratch.File("BAD.IB"));
    FAIL() << "the bad script must fail";
  } catch (const EFbError& e) {
    // The error quotes the failing statement, which points to the place in the script.
    EXPECT_NE(std::string(e.what()).find("INSERT INTO nowhere"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.File("BAD.IB")));
  // The tool reports the same failure by its exit status.
  EXPECT_EQ(FirebirdScratch::DbInit(scratch.File("BAD.IB"), schema), 1);
  EXPECT_FALSE(std::filesystem::exists(scratch.File("BAD.IB")));
}

// castra-dbinit with its arguments; its exit status, and its standard
// error in Err.
int RunDbInit(std::vector<std::string> args, std::string& Err) {
  args.insert(args.begin(), FirebirdScratch::DbInitPath());
  char path[] = "/tmp/castra-dbinit-err-XXXXXX";
  const int fd = mkstemp(path);
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    dup2(fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time.
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(fd);
  // Read after waitpid, so the text is complete, and through a new stream that starts at the
  // beginning of the file.
  std::ifstream in(path);
  Err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  unlink(path);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

// --wait holds the creation back until the database server answers, up to
// the given time, at the host and port of the connection prefix.
TEST(DbInitTool, WaitsForTheDatabaseServer) {
  FirebirdScratch scratch;
  scratch.Write("schema/W.sql", "CREATE TABLE w (x INTEGER);\n");
  const std::string schema = scratch.File("schema");
  castra_test::ClosedTcpPort nobody;
  const std::string closed = std::to_string(nobody.Port());
  std::string err;

  EXPECT_EQ(RunDbInit({"--wait", "1", "--schema", schema, "--server", "localhost/" + closed + ":",
                       scratch.File("W.IB")},
                      err),
            1);
  EXPECT_NE(err.find("waiting for the database server at localhost port " + closed), std::string::npos) << err;
  EXPECT_NE(err.find("did not answer within 1 s"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(scratch.File("W.IB")));

  // The brackets keep the colons of an IPv6 address apart from the prefix's own punctuation; the
  // message shows the address without them.
  EXPECT_EQ(RunDbInit({"--wait", "1", "--schema", schema, "--server", "[::1]/" + closed + ":",
                       scratch.File("W.IB")},
                      err),
            1);
  EXPECT_NE(err.find("at ::1 port " + closed), std::string::npos) << err;

  // The running server answers at once: no wait, the database is made.
  EXPECT_EQ(RunDbInit({"--wait", "30", "--schema", schema, scratch.File("W.IB")}, err), 0) << err;
  EXPECT_EQ(err.find("waiting"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::exists(scratch.File("W.IB")));

  // Not a number, negative, empty and too large: each is a usage error with status 2, apart from
  // the status 1 of a failed creation.
  for (const char* bad : {"x", "-1", "", "100000"}) {
    EXPECT_EQ(RunDbInit({"--wait", bad, scratch.File("W.IB")}, err), 2) << bad;
  }
}

}  // namespace
