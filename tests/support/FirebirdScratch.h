// Test support for the Firebird tests: a scratch folder the database
// server's own user can write (databases are created by the server process
// itself), and the project's database creation step (castra-dbinit) run
// on it. The tests need the local Firebird server running with the
// configured SYSDBA password (scripts/start-services.sh sees to both).
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/firebird/FbConnection.h"
#include "platform/firebird/FbStatement.h"
#include "platform/firebird/FbTransaction.h"

namespace castra_test {

class FirebirdScratch {
 public:
  FirebirdScratch() {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "castra-fb-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FDir = buf.data();
    // The database server runs as a user of its own.
    chmod(FDir.c_str(), 0777);
  }
  ~FirebirdScratch() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  FirebirdScratch(const FirebirdScratch&) = delete;
  FirebirdScratch& operator=(const FirebirdScratch&) = delete;

  const std::string& Dir() const { return FDir; }
  std::string File(const std::string& Name) const { return FDir + "/" + Name; }
  // The connection string of a database in the folder.
  std::string Conn(const std::string& Name) const { return "localhost:" + File(Name); }

  // Writes a text file into the folder and returns its path.
  std::string Write(const std::string& Name, const std::string& Text) const {
    std::string path = File(Name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << Text;
    return path;
  }

  // Runs castra-dbinit on Target (a folder or NAME.IB), with the project's
  // schema folder unless SchemaDir is given. Returns its exit status.
  static int DbInit(const std::string& Target, const std::string& SchemaDir = "") {
    std::vector<std::string> args = {DbInitPath()};
    if (!SchemaDir.empty()) {
      args.push_back("--schema");
      args.push_back(SchemaDir);
    }
    args.push_back(Target);
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  }

  // Makes the project's COUNTER.IB in the folder (or in a sub-folder of
  // it, for a second database); returns its file path.
  std::string MakeCounterDb(const std::string& Sub = "") const {
    std::string dir = Sub.empty() ? FDir : File(Sub);
    if (!Sub.empty()) {
      std::filesystem::create_directories(dir);
      chmod(dir.c_str(), 0777);
    }
    std::string file = dir + "/COUNTER.IB";
    if (DbInit(file) != 0) throw std::runtime_error("castra-dbinit failed for " + file);
    return file;
  }

  // One SQL statement on the database File of the local server, committed;
  // Bind sets its parameters, Row reads each row of a select.
  template <class Bind, class Row>
  static void Exec(const std::string& File, const std::string& Sql, Bind bind, Row row) {
    platform::fb::TFbConnection db;
    db.Attach("localhost:" + File);
    platform::fb::TFbTransaction tr(db);
    tr.Start();
    {
      platform::fb::TFbStatement q(db, tr);
      q.Prepare(Sql);
      bind(q);
      q.Execute();
      if (Sql.rfind("select", 0) == 0) {
        while (q.Fetch()) row(q);
      }
    }
    tr.Commit();
  }
  static void Exec(const std::string& File, const std::string& Sql) {
    Exec(File, Sql, [](auto&) {}, [](auto&) {});
  }

  static std::string DbInitPath() {
    const char* dir = std::getenv("CASTRA_BUILD_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/platform/castra-dbinit";
  }

 private:
  std::string FDir;
};

}  // namespace castra_test
