// Test support for the ORACLE tests: a PostgreSQL database of the test's
// own on the private test cluster (scripts/pg-test-cluster.sh), with the
// tables of schema/oracle/ORACLE.sql, dropped again with the object. The
// cluster is started when it does not answer (the script is safe to run
// from many tests at once). Its address and account come from the same
// variables the script reads: CASTRA_PG_PORT, CASTRA_PG_USER,
// CASTRA_PG_PASSWORD.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef CASTRA_SOURCE_DIR
#define CASTRA_SOURCE_DIR "."
#endif

namespace castra_test {

class PgScratch {
 public:
  // Makes the database and its tables; SchemaSql replaces the project's
  // schema when given.
  explicit PgScratch(const std::string& SchemaSql = "") {
    EnsureCluster();
    static std::atomic<int> counter{0};
    std::random_device rd;
    char name[64];
    std::snprintf(name, sizeof name, "castra_t_%d_%d_%08x", static_cast<int>(getpid()), counter++,
                  static_cast<unsigned>(rd()));
    FName = name;
    {
      soci::session admin(soci::postgresql, ConnInfo("postgres"));
      admin << "create database " + FName;
    }
    RunScript(SchemaSql.empty() ? ReadFile(std::string(CASTRA_SOURCE_DIR) + "/schema/oracle/ORACLE.sql") : SchemaSql);
  }
  ~PgScratch() {
    try {
      soci::session admin(soci::postgresql, ConnInfo("postgres"));
      admin << "drop database if exists " + FName + " with (force)";
    } catch (const std::exception&) {
    }
  }
  PgScratch(const PgScratch&) = delete;
  PgScratch& operator=(const PgScratch&) = delete;

  static std::string Host() { return "127.0.0.1"; }
  static std::string Port() { return Env("CASTRA_PG_PORT", "55432"); }
  static std::string User() { return Env("CASTRA_PG_USER", "castra"); }
  static std::string Password() { return Env("CASTRA_PG_PASSWORD", "castra-test"); }

  const std::string& Name() const { return FName; }
  // The service's ServerName for this database: host:port/database.
  std::string ServerName() const { return Host() + ":" + Port() + "/" + FName; }
  // The Class/Oracle settings of a server that works on this database.
  std::map<std::string, std::string> ServerSettings(int Sessions = 3) const {
    return {{"Class/Oracle/AutoOnline", "True"},      {"Class/Oracle/Backend", "postgresql"},
            {"Class/Oracle/ServerName", ServerName()}, {"Class/Oracle/User", User()},
            {"Class/Oracle/Password", Password()},     {"Class/Oracle/SessionPool", std::to_string(Sessions)},
            // The other services that need a database of their own stay off.
            {"Class/Counter/AutoOnline", "False"},     {"Class/Convert/AutoOnline", "False"},
            {"Class/User/AutoOnline", "False"},        {"Class/Script/AutoOnline", "False"}};
  }

  // One statement in a connection of its own, committed.
  void Exec(const std::string& Sql) const {
    soci::session s(soci::postgresql, ConnInfo(FName));
    s << Sql;
  }
  // The rows of a query, every column as text ("" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& Sql) const {
    soci::session s(soci::postgresql, ConnInfo(FName));
    std::vector<std::vector<std::string>> out;
    soci::rowset<soci::row> rs = (s.prepare << Sql);
    for (const soci::row& r : rs) {
      std::vector<std::string> row;
      for (std::size_t i = 0; i < r.size(); ++i) row.push_back(Text(r, i));
      out.push_back(std::move(row));
    }
    return out;
  }
  // The first column of the first row ("" when none).
  std::string Value(const std::string& Sql) const {
    auto rows = Rows(Sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
  }
  // Ends every connection to the database but the caller's (an
  // administrator's kill, a restart seen from the clients); returns how
  // many were ended.
  int TerminateConnections() const {
    return std::stoi(Value("select count(pg_terminate_backend(pid)) from pg_stat_activity "
                           "where datname = current_database() and pid <> pg_backend_pid()"));
  }
  // Connections open to the database, the caller's not counted.
  int Connections() const {
    return std::stoi(Value("select count(*) from pg_stat_activity "
                           "where datname = current_database() and pid <> pg_backend_pid()"));
  }

  // A libpq connection string to a database of the cluster.
  static std::string ConnInfo(const std::string& Database) {
    return "host=" + Host() + " port=" + Port() + " dbname=" + Database + " user=" + User() + " password='" +
           Password() + "' connect_timeout=10";
  }

  // Starts the test cluster when its port does not answer.
  static void EnsureCluster() {
    if (Answers()) return;
    std::string cmd = "sh '" + std::string(CASTRA_SOURCE_DIR) + "/scripts/pg-test-cluster.sh' start";
    if (std::system(cmd.c_str()) != 0 || !Answers()) {
      throw std::runtime_error("the PostgreSQL test cluster does not run (scripts/pg-test-cluster.sh)");
    }
  }

 private:
  static std::string Env(const char* Name, const char* Default) {
    const char* v = std::getenv(Name);
    return v != nullptr && *v != '\0' ? v : Default;
  }
  static bool Answers() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(Port())));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
  }
  static std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + Path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs a script of statements each ending in ";" at the end of a line.
  void RunScript(const std::string& Script) const {
    soci::session s(soci::postgresql, ConnInfo(FName));
    std::string statement;
    std::istringstream lines(Script);
    for (std::string line; std::getline(lines, line);) {
      statement += line + "\n";
      auto end = line.find_last_not_of(" \t\r");
      if (end != std::string::npos && line[end] == ';') {
        s << statement;
        statement.clear();
      }
    }
  }
  static std::string Text(const soci::row& r, std::size_t i) {
    if (r.get_indicator(i) == soci::i_null) return "";
    switch (r.get_properties(i).get_data_type()) {
      case soci::dt_string:
        return r.get<std::string>(i);
      case soci::dt_integer:
        return std::to_string(r.get<int>(i));
      case soci::dt_long_long:
        return std::to_string(r.get<long long>(i));
      case soci::dt_unsigned_long_long:
        return std::to_string(r.get<unsigned long long>(i));
      case soci::dt_double: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", r.get<double>(i));
        return buf;
      }
      case soci::dt_date: {
        std::tm t = r.get<std::tm>(i);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        return buf;
      }
      default:
        return "?";
    }
  }

  std::string FName;
};

}  // namespace castra_test
