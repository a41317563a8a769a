#include "platform/testing/pgtest.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>

namespace platform::testkit {
namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// A shell word made of plain runs and single-quoted runs: abc'd e'f -> abcd ef.
std::optional<std::string> Unquote(std::string_view v) {
  std::string out;
  size_t i = 0;
  while (i < v.size()) {
    if (v[i] == '\'') {
      size_t end = v.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(v.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (v[i] == '\\' && i + 1 < v.size()) {
      out.push_back(v[i + 1]);
      i += 2;
    } else {
      out.push_back(v[i]);
      ++i;
    }
  }
  return out;
}

std::optional<PgServer> FromEnv(const char* var) {
  const char* path = std::getenv(var);
  if (path == nullptr || *path == '\0') {
    std::cerr << var << " is not set: this test needs its database fixture\n";
    return std::nullopt;
  }
  std::string why;
  auto server = LoadPgServer(path, &why);
  if (!server) std::cerr << var << ": " << why << "\n";
  return server;
}

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
using Res = std::unique_ptr<PGresult, ResultDeleter>;

Conn Connect(const PgServer& server, std::string_view db, std::string* error) {
  std::string port = std::to_string(server.port);
  std::string dbname(db.empty() ? std::string_view(server.database) : db);
  const char* keys[] = {"host",
                        "port",
                        "user",
                        "password",
                        "dbname",
                        "sslmode",
                        "connect_timeout",
                        "application_name",
                        "options",
                        nullptr};
  const char* values[] = {server.host.c_str(),
                          port.c_str(),
                          server.user.c_str(),
                          server.password.c_str(),
                          dbname.c_str(),
                          "disable",
                          "15",
                          "platform_testing",
                          "-c client_min_messages=warning",
                          nullptr};
  Conn conn(PQconnectdbParams(keys, values, /*expand_dbname=*/0));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    *error = conn ? PQerrorMessage(conn.get()) : "out of memory";
    return nullptr;
  }
  return conn;
}

// A connection object that never connects, for libpq's escaping, which reads
// only its client encoding (SQL_ASCII until it connects: bytes pass as they
// are) and its standard_conforming_strings (off until it connects: a
// backslash is written doubled in an E'' literal, which every server reads
// alike). The unknown option stops libpq before it looks for a server. One
// per thread, since escaping writes the object's error message.
PGconn* EscapingConn() {
  static const char* const keys[] = {"ambrel_never_connect", nullptr};
  static const char* const values[] = {"", nullptr};
  thread_local Conn conn(PQconnectStartParams(keys, values, /*expand_dbname=*/0));
  if (!conn) throw std::runtime_error("out of memory");
  return conn.get();
}

std::string Escaped(std::string_view s, bool identifier) {
  if (s.find('\0') != std::string_view::npos) {
    throw std::runtime_error("an SQL text cannot hold a NUL byte");
  }
  PGconn* conn = EscapingConn();
  char* quoted = identifier ? PQescapeIdentifier(conn, s.data(), s.size())
                            : PQescapeLiteral(conn, s.data(), s.size());
  if (quoted == nullptr) throw std::runtime_error(PQerrorMessage(conn));
  std::string out(quoted);
  PQfreemem(quoted);
  return out;
}

std::string Describe(const QueryResult& r, std::string_view sql) {
  return "query failed (" + (r.sqlstate.empty() ? std::string("no SQLSTATE") : r.sqlstate) +
         "): " + r.message + " -- in: " + std::string(sql);
}

std::string PercentEncode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string Sanitize(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      out.push_back(c);
    } else {
      out.push_back('_');
    }
  }
  return out;
}

std::atomic<unsigned> counter{0};

}  // namespace

std::optional<PgServer> LoadPgServer(const std::string& conf_path, std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<PgServer> {
    if (why) *why = conf_path + ": " + reason;
    return std::nullopt;
  };
  std::ifstream in(conf_path);
  if (!in) return fail("cannot read the file");
  std::map<std::string, std::string> kv;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.rfind("export ", 0) == 0) t = Trim(std::string_view(t).substr(7));
    size_t eq = t.find('=');
    if (eq == std::string::npos || eq == 0) return fail("not KEY=VALUE: " + line);
    auto value = Unquote(std::string_view(t).substr(eq + 1));
    if (!value) return fail("unterminated quote: " + line);
    kv[t.substr(0, eq)] = *value;
  }
  for (const char* key : {"PGHOST", "PGPORT", "PGUSER"}) {
    if (kv[key].empty()) return fail(std::string("no ") + key);
  }
  PgServer s;
  s.host = kv["PGHOST"];
  try {
    size_t used = 0;
    s.port = std::stoi(kv["PGPORT"], &used);
    if (used != kv["PGPORT"].size() || s.port <= 0 || s.port > 65535) throw std::out_of_range("");
  } catch (const std::exception&) {
    return fail("bad PGPORT: " + kv["PGPORT"]);
  }
  s.user = kv["PGUSER"];
  s.password = kv["PGPASSWORD"];
  s.database = kv["PGDATABASE"].empty() ? "postgres" : kv["PGDATABASE"];
  s.bindir = kv["PG_BINDIR"];
  s.version = kv["PG_VERSION"];
  s.conf_path = conf_path;
  return s;
}

std::optional<PgServer> Pg18() { return FromEnv("AMBREL_PG18_CONF"); }
std::optional<PgServer> Pg15() { return FromEnv("AMBREL_PG15_CONF"); }

std::string Url(const PgServer& server, std::string_view db) {
  return "postgres://" + PercentEncode(server.user) + ":" + PercentEncode(server.password) + "@" +
         server.host + ":" + std::to_string(server.port) + "/" + PercentEncode(db) +
         "?sslmode=disable";
}

std::string QuoteIdentifier(std::string_view s) { return Escaped(s, true); }
std::string QuoteLiteral(std::string_view s) { return Escaped(s, false); }

std::string UniqueDatabaseName(std::string_view prefix) {
  std::string test;
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    test = info->name();
  }
  std::string tail = "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  std::string head = Sanitize(prefix);
  if (head.empty() || (head[0] >= '0' && head[0] <= '9')) head = "t" + head;
  if (!test.empty()) head += "_" + Sanitize(test);
  constexpr size_t kMax = 63;  // NAMEDATALEN - 1
  if (head.size() + tail.size() > kMax) head.resize(kMax - tail.size());
  return head + tail;
}

QueryResult Query(const PgServer& server, std::string_view db, std::string_view sql) {
  QueryResult r;
  Conn conn = Connect(server, db, &r.message);
  if (!conn) return r;
  std::string text(sql);
  Res res(PQexec(conn.get(), text.c_str()));
  ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    const char* state = res ? PQresultErrorField(res.get(), PG_DIAG_SQLSTATE) : nullptr;
    const char* msg = res ? PQresultErrorField(res.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    r.sqlstate = state ? state : "";
    r.message = msg ? msg : PQerrorMessage(conn.get());
    return r;
  }
  r.ok = true;
  int nf = PQnfields(res.get());
  for (int c = 0; c < nf; ++c) r.columns.emplace_back(PQfname(res.get(), c));
  for (int row = 0; row < PQntuples(res.get()); ++row) {
    auto& out = r.rows.emplace_back();
    for (int c = 0; c < nf; ++c) {
      if (PQgetisnull(res.get(), row, c)) {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(
            std::string(PQgetvalue(res.get(), row, c), PQgetlength(res.get(), row, c)));
      }
    }
  }
  return r;
}

void Exec(const PgServer& server, std::string_view db, std::string_view sql) {
  QueryResult r = Query(server, db, sql);
  if (!r.ok) throw std::runtime_error(Describe(r, sql));
}

std::vector<std::vector<std::string>> QueryRows(const PgServer& server, std::string_view db,
                                                std::string_view sql) {
  QueryResult r = Query(server, db, sql);
  if (!r.ok) throw std::runtime_error(Describe(r, sql));
  std::vector<std::vector<std::string>> rows;
  for (auto& row : r.rows) {
    auto& out = rows.emplace_back();
    for (auto& v : row) out.push_back(v ? std::move(*v) : std::string(kNullText));
  }
  return rows;
}

std::optional<std::string> QueryScalar(const PgServer& server, std::string_view db,
                                       std::string_view sql) {
  QueryResult r = Query(server, db, sql);
  if (!r.ok) throw std::runtime_error(Describe(r, sql));
  if (r.rows.size() != 1 || r.columns.size() != 1) {
    throw std::runtime_error("expected one row of one column, got " +
                             std::to_string(r.rows.size()) + " rows of " +
                             std::to_string(r.columns.size()) + " -- in: " + std::string(sql));
  }
  return r.rows[0][0];
}

bool RelationExists(const PgServer& server, std::string_view db, std::string_view relation) {
  return QueryScalar(server, db,
                     "select to_regclass(" + QuoteLiteral(relation) + ") is not null") == "t";
}

std::string CreateDatabase(const PgServer& server, std::string_view prefix) {
  for (int attempt = 0;; ++attempt) {
    std::string name = UniqueDatabaseName(prefix);
    std::string sql = "CREATE DATABASE " + QuoteIdentifier(name);
    QueryResult r = Query(server, server.database, sql);
    if (r.ok) return name;
    // 42P04: left over from an earlier process with the same id.
    if (r.sqlstate != "42P04" || attempt >= 5) throw std::runtime_error(Describe(r, sql));
  }
}

void DropDatabase(const PgServer& server, std::string_view db) {
  Exec(server, server.database, "DROP DATABASE IF EXISTS " + QuoteIdentifier(db) + " WITH (FORCE)");
}

TestDatabase::TestDatabase(const PgServer& server, std::string_view prefix)
    : server_(server), name_(CreateDatabase(server, prefix)) {}

TestDatabase::~TestDatabase() {
  try {
    DropDatabase(server_, name_);
  } catch (const std::exception& e) {
    std::cerr << "dropping " << name_ << ": " << e.what() << "\n";
  }
}

}  // namespace platform::testkit
