// castra-dbinit: creates the server's Firebird databases that are missing,
// each from its DDL script.
//
//   castra-dbinit [--schema DIR] [--server PREFIX] TARGET...
//
// A TARGET that is a folder gets one database per script of the schema
// folder (schema/COUNTER.sql -> TARGET/COUNTER.IB); a TARGET ending in
// ".IB" is that one database, made from the script of the same name.
// Databases that exist are left alone. The database server's own user
// must be able to write the target folders. The password is the server
// setting (CASTRA_FIREBIRD_PASSWORD, else the built-in default).
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/firebird/FbScript.h"

#ifndef CASTRA_SCHEMA_DIR
#define CASTRA_SCHEMA_DIR "schema"
#endif

namespace fs = std::filesystem;

namespace {

void Usage(std::ostream& out) {
  out << "Usage: castra-dbinit [--schema DIR] [--server PREFIX] TARGET...\n"
         "Creates every missing database from its DDL script.\n\n"
         "  --schema DIR     folder of the <NAME>.sql scripts (default " CASTRA_SCHEMA_DIR ")\n"
         "  --server PREFIX  connection prefix of the database server (default localhost:)\n"
         "  TARGET           a folder (all databases) or a file NAME.IB (that one)\n";
}

bool EndsWithIB(const std::string& s) {
  if (s.size() < 3) return false;
  std::string tail = s.substr(s.size() - 3);
  return tail == ".IB" || tail == ".ib";
}

}  // namespace

int main(int argc, char** argv) {
  std::string schema = CASTRA_SCHEMA_DIR;
  std::string prefix = "localhost:";
  std::vector<std::string> targets;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(std::cout);
      return 0;
    } else if ((a == "--schema" || a == "--server") && i + 1 < argc) {
      (a == "--schema" ? schema : prefix) = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "castra-dbinit: unknown option " << a << "\n";
      Usage(std::cerr);
      return 2;
    } else {
      targets.push_back(a);
    }
  }
  if (targets.empty()) {
    Usage(std::cerr);
    return 2;
  }
  try {
    for (const std::string& t : targets) {
      std::vector<platform::fb::TDbInitResult> done;
      if (EndsWithIB(t)) {
        done.push_back(platform::fb::CreateMissingDatabase(schema, t, prefix));
      } else {
        fs::create_directories(t);
        done = platform::fb::CreateMissingDatabases(schema, t, prefix);
      }
      for (const auto& r : done) {
        std::cout << (r.Created ? "created " : "present ") << r.File << "\n";
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "castra-dbinit: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
