/*
 * Runs the version-table statements of the chosen dialect. NewStore finds the dialect's query
 * builder in a constant table and makes a store on it; each store method then asks that builder
 * for the text and sends it, with the values bound separately, through the transaction or handle
 * it was given. No method begins, commits or rolls back, so that stays with the caller. The two
 * reading methods walk the rows and close them on every path, and GetMigration passes the time,
 * read as text, through ParseTimestamp.
 */
#include "vorrel/internal/legacystore/store.h"

#include <array>
#include <chrono>
#include <utility>

#include "platform/cleanup/cleanup.h"
#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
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

using platform::Context;
using platform::Error;
using platform::Result;
using platform::sql::DatabaseHandle;
using platform::sql::Rows;
using platform::sql::Transaction;
using platform::sql::Value;

namespace {

using database::dialect::Querier;

// Pairs a dialect with the function that returns its builder.
struct Builder {
  database::Dialect name;
  const Querier& (*make)();
};

// The lambdas are needed because NewMysql and NewPostgres return a QuerierExtender, and a pointer
// to such a function does not convert to one returning Querier. Keep the count in step with the
// entries: too small does not compile, too large leaves entries with a null make.
constexpr std::array<Builder, 12> kBuilders = {{
    {database::DialectClickHouse, []() -> const Querier& { return dialects::NewClickhouse(); }},
    {database::DialectMSSQL, []() -> const Querier& { return dialects::NewSqlserver(); }},
    {database::DialectMySQL, []() -> const Querier& { return dialects::NewMysql(); }},
    {database::DialectPostgres, []() -> const Querier& { return dialects::NewPostgres(); }},
    {database::DialectRedshift, []() -> const Querier& { return dialects::NewRedshift(); }},
    {database::DialectSpanner, []() -> const Querier& { return dialects::NewSpanner(); }},
    {database::DialectSQLite3, []() -> const Querier& { return dialects::NewSqlite3(); }},
    {database::DialectStarrocks, []() -> const Querier& { return dialects::NewStarrocks(); }},
    {database::DialectTiDB, []() -> const Querier& { return dialects::NewTidb(); }},
    {database::DialectTurso, []() -> const Querier& { return dialects::NewTurso(); }},
    {database::DialectVertica, []() -> const Querier& { return dialects::NewVertica(); }},
    {database::DialectYdB, []() -> const Querier& { return dialects::NewYDB(); }},
}};

// Reads `n` digits at `pos` into `out`.
bool Digits(std::string_view s, size_t& pos, size_t n, int64_t& out) {
  // Checked before any character is read, so the loop stays inside the text.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    // "2024" goes through 2, 20, 202 and 2024.
    out = out * 10 + (c - '0');
  }
  // Moves only on success; after a failure pos still points at the start of the field, though out
  // may hold part of a number.
  pos += n;
  return true;
}

// Takes one of the characters `any` at `pos`.
bool Expect(std::string_view s, size_t& pos, std::string_view any) {
  // A mismatch consumes nothing, which lets the caller use this for optional separators too.
  if (pos >= s.size() || any.find(s[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

}  // namespace

// Accepts "2024-05-01 12:30:00" or the same with a T, then optionally a fraction and a zone.
// Without a zone the time is taken as UTC.
Result<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text) {
  size_t pos = 0;
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The chain stops at the first part that does not fit, and the fields after it stay zero.
  bool ok = Digits(text, pos, 4, year) && Expect(text, pos, "-") && Digits(text, pos, 2, month) &&
            Expect(text, pos, "-") && Digits(text, pos, 2, day) && Expect(text, pos, " T") &&
            Digits(text, pos, 2, hour) && Expect(text, pos, ":") && Digits(text, pos, 2, minute) &&
            Expect(text, pos, ":") && Digits(text, pos, 2, second);
  int64_t micros = 0;
  if (ok && pos < text.size() && text[pos] == '.') {
    ++pos;
    // The first digit is worth 100000 microseconds, the next a tenth of that: ".25" gives 200000 +
    // 50000 = 250000.
    int64_t scale = 100000;
    size_t n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      micros += (text[pos] - '0') * scale;  // digits past microseconds add nothing
      scale /= 10;
      ++pos;
      ++n;
    }
    // A point must be followed by at least one digit.
    ok = n > 0;
  }
  int64_t offset_seconds = 0;
  if (ok && pos < text.size()) {
    if (text[pos] == 'Z') {
      ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
      const int64_t sign = text[pos] == '-' ? -1 : 1;
      ++pos;
      int64_t oh = 0, om = 0, os = 0;
      ok = Digits(text, pos, 2, oh);
      // Minutes and seconds of the offset are optional, but each needs its colon: "+05" and
      // "+05:30" pass, while "+0530" leaves "30" unread and fails the length check below.
      if (ok && Expect(text, pos, ":")) ok = Digits(text, pos, 2, om);
      if (ok && Expect(text, pos, ":")) ok = Digits(text, pos, 2, os);
      // This is subtracted later to reach UTC: 12:00 at "+02:00" has an offset of 7200 seconds and
      // becomes 10:00.
      offset_seconds = sign * (oh * 3600 + om * 60 + os);
    } else {
      ok = false;
    }
  }
  // Anything left over after the zone makes the whole text invalid. A second of 60 is let through
  // for leap seconds and carries into the next minute.
  ok = ok && pos == text.size() && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
       hour <= 24 && minute <= 59 && second <= 60;
  if (!ok) return platform::Errorf("cannot parse timestamp %q", text);
  // A day past the end of its month (February 30) runs on into the next one.
  const std::chrono::sys_days date =
      std::chrono::sys_days(std::chrono::year(static_cast<int>(year)) /
                            std::chrono::month(static_cast<unsigned>(month)) / 1) +
      std::chrono::days(day - 1);
  const std::chrono::microseconds since_epoch =
      date.time_since_epoch() + std::chrono::hours(hour) + std::chrono::minutes(minute) +
      std::chrono::seconds(second - offset_seconds) + std::chrono::microseconds(micros);
  // The clock counts nanoseconds in 64 bits (1677 to 2262): a time outside
  // that range cannot be held, and converting it would overflow.
  constexpr auto kLimit = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::duration::max());
  if (since_epoch > kLimit || since_epoch < -kLimit) {
    return platform::Errorf("cannot parse timestamp %q", text);
  }
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

// Whether an existing table is an error depends on the dialect's text: some say IF NOT EXISTS,
// others let the database refuse.
Error store::CreateVersionTable(const Context& ctx, Transaction& tx,
                                std::string_view tableName) const {
  const std::string q = querier->CreateTable(tableName);
  return tx.Exec(ctx, q);
}

// The version is the single bound value, whichever placeholder the dialect uses. Rows affected are
// not looked at, so only an error from Exec is reported, not a version that had no row.
Error store::DeleteVersion(const Context& ctx, Transaction& tx, std::string_view tableName,
                           int64_t version) const {
  const std::string q = querier->DeleteVersion(tableName);
  return tx.Exec(ctx, q, {Value(version)});
}

// Sends the same statement on the handle itself, for callers that have no transaction to put it
// in.
Error store::DeleteVersionNoTx(const Context& ctx, DatabaseHandle& db, std::string_view tableName,
                               int64_t version) const {
  const std::string q = querier->DeleteVersion(tableName);
  return db.Exec(ctx, q, {Value(version)});
}

Error store::InsertVersion(const Context& ctx, Transaction& tx, std::string_view tableName,
                           int64_t version) const {
  const std::string q = querier->InsertVersion(tableName);
  // The order must match the placeholders of the insert texts, version_id and then is_applied. The
  // flag is true on each row written here.
  return tx.Exec(ctx, q, {Value(version), Value(true)});
}

// The handle counterpart of InsertVersion, with the same text and values.
Error store::InsertVersionNoTx(const Context& ctx, DatabaseHandle& db, std::string_view tableName,
                               int64_t version) const {
  const std::string q = querier->InsertVersion(tableName);
  return db.Exec(ctx, q, {Value(version), Value(true)});
}

// Returns the newest row of the version, as the dialect's ordering defines it; a version without a
// row is an error, not a null result.
Result<std::unique_ptr<GetMigrationResult>> store::GetMigration(const Context& ctx,
                                                                DatabaseHandle& db,
                                                                std::string_view tableName,
                                                                int64_t version) const {
  const std::string q = querier->GetMigrationByVersion(tableName);
  auto rows = db.Query(ctx, q, {Value(version)});
  if (!rows.ok()) return rows.error();
  // rows must outlive this reference and the closer. The closer is declared later, so it is
  // destroyed first and closes rows that still exist.
  Rows& r = *rows.value();
  // The result of the close is of no interest to the caller.
  platform::Cleanup closer([&r] { r.Close().IgnoreError(); });
  if (!r.Next()) {
    // Next returns false both at the end and on a failure, so the error is checked first;
    // otherwise a broken read would be reported as a missing version.
    if (Error err = r.Err()) return err;
    return platform::Errorf("version %d not found", version);
  }
  auto result = std::make_unique<GetMigrationResult>();
  std::string tstamp;
  // The targets follow the column order of the query, is_applied and then tstamp.
  if (Error err = r.Scan({&result->IsApplied, &tstamp})) return err;
  auto when = ParseTimestamp(tstamp);
  if (!when.ok()) return when.error();
  result->Timestamp = when.value();
  return result;
}

// Keeps the order the query gives, which is by id, version or time depending on the dialect. An
// empty table gives an empty vector.
Result<std::vector<ListMigrationsResult>> store::ListMigrations(const Context& ctx,
                                                                DatabaseHandle& db,
                                                                std::string_view tableName) const {
  const std::string q = querier->ListMigrations(tableName);
  auto rows = db.Query(ctx, q);
  if (!rows.ok()) return rows.error();
  Rows& r = *rows.value();
  // The result of the close is of no interest to the caller.
  platform::Cleanup closer([&r] { r.Close().IgnoreError(); });
  std::vector<ListMigrationsResult> migrations;
  while (r.Next()) {
    // Scans straight into the new element. The reference is good only until the next emplace_back,
    // which may move the storage; if the scan fails, the whole list is dropped.
    ListMigrationsResult& m = migrations.emplace_back();
    if (Error err = r.Scan({&m.VersionID, &m.IsApplied})) return err;
  }
  // Without this check, a read that broke off midway would pass for a complete, shorter list.
  if (Error err = r.Err()) return err;
  return migrations;
}

// The first entry with an equal name wins. The builders are static constants, so they outlive the
// stores made from them; a dialect not in the table gives an error.
Result<std::shared_ptr<Store>> NewStore(database::Dialect d) {
  for (const Builder& b : kBuilders) {
    if (b.name == d) return std::shared_ptr<Store>(std::make_shared<store>(b.make()));
  }
  return platform::Errorf("unknown querier dialect: %v", d);
}

}  // namespace vorrel::legacystore
