/*
 * Builds databases from SQL scripts. The folder scan hands each script's database to the
 * single-file check, which skips existing files and otherwise creates an empty database, runs the
 * script statement by statement and finally turns synchronous writes on. Errors pass up to the
 * caller, ending the scan; databases finished before that stay and are skipped next time.
 */
#include "platform/firebird/FbScript.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/firebird/FbConnection.h"
#include "platform/firebird/FbSqlText.h"
#include "platform/firebird/FbStatus.h"
#include "platform/firebird/FbTransaction.h"

namespace fs = std::filesystem;

namespace platform::fb {

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw EFbError("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first line of a statement, for error texts.
std::string Head(const std::string& sql) {
  std::string h = sql.substr(0, sql.find('\n'));
  if (h.size() > 80) h = h.substr(0, 80) + "...";
  return h;
}

}  // namespace

void RunScript(TFbConnection& Db, std::string_view Script) {
  for (const std::string& sql : SplitScript(Script)) {
    // Committing after each statement lets the next one use what it defined, such as a table it
    // fills.
    TFbTransaction tr(Db);
    tr.Start();
    TFbStatus st;
    isc_dsql_execute_immediate(&st, Db.Handle(), tr.Handle(), 0, sql.c_str(), 3, nullptr);
    if (st.Failed()) throw EFbError("script statement failed [" + Head(sql) + "]: " + st.Text());
    tr.Commit();
  }
}

void CreateDatabaseFromScript(const std::string& Path, std::string_view Script,
                              const TFbLogin& Login) {
  // Outside the try on purpose: when creation fails because the file exists, the clean-up below
  // must not drop that database.
  TFbConnection::CreateDatabase(Path, Login);
  try {
    // Declared inside the try, so its destructor has closed the attachment before the handler
    // attaches again to drop the database.
    TFbConnection db;
    db.Attach(Path, Login);
    RunScript(db, Script);
    db.Detach();
    TFbConnection::ForcedWrites(Path, true, Login);
  } catch (...) {
    try {
      TFbConnection::DropDatabase(Path, Login);
    } catch (const std::exception&) {
      // The original error says more than the failed clean-up.
    }
    throw;
  }
}

TDbInitResult CreateMissingDatabase(const std::string& SchemaDir, const std::string& File,
                                    const std::string& Prefix, const TFbLogin& Login) {
  fs::path file(File);
  if (fs::exists(file)) return {File, false};
  fs::path script = fs::path(SchemaDir) / (file.stem().string() + ".sql");
  // Read before anything is created, so an unreadable script leaves no empty database behind.
  std::string text = ReadFile(script);
  // The server does not share this process's working directory, hence the absolute path:
  // "localhost:" and "/data/COUNTER.IB" give "localhost:/data/COUNTER.IB".
  CreateDatabaseFromScript(Prefix + fs::absolute(file).string(), text, Login);
  return {File, true};
}

std::vector<TDbInitResult> CreateMissingDatabases(const std::string& SchemaDir,
                                                  const std::string& Folder,
                                                  const std::string& Prefix,
                                                  const TFbLogin& Login) {
  std::vector<fs::path> scripts;
  for (const auto& e : fs::directory_iterator(SchemaDir)) {
    if (e.is_regular_file() && e.path().extension() == ".sql") scripts.push_back(e.path());
  }
  // Directory iteration has no defined order; sorting makes the creation order and the results
  // repeatable.
  std::sort(scripts.begin(), scripts.end());
  std::vector<TDbInitResult> out;
  for (const fs::path& s : scripts) {
    std::string file = (fs::path(Folder) / (s.stem().string() + ".IB")).string();
    out.push_back(CreateMissingDatabase(SchemaDir, file, Prefix, Login));
  }
  return out;
}

}  // namespace platform::fb
