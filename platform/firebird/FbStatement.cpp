/*
 * Runs SQL statements through the Firebird client library and converts between its raw buffers and
 * C++ values. Prepare rewrites the named parameters, lets the server describe columns and
 * parameters, and allocates the row buffers; the setters store values by name; Execute binds them
 * and starts the statement; Fetch fills the buffers, which the As... readers then convert. Calls
 * that reach the library hold the transaction's lock, while the readers take none because they
 * work on data already fetched. Values stay set from one Execute to the next until Prepare clears
 * them.
 */
#include "platform/firebird/FbStatement.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

#include "platform/firebird/FbConnection.h"
#include "platform/firebird/FbSqlText.h"
#include "platform/firebird/FbStatus.h"
#include "platform/firebird/FbTransaction.h"

namespace platform::fb {

namespace {

using Value = std::variant<std::monostate, std::int64_t, double, std::string, platform::TCalendar>;

// Room for the descriptions of n columns or parameters.
struct SqlDa {
  // The descriptor lives in a byte vector because its length depends on the number of entries.
  // Resize wipes the contents and may move the memory, so pointers obtained from Get() before it
  // must not be used afterwards.
  std::vector<char> mem;
  explicit SqlDa(int n = 1) { Resize(n); }
  void Resize(int n) {
    // XSQLDA already contains one entry, so a count of 0 still needs room for one; a smaller block
    // would not hold the structure.
    if (n < 1) n = 1;
    mem.assign(XSQLDA_LENGTH(n), 0);
    Get()->version = SQLDA_VERSION1;
    Get()->sqln = static_cast<ISC_SHORT>(n);
  }
  XSQLDA* Get() { return reinterpret_cast<XSQLDA*>(mem.data()); }
  const XSQLDA* Get() const { return reinterpret_cast<const XSQLDA*>(mem.data()); }
};

// Storage of one column or parameter value.
struct Cell {
  // Holds the bytes in the client library's own layout; ind is -1 for NULL. The descriptors point
  // into data and ind, so a cell must stay in place as long as its descriptor is in use.
  std::vector<char> data;
  short ind = 0;
  std::string blobText;  // text of a blob column, read at fetch
};

// The lowest bit of sqltype only tells whether NULL is possible, so it is masked off before
// comparing with the SQL_ constants.
short BaseType(const XSQLVAR& v) { return static_cast<short>(v.sqltype & ~1); }

bool IsText(short t) { return t == SQL_TEXT || t == SQL_VARYING; }
bool IsInteger(short t) { return t == SQL_SHORT || t == SQL_LONG || t == SQL_INT64; }

size_t StorageSize(const XSQLVAR& v) {
  switch (BaseType(v)) {
    // A varying text is preceded by a two-byte length: sqllen 40 needs 42 bytes.
    case SQL_VARYING: return static_cast<size_t>(v.sqllen) + 2;
    case SQL_TEXT: return static_cast<size_t>(v.sqllen);
    case SQL_SHORT: return sizeof(ISC_SHORT);
    case SQL_LONG: return sizeof(ISC_LONG);
    case SQL_INT64: return sizeof(ISC_INT64);
    case SQL_FLOAT: return sizeof(float);
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return sizeof(double);
    case SQL_TIMESTAMP: return sizeof(ISC_TIMESTAMP);
    case SQL_TYPE_DATE: return sizeof(ISC_DATE);
    case SQL_TYPE_TIME: return sizeof(ISC_TIME);
    case SQL_BLOB:
    case SQL_ARRAY:
    case SQL_QUAD: return sizeof(ISC_QUAD);
    case SQL_BOOLEAN: return 1;
    default: return static_cast<size_t>(v.sqllen > 0 ? v.sqllen : 8);
  }
}

// Gives 1 for n of 0 or less. The largest power that fits the result is 10^18, so n must not
// exceed 18.
std::int64_t Pow10(int n) {
  std::int64_t r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

// Writes v times 10^scale without going through floating point, so no digit is lost. With scale
// -2, 1234 gives "12.34" and -5 gives "-0.05".
std::string ScaledToString(std::int64_t v, int scale) {
  if (scale >= 0) return std::to_string(v * Pow10(scale));
  std::int64_t p = Pow10(-scale);
  // The sign is kept apart because the whole part of a value such as -0.05 is 0 and would lose it.
  // Negating as unsigned also covers the smallest 64-bit integer, which has no positive
  // counterpart.
  std::string sign = v < 0 ? "-" : "";
  unsigned long long a = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  std::string frac = std::to_string(a % static_cast<unsigned long long>(p));
  // The remainder loses its leading zeros as a number, so they are put back: 5 at scale -3 becomes
  // "005".
  frac.insert(0, static_cast<size_t>(-scale) - frac.size(), '0');
  return sign + std::to_string(a / static_cast<unsigned long long>(p)) + "." + frac;
}

std::string FormatDouble(double d) {
  char buf[64];
  // Fifteen significant digits hide the rounding noise of binary fractions: 0.1 + 0.2 prints as
  // "0.3".
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string FormatTimestamp(const platform::TCalendar& t, bool date, bool time) {
  std::string out;
  if (date) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d/%02d/%02d", t.Year, t.Month, t.Day);
    out = b;
  }
  if (time) {
    if (!out.empty()) out += ' ';
    out += Two(t.Hour) + ":" + Two(t.Minute) + ":" + Two(t.Second);
  }
  return out;
}

platform::TCalendar FromTm(const std::tm& tm, ISC_TIME time) {
  platform::TCalendar t;
  t.Year = tm.tm_year + 1900;
  t.Month = tm.tm_mon + 1;
  t.Day = tm.tm_mday;
  t.Hour = tm.tm_hour;
  t.Minute = tm.tm_min;
  t.Second = tm.tm_sec;
  // ISC_TIME counts ten-thousandths of a second, and std::tm has no place for fractions, so the
  // milliseconds come from the raw time. A remainder of 5678 gives 567; the last digit is dropped.
  t.Millisecond = static_cast<int>((time % 10000) / 10);
  return t;
}

std::tm ToTm(const platform::TCalendar& t) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  // Milliseconds have no field here; BindInput adds them after encoding.
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Minute;
  tm.tm_sec = t.Second;
  return tm;
}

bool ParseInt64(std::string_view s, std::int64_t& out) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  // Blank text is not a number and fails here instead of reading as 0.
  if (b == e) return false;
  // std::from_chars does not accept a leading plus sign, so it is stepped over.
  if (s[b] == '+') ++b;
  auto r = std::from_chars(s.data() + b, s.data() + e, out);
  // The whole text must be used up: "12" passes, while "12a" and "12.5" fail, as does a number
  // beyond 64 bits.
  return r.ec == std::errc() && r.ptr == s.data() + e;
}

}  // namespace

// Connection and transaction are held by reference and must outlive the statement, whose
// destructor still locks the transaction. A result is delivered either through an open cursor or
// as a pending single row; Execute sets up at most one of the two.
struct TFbStatement::Impl {
  TFbConnection& db;
  TFbTransaction& tr;
  isc_stmt_handle stmt = 0;
  std::string text;  // the text stmt was prepared from
  int type = 0;  // isc_info_sql_stmt_...
  bool cursorOpen = false;
  bool singletonPending = false;  // a one-row result waiting for Fetch
  bool haveRow = false;

  std::vector<std::string> names;  // parameter names in marker order
  std::map<std::string, Value> values;
  SqlDa in, out;
  std::vector<Cell> inCells, outCells;

  Impl(TFbConnection& c, TFbTransaction& t) : db(c), tr(t) {}

  // Callers hold the transaction's lock. The library's status is discarded because this runs in
  // the destructor and on error paths, where a second error would hide the first. The handle is
  // zeroed in every case, so a repeated call does nothing.
  void Drop() noexcept {
    if (stmt == 0) return;
    TFbStatus st;
    isc_dsql_free_statement(&st, &stmt, DSQL_drop);
    stmt = 0;
    cursorOpen = false;
  }

  isc_tr_handle* TrHandle() {
    // Checked at each use because a prepared statement can outlast the transaction it was prepared
    // in.
    if (*tr.Handle() == 0) throw EFbError("transaction is not open");
    return tr.Handle();
  }

  // Gate for the column readers: it checks the index against the described columns and requires a
  // fetched row, since before that the buffers hold zeros or an earlier row.
  const XSQLVAR& Col(int i) const {
    if (i < 0 || i >= out.Get()->sqld) throw EFbError("no column " + std::to_string(i));
    if (!haveRow) throw EFbError("no current row");
    return out.Get()->sqlvar[i];
  }

  static std::string Upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
  }

  void SetValue(std::string_view name, Value v) {
    // ParseNamedParams stores names in upper case, so the key must be converted the same way to
    // match.
    std::string key = Upper(name);
    if (stmt == 0) throw EFbError("statement is not prepared");
    bool known = false;
    for (const auto& n : names) known = known || n == key;
    if (!known) throw EFbError("unknown parameter " + std::string(name));
    // Setting a name again replaces its value. In a loop over Execute, only the parameters that
    // change need setting.
    values[key] = std::move(v);
  }

  void PutBlob(const std::string& text, ISC_QUAD& id) {
    TFbStatus st;
    isc_blob_handle bh = 0;
    // Creating the blob fills in id, which BindInput then sends as the parameter's value. Empty
    // text still creates a blob, one without segments, and so differs from NULL.
    id = ISC_QUAD{};
    isc_create_blob2(&st, db.Handle(), TrHandle(), &bh, &id, 0, nullptr);
    st.Check();
    size_t pos = 0;
    while (pos < text.size()) {
      // A segment's length is an unsigned short, so longer text goes out in pieces: 70000 bytes
      // are written as 32000, 32000 and 6000.
      auto n = static_cast<unsigned short>(std::min<size_t>(32000, text.size() - pos));
      isc_put_segment(&st, &bh, n, text.data() + pos);
      if (st.Failed()) {
        // The cancel gets its own status vector so that st still holds the error of the failed
        // write for Check to raise.
        TFbStatus ignore;
        isc_cancel_blob(&ignore, &bh);
        st.Check();
      }
      pos += n;
    }
    isc_close_blob(&st, &bh);
    st.Check();
  }

  std::string GetBlob(ISC_QUAD id) {
    TFbStatus st;
    isc_blob_handle bh = 0;
    isc_open_blob2(&st, db.Handle(), TrHandle(), &bh, &id, 0, nullptr);
    st.Check();
    std::string text;
    char buf[16384];
    for (;;) {
      unsigned short len = 0;
      ISC_STATUS rc = isc_get_segment(&st, &bh, &len, sizeof buf, buf);
      // isc_segment means that the buffer filled before the segment ended, and the next call
      // continues it. A segment of 40000 bytes arrives as 16384, 16384 and 7232; all three are
      // appended.
      if (rc == 0 || rc == isc_segment) {
        text.append(buf, len);
        continue;
      }
      if (rc == isc_segstr_eof) break;
      TFbStatus ignore;
      isc_close_blob(&ignore, &bh);
      st.Check();
      break;
    }
    isc_close_blob(&st, &bh);
    st.Check();
    return text;
  }

  // Fills the input descriptions from the values, coercing each to a type
  // that carries the value and leaving conversion to the column's type to
  // the server.
  void BindInput() {
    XSQLDA* da = in.Get();
    // All cells are created before any pointer into them is taken, because growing the vector
    // later would move them. Prepare has made sure that there are as many names as markers, so
    // names can be indexed by i.
    inCells.assign(static_cast<size_t>(da->sqld), Cell{});
    for (int i = 0; i < da->sqld; ++i) {
      XSQLVAR& v = da->sqlvar[i];
      Cell& c = inCells[static_cast<size_t>(i)];
      const std::string& name = names[static_cast<size_t>(i)];
      // Markers that share a name find the same value here, so one Set call serves them all. A
      // value set to NULL is present in the map and differs from one never set.
      auto it = values.find(name);
      if (it == values.end()) throw EFbError("parameter " + name + " has no value");
      // Read before the branches below overwrite sqltype with the type actually sent.
      const short described = BaseType(v);
      const short textSubtype = IsText(described) ? v.sqlsubtype : 0;
      // The NULL bit is set even if the parameter was described without it, so that the indicator
      // in c.ind is taken into account.
      v.sqltype = static_cast<short>(described | 1);
      v.sqlind = &c.ind;
      c.ind = 0;
      auto setText = [&](const std::string& s) {
        if (described == SQL_BLOB) {
          ISC_QUAD id;
          PutBlob(s, id);
          c.data.resize(sizeof id);
          std::memcpy(c.data.data(), &id, sizeof id);
          v.sqltype = SQL_BLOB | 1;
          v.sqllen = sizeof id;
          return;
        }
        // The length has to fit both the two-byte prefix and the signed 16-bit sqllen. "abc" takes
        // 5 bytes in the cell, with sqllen 3.
        if (s.size() > 32765) throw EFbError("text too long for parameter " + name);
        c.data.resize(s.size() + 2);
        auto n = static_cast<unsigned short>(s.size());
        std::memcpy(c.data.data(), &n, 2);
        std::memcpy(c.data.data() + 2, s.data(), s.size());
        v.sqltype = SQL_VARYING | 1;
        v.sqllen = static_cast<ISC_SHORT>(s.size());
        // For text types the subtype carries the character set, so it is kept when the parameter
        // was described as text and set to 0 otherwise.
        v.sqlsubtype = textSubtype;
        v.sqlscale = 0;
      };
      std::visit(
          [&](const auto& val) {
            using T = std::decay_t<decltype(val)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              c.ind = -1;
              // The type stays as described and only the indicator says NULL. The extra bytes keep
              // the buffer from being empty, so sqldata has something to point at.
              c.data.assign(StorageSize(v) + 8, 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              if (described == SQL_BOOLEAN) {
                c.data.assign(1, val != 0 ? 1 : 0);
                v.sqltype = SQL_BOOLEAN | 1;
                v.sqllen = 1;
              } else if (IsText(described) || described == SQL_BLOB) {
                setText(std::to_string(val));
              } else {
                ISC_INT64 x = val;
                // A scaled integer parameter gets the value in its own units: 12 for a scale of -2
                // is sent as 1200 with that scale. For other types the scale is 0 and the number
                // goes out unchanged.
                int scale = IsInteger(described) && v.sqlscale < 0 ? v.sqlscale : 0;
                if (scale < 0) x *= Pow10(-scale);
                c.data.resize(sizeof x);
                std::memcpy(c.data.data(), &x, sizeof x);
                v.sqltype = SQL_INT64 | 1;
                v.sqllen = sizeof x;
                v.sqlscale = static_cast<short>(scale);
              }
            } else if constexpr (std::is_same_v<T, double>) {
              if (IsText(described) || described == SQL_BLOB) {
                setText(FormatDouble(val));
              } else {
                c.data.resize(sizeof val);
                std::memcpy(c.data.data(), &val, sizeof val);
                v.sqltype = SQL_DOUBLE | 1;
                v.sqllen = sizeof val;
                v.sqlscale = 0;
              }
            } else if constexpr (std::is_same_v<T, std::string>) {
              setText(val);
            } else {
              std::tm tm = ToTm(val);
              ISC_TIMESTAMP ts{};
              isc_encode_timestamp(&tm, &ts);
              // The encoding works from whole seconds, so the milliseconds are added in
              // ten-thousandths of a second: 250 adds 2500.
              ts.timestamp_time += static_cast<ISC_TIME>(val.Millisecond) * 10;
              // A date or time parameter receives only its half of the encoded timestamp; other
              // types are sent the full timestamp.
              if (described == SQL_TYPE_DATE) {
                c.data.resize(sizeof(ISC_DATE));
                std::memcpy(c.data.data(), &ts.timestamp_date, sizeof(ISC_DATE));
                v.sqltype = SQL_TYPE_DATE | 1;
                v.sqllen = sizeof(ISC_DATE);
              } else if (described == SQL_TYPE_TIME) {
                c.data.resize(sizeof(ISC_TIME));
                std::memcpy(c.data.data(), &ts.timestamp_time, sizeof(ISC_TIME));
                v.sqltype = SQL_TYPE_TIME | 1;
                v.sqllen = sizeof(ISC_TIME);
              } else {
                c.data.resize(sizeof ts);
                std::memcpy(c.data.data(), &ts, sizeof ts);
                v.sqltype = SQL_TIMESTAMP | 1;
                v.sqllen = sizeof ts;
              }
              v.sqlscale = 0;
            }
          },
          it->second);
      // Set last because the branches above resize c.data, which can move its memory.
      v.sqldata = c.data.data();
    }
  }

  void AllocOutput() {
    XSQLDA* da = out.Get();
    // The buffers are made once per Prepare and reused by every fetch, so each new row overwrites
    // the one before it.
    outCells.assign(static_cast<size_t>(da->sqld), Cell{});
    for (int i = 0; i < da->sqld; ++i) {
      XSQLVAR& v = da->sqlvar[i];
      Cell& c = outCells[static_cast<size_t>(i)];
      c.data.assign(StorageSize(v), 0);
      v.sqldata = c.data.data();
      v.sqlind = &c.ind;
    }
  }

  // Reads the blobs of the row just fetched, while the transaction holds.
  void LoadBlobs() {
    XSQLDA* da = out.Get();
    for (int i = 0; i < da->sqld; ++i) {
      XSQLVAR& v = da->sqlvar[i];
      Cell& c = outCells[static_cast<size_t>(i)];
      // Cleared first so that a NULL blob does not keep the text of the previous row. The row
      // itself holds only the blob's id; its contents need further calls within the transaction.
      c.blobText.clear();
      if (BaseType(v) == SQL_BLOB && c.ind != -1) {
        ISC_QUAD id;
        std::memcpy(&id, c.data.data(), sizeof id);
        c.blobText = GetBlob(id);
      }
    }
  }

  std::int64_t ScaledInt(const XSQLVAR& v, const Cell& c, int& scale) const {
    // The result is the stored integer, and its value is that integer times 10^scale: 1234 with
    // scale -2 stands for 12.34. Types without a scale report 0.
    scale = v.sqlscale;
    switch (BaseType(v)) {
      case SQL_SHORT: {
        ISC_SHORT x;
        std::memcpy(&x, c.data.data(), sizeof x);
        return x;
      }
      case SQL_LONG: {
        ISC_LONG x;
        std::memcpy(&x, c.data.data(), sizeof x);
        return x;
      }
      case SQL_INT64: {
        ISC_INT64 x;
        std::memcpy(&x, c.data.data(), sizeof x);
        return x;
      }
      case SQL_BOOLEAN:
        scale = 0;
        return c.data[0] != 0 ? 1 : 0;
      default:
        scale = 0;
        return 0;
    }
  }

  std::string Text(const XSQLVAR& v, const Cell& c) const {
    if (BaseType(v) == SQL_VARYING) {
      // The first two bytes hold the actual length; bytes beyond it may be left over from a longer
      // value in an earlier row.
      unsigned short n;
      std::memcpy(&n, c.data.data(), 2);
      return std::string(c.data.data() + 2, n);
    }
    std::string s(c.data.data(), c.data.size());
    while (!s.empty() && s.back() == ' ') s.pop_back();  // CHAR pads with blanks
    return s;
  }

  platform::TCalendar Stamp(const XSQLVAR& v, const Cell& c) const {
    std::tm tm{};
    switch (BaseType(v)) {
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, c.data.data(), sizeof ts);
        isc_decode_timestamp(&ts, &tm);
        return FromTm(tm, ts.timestamp_time);
      }
      case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, c.data.data(), sizeof d);
        isc_decode_sql_date(&d, &tm);
        return FromTm(tm, 0);
      }
      case SQL_TYPE_TIME: {
        ISC_TIME t;
        std::memcpy(&t, c.data.data(), sizeof t);
        isc_decode_sql_time(&t, &tm);
        platform::TCalendar r = FromTm(tm, t);
        // A TIME column has no date, so the date fields are zeroed instead of showing whatever day
        // the decoding filled in.
        r.Year = r.Month = r.Day = 0;
        return r;
      }
      default:
        throw EFbError("column is not a date or time");
    }
  }
};

TFbStatement::TFbStatement(TFbConnection& Connection, TFbTransaction& Transaction)
    : FImpl(std::make_unique<Impl>(Connection, Transaction)) {}

TFbStatement::~TFbStatement() {
  // The lock is taken through the transaction, which therefore must still exist at this point.
  std::lock_guard<std::mutex> lk(FImpl->tr.Lock());
  FImpl->Drop();
}

void TFbStatement::Prepare(const std::vector<std::string>& SqlLines) {
  std::string text;
  for (size_t i = 0; i < SqlLines.size(); ++i) {
    // The line break ends a "--" comment at its own line and keeps words at the line edges from
    // running together.
    if (i > 0) text += "\n";
    text += SqlLines[i];
  }
  Prepare(text);
}

void TFbStatement::Prepare(std::string_view Sql) {
  Impl& m = *FImpl;
  std::lock_guard<std::mutex> lk(m.tr.Lock());
  m.values.clear();
  m.haveRow = false;
  m.singletonPending = false;
  // The comparison uses the text as given, before parameters are rewritten, and is exact: a change
  // in case or spacing prepares anew.
  if (m.stmt != 0 && m.text == Sql) {
    // Prepared already (in this or an earlier transaction of the
    // connection): only a cursor left open is closed.
    if (m.cursorOpen) {
      TFbStatus ignore;
      isc_dsql_free_statement(&ignore, &m.stmt, DSQL_close);
      m.cursorOpen = false;
    }
    return;
  }
  m.Drop();
  // Stays empty until the last step of Prepare succeeds. If a step in between fails, the same text
  // is prepared again next time instead of being taken as ready.
  m.text.clear();
  TFbParsedSql parsed = ParseNamedParams(Sql);
  m.names = std::move(parsed.Names);

  TFbStatus st;
  isc_dsql_allocate_statement(&st, m.db.Handle(), &m.stmt);
  st.Check();
  m.out.Resize(1);
  // Length 0 tells the library that the text ends at its null character. In dialect 3, double
  // quotes enclose identifiers.
  isc_dsql_prepare(&st, m.TrHandle(), &m.stmt, 0, parsed.Text.c_str(), 3, m.out.Get());
  if (st.Failed()) {
    m.Drop();
    st.Check();
  }
  // The first description has room for one column, but sqld reports the real count. With five
  // columns, sqld is 5 against sqln 1, so the area is enlarged and the columns are described
  // again.
  if (m.out.Get()->sqld > m.out.Get()->sqln) {
    m.out.Resize(m.out.Get()->sqld);
    isc_dsql_describe(&st, &m.stmt, 1, m.out.Get());
    st.Check();
  }
  m.in.Resize(static_cast<int>(m.names.size()));
  isc_dsql_describe_bind(&st, &m.stmt, 1, m.in.Get());
  st.Check();
  // The server's count of markers must equal the names found. A plain "?" in the text breaks this:
  // "a = ? and b = :x" has two parameters but one name, so it is refused.
  if (m.in.Get()->sqld != static_cast<ISC_SHORT>(m.names.size())) {
    m.Drop();
    throw EFbError("statement has " + std::to_string(m.in.Get()->sqld) +
                   " parameters, but names " + std::to_string(m.names.size()));
  }

  char item = isc_info_sql_stmt_type;
  char buf[16] = {};
  isc_dsql_sql_info(&st, &m.stmt, 1, &item, sizeof buf, buf);
  st.Check();
  m.type = 0;
  // The reply is a tag byte, a two-byte length and then the value. If the tag differs, type stays
  // 0 and Execute treats the statement as one without rows.
  if (buf[0] == isc_info_sql_stmt_type) {
    short len = static_cast<short>(isc_vax_integer(buf + 1, 2));
    m.type = static_cast<int>(isc_vax_integer(buf + 3, len));
  }
  m.AllocOutput();
  m.text = Sql;
}

void TFbStatement::SetNull(std::string_view Name) { FImpl->SetValue(Name, std::monostate{}); }
void TFbStatement::SetInt(std::string_view Name, std::int64_t Value) { FImpl->SetValue(Name, Value); }
void TFbStatement::SetDouble(std::string_view Name, double Value) { FImpl->SetValue(Name, Value); }
void TFbStatement::SetString(std::string_view Name, std::string_view Value) {
  FImpl->SetValue(Name, std::string(Value));
}
void TFbStatement::SetTimestamp(std::string_view Name, const platform::TCalendar& Value) {
  FImpl->SetValue(Name, Value);
}

bool TFbStatement::HasParam(std::string_view Name) const {
  std::string key = Impl::Upper(Name);
  for (const auto& n : FImpl->names) {
    if (n == key) return true;
  }
  return false;
}

void TFbStatement::Execute() {
  Impl& m = *FImpl;
  std::lock_guard<std::mutex> lk(m.tr.Lock());
  if (m.stmt == 0) throw EFbError("statement is not prepared");
  TFbStatus st;
  if (m.cursorOpen) {
    // A statement whose cursor is still open cannot be executed again, so the rows left over are
    // given up first. The next library call overwrites this status.
    isc_dsql_free_statement(&st, &m.stmt, DSQL_close);
    m.cursorOpen = false;
  }
  m.haveRow = false;
  m.singletonPending = false;
  m.BindInput();
  XSQLDA* inDa = m.in.Get()->sqld > 0 ? m.in.Get() : nullptr;
  if (m.type == isc_info_sql_stmt_exec_procedure && m.out.Get()->sqld > 0) {
    // The single row comes back with this call and lands directly in the output cells, so no
    // cursor exists and Fetch only has to announce it.
    isc_dsql_execute2(&st, m.TrHandle(), &m.stmt, 1, inDa, m.out.Get());
    st.Check();
    m.singletonPending = true;
    return;
  }
  isc_dsql_execute(&st, m.TrHandle(), &m.stmt, 1, inDa);
  st.Check();
  // Only selects leave a cursor. After other statements that return no row, Fetch gives false at
  // once.
  m.cursorOpen = m.type == isc_info_sql_stmt_select || m.type == isc_info_sql_stmt_select_for_upd;
}

bool TFbStatement::Fetch() {
  Impl& m = *FImpl;
  std::lock_guard<std::mutex> lk(m.tr.Lock());
  if (m.singletonPending) {
    // The row is handed out once; the next Fetch finds neither a pending row nor a cursor and
    // returns false.
    m.singletonPending = false;
    m.haveRow = true;
    m.LoadBlobs();
    return true;
  }
  if (!m.cursorOpen) {
    m.haveRow = false;
    return false;
  }
  TFbStatus st;
  ISC_STATUS rc = isc_dsql_fetch(&st, &m.stmt, 1, m.out.Get());
  // The library returns 100 when the rows have run out, which is not an error. The cursor is
  // closed right away, so further calls simply return false.
  if (rc == 100) {
    m.haveRow = false;
    isc_dsql_free_statement(&st, &m.stmt, DSQL_close);
    m.cursorOpen = false;
    return false;
  }
  st.Check();
  m.haveRow = true;
  m.LoadBlobs();
  return true;
}

void TFbStatement::Close() {
  Impl& m = *FImpl;
  std::lock_guard<std::mutex> lk(m.tr.Lock());
  if (m.cursorOpen) {
    TFbStatus st;
    // DSQL_close ends only the cursor. The statement stays prepared and can be executed again.
    isc_dsql_free_statement(&st, &m.stmt, DSQL_close);
    m.cursorOpen = false;
  }
  m.haveRow = false;
}

long long TFbStatement::RowsAffected() {
  Impl& m = *FImpl;
  std::lock_guard<std::mutex> lk(m.tr.Lock());
  if (m.stmt == 0) return 0;
  char item = isc_info_sql_records;
  char buf[128] = {};
  TFbStatus st;
  isc_dsql_sql_info(&st, &m.stmt, 1, &item, sizeof buf, buf);
  st.Check();
  if (buf[0] != isc_info_sql_records) return 0;
  long long total = 0;
  // Skips the outer tag and its two-byte length. Inside follow the counters, each a tag, a
  // two-byte length and a number, up to isc_info_end.
  const char* p = buf + 3;
  const char* end = buf + sizeof buf;
  while (p < end && *p != isc_info_end) {
    char tag = *p++;
    short len = static_cast<short>(isc_vax_integer(p, 2));
    p += 2;
    long v = isc_vax_integer(p, len);
    p += len;
    // The reply also counts rows read, which are left out: an update that reads and changes 3 rows
    // gives 3, not 6.
    if (tag == isc_info_req_insert_count || tag == isc_info_req_update_count ||
        tag == isc_info_req_delete_count) {
      total += v;
    }
  }
  return total;
}

// The count comes from Prepare, so it and the field names are available before a row is fetched.
int TFbStatement::FieldCount() const { return FImpl->out.Get()->sqld; }

std::string TFbStatement::FieldName(int Index) const {
  const XSQLDA* da = FImpl->out.Get();
  if (Index < 0 || Index >= da->sqld) throw EFbError("no column " + std::to_string(Index));
  const XSQLVAR& v = da->sqlvar[Index];
  // An alias given in the query wins over the column's own name. The lengths are used because
  // these arrays need not end in a null character.
  if (v.aliasname_length > 0) return std::string(v.aliasname, static_cast<size_t>(v.aliasname_length));
  return std::string(v.sqlname, static_cast<size_t>(v.sqlname_length));
}

int TFbStatement::FieldIndex(std::string_view Name) const {
  std::string key = Impl::Upper(Name);
  // The first match wins when several columns share a name. Each call rebuilds the names, so code
  // that reads many rows does better to look the index up once.
  for (int i = 0; i < FieldCount(); ++i) {
    if (Impl::Upper(FieldName(i)) == key) return i;
  }
  return -1;
}

bool TFbStatement::IsNull(int Index) const {
  const XSQLVAR& v = FImpl->Col(Index);
  // The indicator counts only for a column that can be NULL, which the type's lowest bit tells.
  return (v.sqltype & 1) != 0 && *v.sqlind == -1;
}

std::string TFbStatement::AsString(int Index) const {
  const XSQLVAR& v = FImpl->Col(Index);
  if (IsNull(Index)) return "";
  const Cell& c = FImpl->outCells[static_cast<size_t>(Index)];
  switch (BaseType(v)) {
    case SQL_TEXT:
    case SQL_VARYING: return FImpl->Text(v, c);
    case SQL_BLOB: return c.blobText;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
      int scale = 0;
      std::int64_t x = FImpl->ScaledInt(v, c, scale);
      return ScaledToString(x, scale);
    }
    case SQL_BOOLEAN: return c.data[0] != 0 ? "True" : "False";
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return FormatDouble(AsDouble(Index));
    case SQL_TIMESTAMP: return FormatTimestamp(FImpl->Stamp(v, c), true, true);
    case SQL_TYPE_DATE: return FormatTimestamp(FImpl->Stamp(v, c), true, false);
    case SQL_TYPE_TIME: return FormatTimestamp(FImpl->Stamp(v, c), false, true);
    default: throw EFbError("column " + FieldName(Index) + " has a type this layer does not read");
  }
}

std::int64_t TFbStatement::AsInt64(int Index) const {
  const XSQLVAR& v = FImpl->Col(Index);
  if (IsNull(Index)) return 0;
  const Cell& c = FImpl->outCells[static_cast<size_t>(Index)];
  switch (BaseType(v)) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_BOOLEAN: {
      int scale = 0;
      std::int64_t x = FImpl->ScaledInt(v, c, scale);
      // Decimals are cut off toward zero, not rounded: 199 at scale -2 gives 1, and -199 gives -1.
      return scale < 0 ? x / Pow10(-scale) : x * Pow10(scale);
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      double d = AsDouble(Index);
      // The bounds lie just inside the 64-bit range, which keeps the cast defined. Written as a
      // negated test, it also rejects NaN, for which every comparison is false.
      if (!(d >= -9.2e18 && d <= 9.2e18)) throw EFbError("value out of integer range");
      return static_cast<std::int64_t>(d);
    }
    default: {
      // Text and blobs are parsed as integers. Dates and times come here too and fail, as their
      // separators are not digits.
      std::string s = AsString(Index);
      std::int64_t x = 0;
      if (!ParseInt64(s, x)) throw EFbError("'" + s + "' is not a valid integer value");
      return x;
    }
  }
}

std::int32_t TFbStatement::AsInteger(int Index) const {
  std::int64_t x = AsInt64(Index);
  // Refuses instead of wrapping around: 2147483648 raises an error.
  if (x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::int32_t>::max()) {
    throw EFbError("value " + std::to_string(x) + " out of 32-bit range");
  }
  return static_cast<std::int32_t>(x);
}

double TFbStatement::AsDouble(int Index) const {
  const XSQLVAR& v = FImpl->Col(Index);
  if (IsNull(Index)) return 0;
  const Cell& c = FImpl->outCells[static_cast<size_t>(Index)];
  switch (BaseType(v)) {
    case SQL_FLOAT: {
      float f;
      std::memcpy(&f, c.data.data(), sizeof f);
      return f;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      double d;
      std::memcpy(&d, c.data.data(), sizeof d);
      return d;
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_BOOLEAN: {
      int scale = 0;
      std::int64_t x = FImpl->ScaledInt(v, c, scale);
      // Applies the scale in floating point: 1234 at scale -2 gives 12.34 as the nearest double,
      // so AsString is the exact way to read such columns.
      return static_cast<double>(x) * std::pow(10.0, scale);
    }
    default: {
      std::string s = AsString(Index);
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      // Empty text needs its own test, because strtod stops at its end and would give 0. Anything
      // left after the number, even a blank, is refused.
      if (s.empty() || end == nullptr || *end != '\0') throw EFbError("'" + s + "' is not a valid number");
      return d;
    }
  }
}

platform::TCalendar TFbStatement::AsTimestamp(int Index) const {
  const XSQLVAR& v = FImpl->Col(Index);
  // NULL gives a default TCalendar, so callers that must tell it from a real date have to ask
  // IsNull. Columns of other types, text included, raise an error in Stamp.
  if (IsNull(Index)) return {};
  return FImpl->Stamp(v, FImpl->outCells[static_cast<size_t>(Index)]);
}

}  // namespace platform::fb
