// castra-dbinit: creates the server's Firebird databases that are missing,
// each from its DDL script.
//
//   castra-dbinit [--schema DIR] [--server PREFIX] [--wait SECONDS] TARGET...
//
// A TARGET that is a folder gets one database per script of the schema
// folder (schema/COUNTER.sql -> TARGET/COUNTER.IB); a TARGET ending in
// ".IB" is that one database, made from the script of the same name.
// Databases that exist are left alone. The database server's own user
// must be able to write the target folders. The password is the server
// setting (CASTRA_FIREBIRD_PASSWORD, else the built-in default). With
// --wait it first waits, up to the given time, for the database server to
// accept connections (a service that starts beside it at boot).
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/firebird/FbScript.h"
#include "platform/net/TcpProbe.h"

#ifndef CASTRA_SCHEMA_DIR
#define CASTRA_SCHEMA_DIR "schema"
#endif

namespace fs = std::filesystem;

namespace {

void Usage(std::ostream& out) {
  out << "Usage: castra-dbinit [--schema DIR] [--server PREFIX] [--wait SECONDS] TARGET...\n"
         "Creates every missing database from its DDL script.\n\n"
         "  --schema DIR     folder of the <NAME>.sql scripts (default " CASTRA_SCHEMA_DIR ")\n"
         "  --server PREFIX  connection prefix of the database server (default localhost:)\n"
         "  --wait SECONDS   wait up to this long for the database server to accept\n"
         "                   connections (default 0)\n"
         "  TARGET           a folder (all databases) or a file NAME.IB (that one)\n";
}

bool EndsWithIB(const std::string& s) {
  if (s.size() < 3) return false;
  std::string tail = s.substr(s.size() - 3);
  return tail == ".IB" || tail == ".ib";
}

// The host and port of a connection prefix: "HOST:", "HOST/PORT:",
// "[V6ADDR]:" or "[V6ADDR]/PORT:" (port 3050 when none is named); nullopt
// for a prefix that names no server.
std::optional<platform::net::THostPort> PrefixServer(std::string prefix) {
  if (prefix.empty() || prefix.back() != ':') return std::nullopt;
  prefix.pop_back();
  int port = 3050;
  auto slash = prefix.rfind('/');
  if (slash != std::string::npos && (prefix.front() != '[' || slash > prefix.rfind(']'))) {
    auto hp = platform::net::SplitHostPort("x:" + prefix.substr(slash + 1));
    if (!hp) return std::nullopt;
    port = hp->Port;
    prefix.resize(slash);
  }
  if (prefix.size() > 2 && prefix.front() == '[' && prefix.back() == ']')
    prefix = prefix.substr(1, prefix.size() - 2);
  if (prefix.empty()) return std::nullopt;
  return platform::net::THostPort{prefix, port};
}

// Waits up to seconds for the server of the prefix to accept connections.
void WaitForServer(const std::string& prefix, int seconds) {
  auto server = PrefixServer(prefix);
  if (!server || seconds <= 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool said = false;
  while (!platform::net::AcceptsConnection(server->Host, server->Port, 1000)) {
    if (std::chrono::steady_clock::now() >= until) {
      std::cerr << "castra-dbinit: the database server at " << server->Host << " port "
                << server->Port << " did not answer within " << seconds << " s\n";
      return;
    }
    if (!said) {
      std::cerr << "castra-dbinit: waiting for the database server at " << server->Host
                << " port " << server->Port << "\n";
      said = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string schema = CASTRA_SCHEMA_DIR;
  std::string prefix = "localhost:";
  int waitSeconds = 0;
  std::vector<std::string> targets;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(std::cout);
      return 0;
    } else if ((a == "--schema" || a == "--server") && i + 1 < argc) {
      (a == "--schema" ? schema : prefix) = argv[++i];
    } else if (a == "--wait" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos) {
        std::cerr << "castra-dbinit: --wait needs a number of seconds\n";
        return 2;
      }
      waitSeconds = std::stoi(v);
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
  WaitForServer(prefix, waitSeconds);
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
