/*
 * Runs SQL through SOCI on one PostgreSQL or ODBC connection and hands out query objects that work
 * on it. A query maps its text through the connection's dialect, collects values by name, binds
 * them when executed and then delivers rows one at a time. SOCI errors from executing, fetching
 * and transaction steps pass through RaiseFailure, which turns them into EOraDBError with the
 * password masked and a mark telling whether the connection is lost. The flag FInTransaction
 * decides whether a commit or rollback does anything. A query refers to its connection, so it must
 * not outlive it.
 */
#include "Castra/oracle/OraConnection.h"

#include <soci/odbc/soci-odbc.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <sstream>

#include "kovel/Calendar.h"

namespace castra {

namespace {

// Every name but "odbc" leads to PostgreSQL, so unknown names have to be refused earlier, by
// TOraDialect::ForBackend in the constructor.
const soci::backend_factory& Factory(const std::string& Backend) {
  if (Backend == "odbc") return soci::odbc;
  return soci::postgresql;
}

std::string Trimmed(std::string Text) {
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back()))) Text.pop_back();
  size_t start = 0;
  while (start < Text.size() && std::isspace(static_cast<unsigned char>(Text[start]))) ++start;
  return Text.substr(start);
}

// The database's own words, without what SOCI adds around them ("Cannot
// execute query.", the statement and its values).
std::string DatabaseMessage(const soci::soci_error& e) {
  std::string text = Trimmed(e.get_error_message());
  // The leads are tried once each, in this order, from the outermost inwards. "Cannot execute
  // query. Error: no such table" loses the first lead, then "Error: ", and leaves "no such table".
  for (const char* lead : {"Cannot execute query. ", "Cannot establish connection to the database.", "Error: "}) {
    if (text.rfind(lead, 0) == 0) text = Trimmed(text.substr(std::string(lead).size()));
  }
  // If nothing remains after stripping, SOCI's full text is better than an empty message.
  return text.empty() ? Trimmed(e.what()) : text;
}

// Whether a connection still stands after a failure. PostgreSQL's own
// connection knows, without a round trip (a refused lock must not cost
// one); the ODBC driver is asked.
bool StandsAfterFailure(soci::session& Session) noexcept {
  try {
    if (Session.get_backend_name() == "postgresql") {
      auto* pg = static_cast<soci::postgresql_session_backend*>(Session.get_backend());
      // PQstatus only reads the state libpq already holds. The cast above is valid because the
      // backend name was checked first.
      return pg != nullptr && pg->conn_ != nullptr && PQstatus(pg->conn_) == CONNECTION_OK;
    }
    return Session.is_connected();
  } catch (...) {
    return false;
  }
}

// Looks at the first word only, in any letter case, after leading white space. A text that begins
// with a parenthesis or a comment yields an empty word and counts as no query, so Fetch returns no
// rows for it.
bool IsSelect(const std::string& Sql) {
  size_t i = 0;
  while (i < Sql.size() && std::isspace(static_cast<unsigned char>(Sql[i]))) ++i;
  std::string word;
  while (i < Sql.size() && std::isalpha(static_cast<unsigned char>(Sql[i]))) {
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(Sql[i++])));
  }
  return word == "select" || word == "with";
}

// A statement on a TOraConnection: its values are kept here (SOCI binds
// them by address) until the next Prepare.
class TOraQuery : public TStoreQuery {
 public:
  explicit TOraQuery(TOraConnection& Connection) : FConnection(Connection) {}

  void Prepare(const std::vector<std::string>& SqlLines) override {
    std::string sql;
    for (size_t i = 0; i < SqlLines.size(); ++i) {
      if (i > 0) sql += '\n';
      sql += SqlLines[i];
    }
    // The statement goes before the binds, because it holds the addresses of their values.
    FStatement.reset();
    FBinds.clear();
    FSql = FConnection.Dialect().Map(sql);
    FSelect = IsSelect(FSql);
  }
  void SetString(std::string_view Name, std::string_view Value) override {
    TBind& b = Bind(Name);
    b.Kind = TBind::KText;
    b.Text = Value;
  }
  void SetInt(std::string_view Name, std::int64_t Value) override {
    TBind& b = Bind(Name);
    b.Kind = TBind::KInt;
    b.Int = Value;
  }
  void SetDouble(std::string_view Name, double Value) override {
    TBind& b = Bind(Name);
    b.Kind = TBind::KDouble;
    b.Double = Value;
  }
  void SetTime(std::string_view Name, const kovel::TCalendar& Value) override {
    TBind& b = Bind(Name);
    b.Kind = TBind::KTime;
    b.Time = Value.ToTm();
  }

  void Execute() override {
    try {
      // The old statement must be gone before FRow is replaced, since it may still be bound to the
      // old row.
      FStatement.reset();
      FRow = std::make_unique<soci::row>();
      FStatement = std::make_unique<soci::statement>(FConnection.Session());
      for (TBind& b : FBinds) {
        switch (b.Kind) {
          case TBind::KText:
            FStatement->exchange(soci::use(b.Text, b.Name));
            break;
          case TBind::KInt:
            FStatement->exchange(soci::use(b.Int, b.Name));
            break;
          case TBind::KDouble:
            FStatement->exchange(soci::use(b.Double, b.Name));
            break;
          case TBind::KTime:
            FStatement->exchange(soci::use(b.Time, b.Name));
            break;
        }
      }
      // Only a query has a row to fill. SOCI describes the columns itself, so their number and
      // types need not be known here.
      if (FSelect) FStatement->exchange(soci::into(*FRow));
      FStatement->alloc();
      // A statement runs once: no server-side prepare that would cost a
      // round trip of its own.
      FStatement->prepare(FSql, soci::details::st_one_time_query);
      FStatement->define_and_bind();
      if (FSelect) {
        // Without data exchange the first row is not fetched yet, so the first Fetch delivers it.
        // Passing true would fetch it here, and a loop over Fetch would miss it.
        FStatement->execute(false);
        FAffected = 0;
      } else {
        FStatement->execute(true);
        FAffected = FStatement->get_affected_rows();
      }
    } catch (const soci::soci_error&) {
      // Dropping the statement makes later Fetch calls return false. RaiseFailure rethrows the
      // exception being handled, so it must be called within this handler.
      FStatement.reset();
      FConnection.RaiseFailure();
    }
  }
  bool Fetch() override {
    if (!FStatement || !FSelect) return false;
    try {
      return FStatement->fetch();
    } catch (const soci::soci_error&) {
      FStatement.reset();
      FConnection.RaiseFailure();
    }
  }
  // Ends the statement but keeps the SQL text and the values, so Execute can run again without a
  // new Prepare.
  void Close() override { FStatement.reset(); }
  long long RowsAffected() override { return FAffected; }

  bool IsNull(int Index) const override { return FRow->get_indicator(Column(Index)) == soci::i_null; }
  std::string AsString(int Index) const override {
    const std::size_t i = Column(Index);
    if (FRow->get_indicator(i) == soci::i_null) return "";
    switch (FRow->get_properties(i).get_data_type()) {
      case soci::dt_string:
      case soci::dt_xml:
        return FRow->get<std::string>(i);
      case soci::dt_double: {
        char buf[64];
        // Fifteen significant digits hide binary rounding: 0.1 prints as 0.1, not
        // 0.10000000000000001. From 1e15 on the text takes the exponent form, as in 1e+15.
        std::snprintf(buf, sizeof buf, "%.15g", FRow->get<double>(i));
        return buf;
      }
      case soci::dt_date: {
        return kovel::TCalendar::FromTm(FRow->get<std::tm>(i)).Format("yyyy/mm/dd hh:nn:ss");
      }
      default:
        return std::to_string(AsInt64(Index));
    }
  }
  // Null gives 0. Decimal numbers are rounded with halves away from zero, so 2.5 gives 3 and -2.5
  // gives -3. Text is read up to the first character that does not fit: "12abc" gives 12, while
  // "abc" or a number beyond the range gives 0.
  std::int64_t AsInt64(int Index) const override {
    const std::size_t i = Column(Index);
    if (FRow->get_indicator(i) == soci::i_null) return 0;
    switch (FRow->get_properties(i).get_data_type()) {
      case soci::dt_integer:
        return FRow->get<int>(i);
      case soci::dt_long_long:
        return FRow->get<long long>(i);
      case soci::dt_unsigned_long_long:
        return static_cast<std::int64_t>(FRow->get<unsigned long long>(i));
      case soci::dt_double:
        // Oracle's NUMBER columns arrive as decimal numbers.
        return std::llround(FRow->get<double>(i));
      case soci::dt_string:
      case soci::dt_xml:
        try {
          return std::stoll(FRow->get<std::string>(i));
        } catch (const std::exception&) {
          return 0;
        }
      default:
        return 0;
    }
  }
  double AsDouble(int Index) const override {
    const std::size_t i = Column(Index);
    if (FRow->get_indicator(i) == soci::i_null) return 0;
    switch (FRow->get_properties(i).get_data_type()) {
      case soci::dt_double:
        return FRow->get<double>(i);
      case soci::dt_string:
      case soci::dt_xml:
        try {
          return std::stod(FRow->get<std::string>(i));
        } catch (const std::exception&) {
          return 0;
        }
      default:
        // Integer columns take this way; a date ends in AsInt64's default and gives 0.
        return static_cast<double>(AsInt64(Index));
    }
  }
  kovel::TCalendar AsTime(int Index) const override {
    const std::size_t i = Column(Index);
    if (FRow->get_indicator(i) == soci::i_null) return kovel::TCalendar{};
    return kovel::TCalendar::FromTm(FRow->get<std::tm>(i));
  }

 private:
  struct TBind {
    enum TKind { KText, KInt, KDouble, KTime };
    std::string Name;
    TKind Kind = KText;
    std::string Text;
    long long Int = 0;
    double Double = 0;
    std::tm Time{};
  };

  // Adds a bind at the first use of a name and returns the same one afterwards, so setting a name
  // twice replaces its value instead of binding it twice.
  TBind& Bind(std::string_view Name) {
    for (TBind& b : FBinds) {
      if (b.Name == Name) return b;
    }
    FBinds.emplace_back();
    FBinds.back().Name = std::string(Name);
    return FBinds.back();
  }
  std::size_t Column(int Index) const {
    // Indexes count from 0. The test of FRow also covers a read before the first Execute. The
    // error is marked as not lost, because a wrong index says nothing about the connection.
    if (!FRow || Index < 0 || static_cast<std::size_t>(Index) >= FRow->size()) {
      throw EOraDBError("column " + std::to_string(Index) + " is not in the row", false);
    }
    return static_cast<std::size_t>(Index);
  }

  TOraConnection& FConnection;
  std::string FSql;
  bool FSelect = false;
  std::deque<TBind> FBinds;  // stable addresses for SOCI's bindings
  std::unique_ptr<soci::row> FRow;
  std::unique_ptr<soci::statement> FStatement;
  long long FAffected = 0;
};

}  // namespace

// The dialect reads the stored settings, not the moved-from parameter, so FSettings must be
// declared before FDialect in the class.
TOraConnection::TOraConnection(TOraConnectSettings Settings)
    : FSettings(std::move(Settings)), FDialect(TOraDialect::ForBackend(FSettings.Backend)) {}

TOraConnection::~TOraConnection() { Close(); }

void TOraConnection::Open() {
  Close();
  try {
    auto session = std::make_unique<soci::session>();
    session->open(Factory(FDialect.Backend()), FDialect.ConnectString(FSettings));
    // The session becomes a member only once it is open. After a failed Open the old connection is
    // closed and FSession is null, so IsOpen tells the truth.
    FSession = std::move(session);
  } catch (const soci::soci_error& e) {
    throw EOraDBError(Scrub(DatabaseMessage(e)), true);
  }
}

void TOraConnection::Close() noexcept {
  FInTransaction = false;
  if (!FSession) return;
  try {
    // An error while closing is swallowed: the function is noexcept, the destructor calls it, and
    // the session is discarded either way.
    FSession->close();
  } catch (...) {
  }
  FSession.reset();
}

bool TOraConnection::IsOpen() const { return FSession != nullptr; }

bool TOraConnection::Ping() noexcept {
  if (!FSession) return false;
  try {
    return FSession->is_connected();
  } catch (...) {
    return false;
  }
}

soci::session& TOraConnection::Session() {
  if (!FSession) throw EOraDBError("the connection is not open", true);
  return *FSession;
}

void TOraConnection::RaiseFailure() {
  try {
    // Rethrows the exception in flight to learn its type. Call this only from a catch block; with
    // no exception active, the bare throw ends the program.
    throw;
  } catch (const soci::soci_error& e) {
    // The test for a null session must come before the call that dereferences it.
    bool lost = e.get_error_category() == soci::soci_error::connection_error || !FSession ||
                !StandsAfterFailure(*FSession);
    // The transaction ended with the connection, so a later Commit or ForceRollback has nothing to
    // do.
    if (lost) FInTransaction = false;
    throw EOraDBError(Scrub(DatabaseMessage(e)), lost);
  }
}

std::string TOraConnection::Scrub(std::string Text) const {
  const std::string& pw = FSettings.Password;
  // The minimum length also keeps an empty password out of the loop, where it would match at each
  // position and never finish.
  if (pw.size() < 4) return Text;
  for (size_t at = Text.find(pw); at != std::string::npos; at = Text.find(pw, at)) {
    Text.replace(at, pw.size(), "********");
  }
  return Text;
}

void TOraConnection::StartTransaction() {
  try {
    Session().begin();
    // Set only after the database accepted the begin, so a failed start leaves nothing to roll
    // back.
    FInTransaction = true;
  } catch (const soci::soci_error&) {
    RaiseFailure();
  }
}

void TOraConnection::Commit() {
  if (!FInTransaction) return;
  try {
    Session().commit();
    FInTransaction = false;
  } catch (const soci::soci_error&) {
    // Nothing of a refused commit may stay open for the session's next
    // user to commit by accident.
    try {
      // Converts the SOCI error first. The handler below rolls back while holding the EOraDBError
      // and then passes it on, so the caller sees why the commit failed. If the connection was
      // lost, the flag is already clear and no rollback is tried.
      RaiseFailure();
    } catch (...) {
      ForceRollback();
      throw;
    }
  }
}

void TOraConnection::Rollback() {
  if (!FInTransaction) return;
  try {
    // Cleared before the attempt, unlike in Commit: a rollback that fails is reported once and not
    // tried again.
    FInTransaction = false;
    Session().rollback();
  } catch (const soci::soci_error&) {
    RaiseFailure();
  }
}

// For clean-up paths, such as a refused commit or the pool closing a session, where a second error
// must not replace the first or escape.
void TOraConnection::ForceRollback() noexcept {
  if (!FInTransaction) return;
  FInTransaction = false;
  try {
    if (FSession) FSession->rollback();
  } catch (...) {
  }
}

std::unique_ptr<TStoreQuery> TOraConnection::Query() { return std::make_unique<TOraQuery>(*this); }

}  // namespace castra
