#include "Castra/oracle/OraDialect.h"

#include <cctype>
#include <stdexcept>

namespace castra {

namespace {

bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$'; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Oracle's words and what PostgreSQL says for them. systimestamp is the
// database's current date and time; the stores keep local time without a
// zone, which is PostgreSQL's localtimestamp.
struct TWordMap {
  const char* Oracle;
  const char* Other;
};
constexpr TWordMap kPostgreSqlWords[] = {{"systimestamp", "localtimestamp"}};

// Text percent-encoded for a libpq connection URI: every byte but the
// unreserved characters.
std::string UriText(std::string_view Value) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Value) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// An ODBC attribute value: as it stands, or in braces (a "}" doubled) when
// it holds a character that would end or open something.
std::string OdbcValue(std::string_view Value) {
  bool plain = !Value.empty() && Value.front() != ' ' && Value.back() != ' ';
  for (char c : Value) {
    if (c == ';' || c == '{' || c == '}' || c == '=') plain = false;
  }
  if (plain) return std::string(Value);
  std::string out = "{";
  for (char c : Value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// host, port and database (service) of "host:port/name"; each may be
// empty. An IPv6 address stands in brackets: "[::1]:5432/castra".
struct TServerParts {
  std::string Host, Port, Name;
};
TServerParts SplitServer(std::string_view Server) {
  TServerParts p;
  std::string_view hostPort = Server;
  if (auto slash = Server.find('/'); slash != std::string_view::npos) {
    p.Name = std::string(Server.substr(slash + 1));
    hostPort = Server.substr(0, slash);
  }
  if (!hostPort.empty() && hostPort.front() == '[') {
    auto close = hostPort.find(']');
    if (close != std::string_view::npos) {
      p.Host = std::string(hostPort.substr(1, close - 1));
      if (close + 1 < hostPort.size() && hostPort[close + 1] == ':') p.Port = std::string(hostPort.substr(close + 2));
      return p;
    }
  }
  if (auto colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    p.Host = std::string(hostPort.substr(0, colon));
    p.Port = std::string(hostPort.substr(colon + 1));
  } else {
    p.Host = std::string(hostPort);
  }
  return p;
}

}  // namespace

const TOraDialect& TOraDialect::ForBackend(const std::string& Backend) {
  static const TOraDialect odbc("odbc", TKind::Oracle);
  static const TOraDialect postgresql("postgresql", TKind::PostgreSql);
  if (Backend == "odbc") return odbc;
  if (Backend == "postgresql") return postgresql;
  throw std::invalid_argument("unknown database backend '" + Backend + "' (odbc or postgresql)");
}

std::string TOraDialect::Map(std::string_view Sql) const {
  if (FKind == TKind::Oracle) return std::string(Sql);
  std::string out;
  out.reserve(Sql.size() + 16);
  size_t i = 0;
  while (i < Sql.size()) {
    const char c = Sql[i];
    if (c == '\'' || c == '"') {
      // Quoted text and quoted names stay as they are.
      size_t end = Sql.find(c, i + 1);
      end = end == std::string_view::npos ? Sql.size() : end + 1;
      out.append(Sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (!WordChar(c)) {
      out += c;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < Sql.size() && WordChar(Sql[end])) ++end;
    std::string_view word = Sql.substr(i, end - i);
    const char* mapped = nullptr;
    for (const TWordMap& w : kPostgreSqlWords) {
      if (SameWord(word, w.Oracle)) mapped = w.Other;
    }
    if (mapped != nullptr) {
      out += mapped;
    } else {
      out.append(word);
    }
    i = end;
  }
  return out;
}

std::string TOraDialect::ConnectString(const TOraConnectSettings& S) const {
  if (FKind == TKind::Oracle) {
    // The Oracle ODBC driver's attributes: DBQ is the connect string
    // (host:port/service, or a TNS name), UID and PWD the account.
    std::string out = S.ConnectString;
    while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
    if (!out.empty()) out += ';';
    out += "DBQ=" + OdbcValue(S.ServerName) + ";UID=" + OdbcValue(S.User) + ";PWD=" + OdbcValue(S.Password) + ";";
    return out;
  }
  // A libpq connection URI: every value percent-encoded, so that no
  // blank, quote or "=" in a password or name can split it (SOCI's
  // backend cuts a keyword string at every blank). The site's own part,
  // libpq keywords "key=value" separated by blanks, follows as query
  // parameters, after the built-in ones, so that it can override them (a
  // socket folder as host, sslmode, ...).
  TServerParts p = SplitServer(S.ServerName);
  std::string out = "postgresql://" + UriText(S.User) + ":" + UriText(S.Password) + "@";
  if (p.Host.find(':') != std::string::npos) {
    out += "[" + p.Host + "]";
  } else {
    out += UriText(p.Host);
  }
  if (!p.Port.empty()) out += ":" + UriText(p.Port);
  out += "/" + UriText(p.Name);
  // Connections are opened once, at the module's start or after a drop:
  // an unreachable server fails them within seconds, not minutes. Texts
  // travel as UTF-8; transactions read committed data, as on Oracle.
  out += "?connect_timeout=10&client_encoding=UTF8&options=" +
         UriText("-c default_transaction_isolation=read\\ committed");
  std::string_view extra = S.ConnectString;
  while (!extra.empty()) {
    size_t start = extra.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    extra.remove_prefix(start);
    size_t end = extra.find_first_of(" \t");
    std::string_view item = extra.substr(0, end);
    extra.remove_prefix(end == std::string_view::npos ? extra.size() : end);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    out += "&" + UriText(item.substr(0, eq)) + "=" + UriText(item.substr(eq + 1));
  }
  return out;
}

}  // namespace castra
