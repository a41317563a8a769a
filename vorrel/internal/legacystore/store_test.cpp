/*
 * Pins down, by example, which dialect names produce a store and how timestamp text becomes a
 * clock time. The name tests pair each accepted spelling with the builder object its store must
 * point to, then check that near misses fail with the name repeated in the error. The timestamp
 * test runs one table of readable texts against exact microsecond counts and one list of texts
 * that must be refused. A failed ASSERT leaves its test at once, so later rows of that table go
 * unchecked until the first bad one passes.
 */
#include "vorrel/internal/legacystore/store.h"

#include <gtest/gtest.h>

#include "platform/format/format.h"
#include "vorrel/internal/dialects/clickhouse.h"
#include "vorrel/internal/dialects/mysql.h"
#include "vorrel/internal/dialects/postgres.h"
#include "vorrel/internal/dialects/redshift.h"
#include "vorrel/internal/dialects/spanner.h"
#include "vorrel/internal/dialects/sqlite3.h"
#include "vorrel/internal/dialects/sqlserver.h"
#include "vorrel/internal/dialects/starrocks.h"
#include "vorrel/internal/dialects/tidb.h"
#include "vorrel/internal/dialects/turso.h"
#include "vorrel/internal/dialects/vertica.h"
#include "vorrel/internal/dialects/ydb.h"

namespace vorrel::legacystore {
namespace {

using database::dialect::Querier;

TEST(NewStore, CanonicalNames) {
  const struct {
    const char* name;
    // A reference, because the check below compares addresses; a copy would have an address of its
    // own and never match.
    const Querier& builder;
  } cases[] = {
      {"clickhouse", dialects::NewClickhouse()},
      {"mssql", dialects::NewSqlserver()},
      {"mysql", dialects::NewMysql()},
      {"postgres", dialects::NewPostgres()},
      {"redshift", dialects::NewRedshift()},
      {"spanner", dialects::NewSpanner()},
      {"sqlite3", dialects::NewSqlite3()},
      {"starrocks", dialects::NewStarrocks()},
      {"tidb", dialects::NewTidb()},
      {"turso", dialects::NewTurso()},
      {"vertica", dialects::NewVertica()},
      {"ydb", dialects::NewYDB()},
  };
  for (const auto& c : cases) {
    auto s = NewStore(c.name);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    // The cast gives null for any other implementation, so the next line must stop the test before
    // querier is read.
    auto* impl = dynamic_cast<const store*>(s.value().get());
    ASSERT_NE(impl, nullptr) << c.name;
    EXPECT_EQ(impl->querier, &c.builder) << c.name;
  }
  // A new store each time, over the one shared builder.
  auto a = NewStore("postgres"), b = NewStore("postgres");
  EXPECT_NE(a.value(), b.value());
}

TEST(NewStore, OtherNamesFail) {
  // Matching is exact, with no trimming or case folding. "sqlserver" fails although its builder is
  // NewSqlserver, since the accepted name is "mssql".
  for (const char* name : {"sqlite", "sqlserver", "azuresql", "libpq", "Postgres", " postgres",
                           "postgresql", "POSTGRES", "postgres ", ""}) {
    auto s = NewStore(name);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.error().Message(), std::string("unknown querier dialect: ") + name);
  }
}

TEST(ParseTimestamp, Forms) {
  using std::chrono::microseconds;
  using std::chrono::system_clock;
  // A zone offset is subtracted to reach UTC: 16:16:35+02 is 14:16:35, and midnight+01 on the
  // first day of 1970 is -3600 seconds. Second 60 carries over, so the 1972 row equals 1973-01-01
  // 00:00:00.
  const struct {
    const char* text;
    int64_t micros;  // since 1970-01-01 00:00:00 UTC
  } good[] = {
      {"1970-01-01 00:00:00", 0},
      {"2026-04-19 14:16:35", 1776608195000000},
      {"2026-04-19T14:16:35.5", 1776608195500000},
      {"2026-04-19 14:16:35.123456", 1776608195123456},
      {"2026-04-19 14:16:35.1234569", 1776608195123456},
      {"2026-04-19 16:16:35+02", 1776608195000000},
      {"2026-04-19 14:46:35.25+00:30", 1776608195250000},
      {"2026-04-19 14:16:35Z", 1776608195000000},
      {"1969-12-31 23:59:59", -1000000},
      {"2000-02-29 00:00:00", 951782400000000},
      {"2024-02-29 00:00:00", 1709164800000000},
      // A day past the end of its month runs on into the next one; 1900 and
      // 2100 are not leap years.
      {"1900-02-29 00:00:00", -2203891200000000},
      {"2100-02-29 00:00:00", 4107542400000000},
      {"2026-04-31 00:00:00", 1777593600000000},
      {"1970-01-01 00:00:00+01", -3600000000},
      {"1972-12-31 23:59:60", 94694400000000},
      {"2038-01-19 03:14:08", 2147483648000000},
      // The whole seconds nearest the ends of the clock's range.
      {"2262-04-11 23:47:16", 9223372036000000},
      {"1677-09-21 00:12:44", -9223372036000000},
  };
  for (const auto& c : good) {
    auto t = ParseTimestamp(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().Message();
    // The cast drops anything below a microsecond, so .1234569 compares as 123456, not rounded up
    // to 123457.
    EXPECT_EQ(std::chrono::duration_cast<microseconds>(t.value().time_since_epoch()).count(),
              c.micros)
        << c.text;
  }
  // Month 13 is refused, unlike day 31 of April above. The range cases rely on a clock counting
  // nanoseconds in 64 bits, which ends about 9223372036.85 seconds from 1970: 23:47:16 fits,
  // 23:47:17 does not.
  for (const char* bad :
       {"", "2026-04-19", "2026-04-19 14:16", "2026-13-01 00:00:00", "2026-04-19 14:16:35.",
        "2026-04-19 14:16:35 ", "20260419 141635", "2026-04-19 14:16:35+2",
        // Outside the clock's range.
        "2262-04-11 23:47:17", "1677-09-21 00:12:43", "9999-12-31 00:00:00"}) {
    auto t = ParseTimestamp(bad);
    ASSERT_FALSE(t.ok()) << bad;
    // Malformed text and times out of range share one message, so it cannot tell the two apart.
    EXPECT_EQ(t.error().Message(), "cannot parse timestamp " + platform::fmt::Quote(bad));
  }
}

}  // namespace
}  // namespace vorrel::legacystore
