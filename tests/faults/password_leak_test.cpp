// No failure road of the api command shows the database password: every
// road, with a distinctive password and with one full of URL syntax, in both
// log forms.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cmd/api/api_test_support.h"
#include "tests/faults/faults_support.h"

namespace ambrel::faults {
namespace {

using platform::testkit::Exec;
using platform::testkit::PgServer;
using platform::testkit::QuoteLiteral;

enum class Road {
  kMissingSetting,
  kBlankInHost,
  kPortNotANumber,
  kRefused,
  kWrongPassword,
  kUnknownHost,
  kMissingDatabase,
  kDeadline,
  kFailingMigration,
};

// The URL is built from the settings as they are, so a password with URL
// syntax in it breaks the URL: every road that gets as far as the pool ends
// there.
constexpr char kCannotParse[] = "Error creatin the db pool:cannot parse `postgres://";
// A password cut at a "/" leaves a URL that parses, with a host that is
// not one.
constexpr char kNoHost[] = "could not translate host name";
constexpr char kNotDefined[] = "The env variable DB_HOST is not defined";

struct Password {
  const char* name;
  std::string text;
  std::string decoded;  // as a URL parser would read it
  // What standard error shows on every road that gets as far as the pool,
  // when that is the same on all of them; null when the road decides.
  const char* shows = nullptr;
  // Texts that would show only if the password leaked, beyond its pieces.
  std::vector<std::string> tells = {};
};

const Password kPasswords[] = {
    {"Canary", "Zq9-leak-CANARY-77", "Zq9-leak-CANARY-77"},
    {"UrlSyntax", "p@ss:w/rd%41", "p@ss:w/rdA"},
    {"QueryMark", "Zq9leak?CANARY77", "Zq9leak?CANARY77"},
    // The URL is cut at the "/": libpq reads the user name as the host, the
    // digits as its port and the rest, up to the "?", as the database.
    {"SlashAfterDigits", "5432/SomeSecret99", "5432/SomeSecret99"},
    // The first "@" ends the user information for libpq, the "/" the host.
    {"AtThenSlash", "a@SecretHost99/x", "a@SecretHost99/x"},
    // Past the "?" libpq splits the query at "&" and "=" and may quote a part.
    {"QueryParts", "abc?dbname=z&LongSecret9", "abc?dbname=z&LongSecret9"},
    // Led by a delimiter, with pieces of one and two bytes: libpq reads the
    // user name as the host and the rest as the database ...
    {"SlashShortPieces", "/k9/Zq", "/k9/Zq", kNoHost},
    // ... a host "h" of the password's own ...
    {"AtShortPieces", "@h/Zq", "@h/Zq", kNoHost},
    // ... a query whose keyword begins in the password ...
    {"QueryShortPieces", "/k9?Zq", "/k9?Zq", kCannotParse},
    // ... a port ":7" ...
    {"ColonShortPieces", ":7/Zq", ":7/Zq", kCannotParse, {"\":7\""}},
    // ... a port "54" that names no host's ...
    {"DigitsShortPieces", "54/Zq", "54/Zq", kNoHost},
    // ... or nothing at all, past a "#".
    {"FragmentShortPieces", "#k9/Zq", "#k9/Zq", kNoHost},
    // libpq refuses a "%00" and names it.
    {"NulEscape", "Zq%00k9", "Zq%00k9", kCannotParse, {"%00"}},
};
constexpr int kPasswordCount = sizeof kPasswords / sizeof kPasswords[0];

// The length of the pieces of a password looked for.
constexpr size_t kPiece = 5;

struct LeakCase {
  const char* name;
  Road road;
  // A piece of standard error that shows the road was taken: one for every
  // password when the road ends before the URL is read, otherwise one for
  // each password that has none of its own.
  std::vector<const char*> shows;
};

const char* Shows(const LeakCase& c, int password_index) {
  if (c.shows.size() == 1) return c.shows[0];
  if (const char* own = kPasswords[password_index].shows) return own;
  return c.shows.at(password_index);
}

// The pieces of one or two bytes of a password cut at the URL's delimiters
// ("x" would be found in every "xxxxx" that hides something).
std::vector<std::string> ShortPieces(const std::string& password) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = password.find_first_of("/?#@:", start);
    std::string piece = password.substr(start, end == std::string::npos ? end : end - start);
    if (end != std::string::npos || start > 0)
      if (!piece.empty() && piece.size() < 3 && piece.find_first_not_of('x') != std::string::npos)
        out.push_back(piece);
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// A login role with the password under test, owning a database that already
// has a `users` table, so that the built-in migration fails.
class ClashingDatabase {
 public:
  ClashingDatabase(const PgServer& su, const std::string& password) : su_(su) {
    static std::atomic<int> counter{0};
    name_ = "clash_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    Exec(su_, "postgres", "create role " + name_ + " login password " + QuoteLiteral(password));
    Exec(su_, "postgres", "create database " + name_ + " owner " + name_);
    Exec(su_, name_, "create table users (name text)");
  }
  ~ClashingDatabase() {
    platform::testkit::Query(su_, "postgres", "drop database if exists " + name_ + " with (force)");
    platform::testkit::Query(su_, "postgres", "drop role if exists " + name_);
  }
  const std::string& name() const { return name_; }  // the role's and the database's

 private:
  PgServer su_;
  std::string name_;
};

class PasswordLeak : public ::testing::TestWithParam<std::tuple<LeakCase, int, const char*>> {};

TEST_P(PasswordLeak, NowhereOnTheOutputs) {
  const auto& [c, password_index, app_env] = GetParam();
  const Password& password = kPasswords[password_index];
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";

  auto env = EnvFor(*pg, pg->database);
  env["DB_PASSWORD"] = password.text;
  if (*app_env != '\0') env["APP_ENV"] = app_env;
  std::unique_ptr<platform::testkit::LoopbackListener> silent;
  std::unique_ptr<ClashingDatabase> clash;
  switch (c.road) {
    case Road::kMissingSetting:
      env.erase("DB_HOST");
      break;
    case Road::kBlankInHost:
      env["DB_HOST"] = "127.0.0.1 x";
      break;
    case Road::kPortNotANumber:
      env["DB_PORT"] = "abc";
      break;
    case Road::kRefused:
      env["DB_PORT"] = std::to_string(platform::testkit::ClosedPort());
      break;
    case Road::kDeadline:
      silent = std::make_unique<platform::testkit::LoopbackListener>();
      env["DB_PORT"] = std::to_string(silent->port());
      break;
    case Road::kWrongPassword:
      break;
    case Road::kUnknownHost:
      env["DB_HOST"] = "nosuch.invalid";
      break;
    case Road::kMissingDatabase:
    case Road::kFailingMigration: {
      // A role that logs in with the password under test.
      auto su = Superuser(*pg);
      ASSERT_TRUE(su) << "the fixture's connection file names no socket directory";
      clash = std::make_unique<ClashingDatabase>(*su, password.text);
      env["DB_USERNAME"] = clash->name();
      env["DB_NAME"] = clash->name() + (c.road == Road::kMissingDatabase ? "_missing" : "");
      break;
    }
  }

  platform::testkit::TempDir dir;
  auto r = platform::testkit::RunProgram(kApi, {}, env, dir.path(), kRunTimeout);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find(Shows(c, password_index)), std::string::npos) << "another road was taken:\n"
                                                                     << r.err;
  // Neither the password nor any piece of it that says something.
  std::vector<std::string> hidden = password.tells;
  for (const std::string& secret : {password.text, password.decoded}) {
    for (size_t at = 0; at + kPiece <= secret.size(); ++at)
      hidden.push_back(secret.substr(at, kPiece));
    // A short piece between delimiters shows as a value: quoted, as the
    // start of the database name or ahead of the "@" that followed the
    // password.
    for (const std::string& piece : ShortPieces(secret)) {
      hidden.push_back('"' + piece + '"');
      hidden.push_back("database=" + piece);
      hidden.push_back(piece + '@');
    }
  }
  // The production form writes a quote inside a message as \".
  for (size_t i = 0, n = hidden.size(); i < n; ++i) {
    if (hidden[i].find('"') == std::string::npos) continue;
    std::string escaped;
    for (char ch : hidden[i]) {
      if (ch == '"') escaped += '\\';
      escaped += ch;
    }
    hidden.push_back(escaped);
  }
  for (const std::string& text : hidden) {
    EXPECT_EQ(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
    EXPECT_EQ(r.err.find(text), std::string::npos) << text << " in\n" << r.err;
  }
}

const LeakCase kCases[] = {
    {"MissingSetting", Road::kMissingSetting, {kNotDefined}},
    {"BlankInHost", Road::kBlankInHost, {kCannotParse}},
    {"PortNotANumber",
     Road::kPortNotANumber,
     {kCannotParse, kCannotParse, kCannotParse, kNoHost, kNoHost, kCannotParse}},
    {"Refused",
     Road::kRefused,
     {"Connection refused", kCannotParse, kCannotParse, kNoHost, kNoHost, kCannotParse}},
    {"WrongPassword",
     Road::kWrongPassword,
     {"password authentication failed", kCannotParse, kCannotParse, kNoHost, kNoHost,
      kCannotParse}},
    {"UnknownHost",
     Road::kUnknownHost,
     {kNoHost, kCannotParse, kCannotParse, kNoHost, kNoHost, kCannotParse}},
    {"MissingDatabase",
     Road::kMissingDatabase,
     {"does not exist (SQLSTATE 3D000)", kCannotParse, kCannotParse, kNoHost, kNoHost,
      kCannotParse}},
    {"Deadline",
     Road::kDeadline,
     {"ping to db failed context deadline exceeded", kCannotParse, kCannotParse, kNoHost, kNoHost,
      kCannotParse}},
    {"FailingMigration",
     Road::kFailingMigration,
     {"run vorrel up: ERROR 20260419141635_create_users_table.sql: failed to run SQL migration",
      kCannotParse, kCannotParse, kNoHost, kNoHost, kCannotParse}},
};

std::string CaseName(const ::testing::TestParamInfo<PasswordLeak::ParamType>& info) {
  const LeakCase& c = std::get<0>(info.param);
  const char* app_env = std::get<2>(info.param);
  return std::string(c.name) + "_" + kPasswords[std::get<1>(info.param)].name + "_" +
         (*app_env != '\0' ? "Production" : "Development");
}

INSTANTIATE_TEST_SUITE_P(AllRoads, PasswordLeak,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Range(0, kPasswordCount),
                                            ::testing::Values("production", "")),
                         CaseName);

}  // namespace
}  // namespace ambrel::faults
