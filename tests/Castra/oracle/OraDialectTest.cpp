// ORACLE's dialect: the words mapped for each backend and the connection
// strings. The session pool runs with the Firebird pool's cases in
// tests/Castra/data/SessionPoolTest.cpp.
#include <gtest/gtest.h>

#include "Castra/oracle/DBExpSessionPool.h"
#include "Castra/oracle/OraDialect.h"

using namespace castra;

namespace {

TEST(OraDialect, OracleWordsAreMappedOnlyForPostgreSqlAndOnlyOutsideQuotes) {
  const std::string sql = "insert into t values (:p, SYSTIMESTAMP, 'systimestamp', \"systimestamp\", systimestamps)";
  EXPECT_EQ(TOraDialect::ForBackend("odbc").Map(sql), sql);
  EXPECT_EQ(TOraDialect::ForBackend("postgresql").Map(sql),
            "insert into t values (:p, localtimestamp, 'systimestamp', \"systimestamp\", systimestamps)");
  EXPECT_THROW(TOraDialect::ForBackend("oracle"), std::invalid_argument);
  EXPECT_THROW(TDBExpSessionPool(1, {"sqlite3", "", "", "", ""}, "TestOraPoolBackend"), std::invalid_argument);
}

TEST(OraDialect, ConnectStringsQuoteEveryValueTheWayTheBackendReadsIt) {
  TOraConnectSettings s{"odbc", "DRIVER={Oracle 21 ODBC driver};", "db.example:1521/orcl", "scott", "ti;g}er"};
  EXPECT_EQ(TOraDialect::ForBackend("odbc").ConnectString(s),
            "DRIVER={Oracle 21 ODBC driver};DBQ=db.example:1521/orcl;UID=scott;PWD={ti;g}}er};");
  s.ConnectString = "";
  s.Password = "plain";
  EXPECT_EQ(TOraDialect::ForBackend("odbc").ConnectString(s), "DBQ=db.example:1521/orcl;UID=scott;PWD=plain;");

  // PostgreSQL: a URI, every value percent-encoded (no blank or quote can
  // split it), the site's keywords last.
  TOraConnectSettings p{"postgresql", "sslmode=disable  host=/run/pg", "[::1]:5433/castra", "o'neil", "pa\\ss word"};
  EXPECT_EQ(TOraDialect::ForBackend("postgresql").ConnectString(p),
            "postgresql://o%27neil:pa%5Css%20word@[::1]:5433/castra?connect_timeout=10&client_encoding=UTF8"
            "&options=-c%20default_transaction_isolation%3Dread%5C%20committed&sslmode=disable&host=%2Frun%2Fpg");
}

}  // namespace
