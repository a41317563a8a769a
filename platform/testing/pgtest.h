// Test support: the PostgreSQL servers of the test run, and throwaway
// databases on them.
//
// The CTest fixtures pg18 and pg15 each start one cluster for the whole run
// and name its connection file in AMBREL_PG18_CONF / AMBREL_PG15_CONF (see
// cmake/PgFixture.cmake). Every test that needs a database makes its own with
// CreateDatabase, so tests may run in parallel.
//
//   auto pg = platform::testkit::Pg18();
//   ASSERT_TRUE(pg) << "needs the pg18 fixture";
//   platform::testkit::TestDatabase db(*pg, "store");
//   Exec(*pg, db.name(), "create table t (x int)");
//   EXPECT_EQ(QueryScalar(*pg, db.name(), "select count(*) from t"), "0");
//
// These helpers use libpq synchronously and are meant for tests only. A
// failure to connect, or an unexpected SQL error, throws std::runtime_error,
// which GoogleTest reports as a failure of the running test; Query returns SQL
// errors instead, for tests that expect them.
//
// Thread-safety: all functions may be called from several threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::testkit {

// One running server, as read from its connection file.
struct PgServer {
  std::string host;  // 127.0.0.1
  int port = 0;
  std::string user;  // a login role with CREATEDB
  std::string password;
  std::string database;   // an existing database to connect to (postgres)
  std::string bindir;     // the server's binaries
  std::string version;    // "18.4", "15.18", ...
  std::string conf_path;  // the file these came from
};

// Reads a connection file: lines KEY=VALUE, VALUE plain or in single quotes
// (a quote inside written '\''), '#' comments and blank lines ignored. Keys:
// PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE PG_BINDIR PG_VERSION. nullopt,
// with the reason in *why when given, if the file is unreadable or lacks
// PGHOST, PGPORT or PGUSER.
std::optional<PgServer> LoadPgServer(const std::string& conf_path, std::string* why = nullptr);

// The server named by the environment variable AMBREL_PG18_CONF or
// AMBREL_PG15_CONF; nullopt when the variable is unset or its file unusable
// (the reason is written to standard error).
std::optional<PgServer> Pg18();
std::optional<PgServer> Pg15();

// postgres://user:password@host:port/db?sslmode=disable, user and password
// percent-encoded.
std::string Url(const PgServer& server, std::string_view db);

// A database name not used before in this process: `prefix`, the running
// GoogleTest test's name, the process id and a counter, lower-cased, other
// characters than [a-z0-9_] turned into '_', at most 63 bytes.
std::string UniqueDatabaseName(std::string_view prefix);

// Creates a new empty database owned by server.user and returns its name.
std::string CreateDatabase(const PgServer& server, std::string_view prefix);

// Drops `db` if it exists, ending its open sessions (WITH (FORCE)).
void DropDatabase(const PgServer& server, std::string_view db);

// `s` quoted for an SQL text as an identifier ("...") or as a string literal
// ('...', or E'...' after a blank when `s` holds a backslash), escaped by
// libpq (PQescapeIdentifier, PQescapeLiteral). Valid on any server, whatever
// its standard_conforming_strings. Throws on a NUL byte, which no SQL text
// can carry.
std::string QuoteIdentifier(std::string_view s);
std::string QuoteLiteral(std::string_view s);

// What one SQL text gave. On failure `ok` is false and sqlstate (five
// characters, empty when the connection itself failed) and message tell why.
struct QueryResult {
  bool ok = false;
  std::string sqlstate;
  std::string message;
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt = NULL
};

// Runs `sql` (one simple query; may hold several commands: the last one's
// rows are returned) in database `db`. Never throws.
QueryResult Query(const PgServer& server, std::string_view db, std::string_view sql);

// Like Query, but throws on any error.
void Exec(const PgServer& server, std::string_view db, std::string_view sql);
// The rows as texts, NULL written as kNullText.
inline constexpr std::string_view kNullText = "\\N";
std::vector<std::vector<std::string>> QueryRows(const PgServer& server, std::string_view db,
                                                std::string_view sql);
// The single value of a query that gives one row of one column (nullopt for
// NULL); throws for any other shape.
std::optional<std::string> QueryScalar(const PgServer& server, std::string_view db,
                                       std::string_view sql);

// Whether `relation` (a table, index, view...; a name as SQL reads it,
// schema-qualified or found through the search path) exists in `db`.
bool RelationExists(const PgServer& server, std::string_view db, std::string_view relation);

// A database created on construction and dropped on destruction.
class TestDatabase {
 public:
  TestDatabase(const PgServer& server, std::string_view prefix);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  std::string url() const { return Url(server_, name_); }

 private:
  PgServer server_;
  std::string name_;
};

}  // namespace platform::testkit
