#include "platform/sql/connstring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/sql/libpq.h"
#include "platform/testing/env.h"
#include "platform/testing/process.h"

namespace platform::sql::detail {
namespace {

// Clears the libpq variables that would change what a URL means, and puts
// them back afterwards.
class ConnStringTest : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {
      "PGHOST", "PGHOSTADDR",        "PGPORT",        "PGSSLMODE",   "PGPASSWORD", "PGSERVICE",
      "PGUSER", "PGCONNECT_TIMEOUT", "PGSERVICEFILE", "PGSYSCONFDIR"};
  void SetUp() override {
    for (const char* v : kVars) env_.Unset(v);
  }
  platform::testkit::ScopedEnv env_;
};

TEST_F(ConnStringTest, UnusableUrlsAreRejectedWithThePasswordHidden) {
  struct Case {
    const char* url;
    const char* env_port;  // PGPORT, or null
    const char* want;
  } cases[] = {
      {"postgres://u:secretpw@h:abc/db?sslmode=disable", nullptr,
       "cannot parse `postgres://u:xxxxx@h:abc/db?sslmode=disable`: invalid port (invalid integer "
       "value \"abc\" for connection option \"port\")"},
      {"postgres://u:secretpw@h:70000/db", nullptr,
       "cannot parse `postgres://u:xxxxx@h:70000/db`: invalid port (invalid port number: "
       "\"70000\")"},
      {"postgres://u:secretpw@h/db", "x1",
       "cannot parse `postgres://u:xxxxx@h/db`: invalid port (invalid integer value \"x1\" for "
       "connection option \"port\")"},
      {"postgres://u:secret%zzpw@h:5432/db", nullptr,
       "cannot parse `postgres://u:xxxxx@h:5432/db`: failed to parse as URL (invalid "
       "percent-encoded token: \"xxxxx\")"},
      {"postgres://u:secret pw@h:5432/db", nullptr,
       "cannot parse `postgres://u:xxxxx@h:5432/db`: failed to parse as URL (the URL "
       "holds a blank)"},
      {"postgres://u:secretpw@h:5432/db?sslmode=sometimes", nullptr,
       "cannot parse `postgres://u:xxxxx@h:5432/db?sslmode=sometimes`: invalid sslmode (invalid "
       "sslmode value: \"sometimes\")"},
      {"postgres://u:secretpw@h:5432/db?nosuchoption=1", nullptr,
       "cannot parse `postgres://u:xxxxx@h:5432/db?nosuchoption=1`: failed to parse as URL "
       "(invalid URI query parameter: \"nosuchoption\")"},
      {"host=a,b port=1,2,3 password=secretpw", nullptr,
       "cannot parse `host=a,b port=1,2,3 password=xxxxx`: invalid port (could not match 3 port "
       "numbers to 2 hosts)"},
      // A "/" in the password ends the host part: what is left of the
      // password becomes a port, and is hidden there too.
      {"postgres://u:pa/ssword@h:5432/db", nullptr,
       "cannot parse `postgres://u:xxxxx@h:5432/db`: invalid port (invalid integer value "
       "\"xxxxx\" for connection option \"port\")"},
      // So does a "?": what follows it is a query, which the rest of the
      // password cannot be; that piece is hidden too.
      {"postgres://u:pa?ssword@h:5432/db", nullptr,
       "cannot parse `postgres://u:xxxxx@h:5432/db`: failed to parse as URL (missing key/value "
       "separator \"=\" in URI query parameter: \"xxxxx\")"},
      // Past a "?" libpq splits the query at "&" and "=" and quotes one part.
      {"postgres://u:abc?dbname=z&LongSecret9@127.0.0.1:5432/db?sslmode=disable", nullptr,
       "cannot parse `postgres://u:xxxxx@127.0.0.1:5432/db?sslmode=disable`: failed to parse as "
       "URL (invalid URI query parameter: \"xxxxx\")"},
      // Pieces of one and two bytes: a port read out of the password, and a
      // query keyword that began in it, are hidden whole.
      {"postgres://ambrel::7/Zq@127.0.0.1:5432/app", nullptr,
       "cannot parse `postgres://ambrel:xxxxx@127.0.0.1:5432/app`: invalid port (invalid integer "
       "value \"xxxxx\" for connection option \"port\")"},
      {"postgres://ambrel:/k9?Zq@127.0.0.1:5432/app?sslmode=disable", nullptr,
       "cannot parse `postgres://ambrel:xxxxx@127.0.0.1:5432/app?sslmode=disable`: failed to parse "
       "as URL (invalid URI query parameter: \"xxxxx\")"},
      // libpq names the one character it stumbled on, and the whole URL.
      {"postgres://ambrel:@[::1]Q/k9@127.0.0.1:5432/app", nullptr,
       "cannot parse `postgres://ambrel:xxxxx@127.0.0.1:5432/app`: failed to parse as URL "
       "(unexpected character \"xxxxx\" at position 25 in URI (expected \":\" or \"/\"): "
       "\"xxxxx\")"},
      // The escape that libpq refuses is named as written.
      {"postgres://u:Zq%00k9@h:5432/db", nullptr,
       "cannot parse `postgres://u:xxxxx@h:5432/db`: failed to parse as URL (forbidden value xxxxx "
       "in percent-encoded value: \"xxxxx\")"},
      {"host=h port=nope password=secretpw", nullptr,
       "cannot parse `host=h port=nope password=xxxxx`: invalid port (invalid integer value "
       "\"nope\" for connection option \"port\")"},
      {"host=h password=secretpw port", nullptr,
       "cannot parse `host=h password=xxxxx port`: failed to parse as keyword/value string "
       "(missing \"=\" after \"port\" in connection info string)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.env_port) setenv("PGPORT", c.env_port, 1);
    auto cs = ParseConnString(c.url);
    unsetenv("PGPORT");
    ASSERT_FALSE(cs.ok());
    EXPECT_EQ(cs.error().Message(), c.want);
  }
}

TEST_F(ConnStringTest, UsableUrls) {
  struct Case {
    const char* url;
    const char* conninfo;
    const char* redacted;
  } cases[] = {
      {"postgres://u:pw@h:5432/db?sslmode=disable", "postgres://u:pw@h:5432/db?sslmode=disable",
       "postgres://u:xxxxx@h:5432/db?sslmode=disable"},
      // The last "@" separates the user information from the host.
      {"postgresql://u:p@ss@h/db", "postgresql://u:p%40ss@h/db", "postgresql://u:xxxxx@h/db"},
      {"postgres://h/db", "postgres://h/db", "postgres://h/db"},
      {"postgres://u@h/db", "postgres://u@h/db", "postgres://u@h/db"},
      {"postgres://u:pw@h/db#frag", "postgres://u:pw@h/db", "postgres://u:xxxxx@h/db#frag"},
      {"postgres://u:pw@[::1]:5432,h2:6543/db", "postgres://u:pw@[::1]:5432,h2:6543/db",
       "postgres://u:xxxxx@[::1]:5432,h2:6543/db"},
      {"host=h port=5432 password=pw", "host=h port=5432 password=pw",
       "host=h port=5432 password=xxxxx"},
      {"host=h password = 'a b\\'c' port=1", "host=h password = 'a b\\'c' port=1",
       "host=h password = xxxxx port=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto cs = ParseConnString(c.url);
    ASSERT_TRUE(cs.ok()) << cs.error().Message();
    EXPECT_EQ(cs.value().conninfo, c.conninfo);
    EXPECT_EQ(cs.value().redacted, c.redacted);
  }
}

TEST_F(ConnStringTest, SecretsIncludeDecodedAndEnvironmentPasswords) {
  setenv("PGPASSWORD", "fromtheenv", 1);
  auto cs = ParseConnString("postgres://u:a%2Fb%40c@h/db");
  ASSERT_TRUE(cs.ok()) << cs.error().Message();
  EXPECT_EQ(cs.value().secrets.Scrub("x a%2Fb%40c y a/b@c z fromtheenv"),
            "x xxxxx y xxxxx z xxxxx");
}

// A password with the URL's delimiters in it is cut there, and libpq reads
// its pieces as a port, a database, a host or a query.
TEST_F(ConnStringTest, PiecesOfACutPasswordAreHiddenWhereverTheyLand) {
  // The server cuts a database name to 63 bytes in what it quotes.
  const std::string long_name = "k9@127.0.0.1:5432/" + std::string(60, 'd');
  struct Case {
    std::string url;
    std::string text;  // as libpq or the server words it
    std::string want;
  } cases[] = {
      {"postgres://u:5432/SomeSecret99@127.0.0.1:5433/db?sslmode=disable",
       "failed to connect to `user=me database=SomeSecret99@127.0.0.1:5433/db`: 127.0.0.1:5432 "
       "(u): Connection refused",
       "failed to connect to `user=me database=xxxxx`: 127.0.0.1:xxxxx (u): Connection refused"},
      {"postgres://u:a@SecretHost99/x@127.0.0.1:5433/db?sslmode=disable",
       "failed to connect to `user=u database=x@127.0.0.1:5433/db`: could not translate host "
       "name \"SecretHost99\" to address: Name or service not known",
       "failed to connect to `user=u database=xxxxx`: could not translate host name \"xxxxx\" to "
       "address: Name or service not known"},
      // The server quotes the database name it was sent, which began in the
      // password.
      {"postgres://u:a@SecretHost99/x@127.0.0.1:5433/db",
       "server error: FATAL: database \"x@127.0.0.1:5433/db\" does not exist (SQLSTATE 3D000)",
       "server error: FATAL: database \"xxxxx\" does not exist (SQLSTATE 3D000)"},
      {"postgres://u:5432/Sec%72et99@h/db", "database=Secret99@h/db and Sec%72et99",
       "database=xxxxx and xxxxx"},
      // What follows a "#" never reaches libpq, but is hidden all the same.
      {"postgres://u:5432#FragmentTail@h/db", "FragmentTail", "xxxxx"},
      // Past a "?" libpq splits the query at "&" and "=" and shows a value alone.
      {"postgres://u:5432?dbname=TopSecret1@127.0.0.1/db",
       "failed to connect to `user=root database=TopSecret1@127.0.0.1/db`",
       "failed to connect to `user=root database=xxxxx`"},
      // Pieces of one and two bytes: every value that libpq reads out of the
      // password is hidden whole.
      {"postgres://ambrel:/k9/Zq@127.0.0.1:5432/app?sslmode=disable",
       "failed to connect to `user=root database=k9/Zq@127.0.0.1:5432/app`: could not translate "
       "host name \"ambrel\" to address: Name or service not known",
       "failed to connect to `user=root database=xxxxx`: could not translate host name \"ambrel\" "
       "to address: Name or service not known"},
      {"postgres://ambrel:@h/Zq@127.0.0.1:5432/app",
       "failed to connect to `user=ambrel database=Zq@127.0.0.1:5432/app`: could not translate "
       "host name \"h\" to address: Name or service not known",
       "failed to connect to `user=ambrel database=xxxxx`: could not translate host name "
       "\"xxxxx\" to address: Name or service not known"},
      {"postgres://u:@h:1/" + long_name,
       "server error: FATAL: database \"" + long_name.substr(0, 63) + "\" does not exist",
       "server error: FATAL: database \"xxxxx\" does not exist"},
      // A password without delimiters: the rest of the text is left alone.
      {"postgres://u:s3cretPW@h:5432/db", "127.0.0.1:5432 (h): s3cretPW for user \"u\"",
       "127.0.0.1:5432 (h): xxxxx for user \"u\""},
      // Nor is more of it hidden for a short one: only the quoted password.
      {"postgres://u:Zq@h:5432/db", "database=db Zq \"Zq\" h:5432 (h) u",
       "database=db Zq \"xxxxx\" h:5432 (h) u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto cs = ParseConnString(c.url);
    ASSERT_TRUE(cs.ok()) << cs.error().Message();
    EXPECT_EQ(cs.value().secrets.Scrub(c.text), c.want);
  }
}

TEST_F(ConnStringTest, RedactKeepsACleanErrorAndCleansWhatAnErrorWraps) {
  auto cs = ParseConnString("postgres://u:5432/SomeSecret99@h/db");
  ASSERT_TRUE(cs.ok()) << cs.error().Message();
  const Secrets& secrets = cs.value().secrets;
  const Error clean = New("context deadline exceeded");
  EXPECT_EQ(secrets.Redact(clean), clean);

  const Error inner = New("database SomeSecret99 is gone");
  const Error outer = Errorf("failed: %w", inner);
  const Error redacted = secrets.Redact(outer);
  EXPECT_EQ(redacted.Message(), "failed: database xxxxx is gone");
  ASSERT_EQ(redacted.Wrapped().size(), 1u);
  EXPECT_EQ(redacted.Wrapped()[0].Message(), "database xxxxx is gone");
}

// A service that libpq cannot use makes the URL unusable before any
// connection is tried.
TEST_F(ConnStringTest, ServicesAreResolvedAsLibpqDoes) {
  platform::testkit::TempDir temp;
  const std::string dir = temp.path();
  const std::string file = temp.Write("pg_service.conf",
                                      "[good]\nhost=127.0.0.1\nport=5999\npassword=ServicePw77\n"
                                      "[badport]\nport=abc\n");
  setenv("PGSYSCONFDIR", dir.c_str(), 1);  // no service file of the machine's
  const std::string bad_port =
      "invalid port (invalid integer value \"abc\" for connection option \"port\")";
  struct Case {
    const char* url;
    const char* env_service;  // PGSERVICE, or null
    std::string service_file;
    std::string want;  // what follows "cannot parse `<url>`: "; empty when usable
  } cases[] = {
      {"postgres://u:secretpw@h:5432/db", "nosuch", file,
       "invalid service (definition of service \"nosuch\" not found)"},
      {"postgres://u:secretpw@h:5432/db?service=nosuch", nullptr, file,
       "invalid service (definition of service \"nosuch\" not found)"},
      {"postgres://u:secretpw@h:5432/db", "good", dir + "/missing.conf",
       "invalid service (service file \"" + dir + "/missing.conf\" not found)"},
      {"postgres://u:secretpw@h/db", "badport", file, bad_port},
      {"postgres://u:secretpw@h/db?service=badport", nullptr, file, bad_port},
      {"host=h service=nosuch password=secretpw", nullptr, file,
       "invalid service (definition of service \"nosuch\" not found)"},
      {"postgres://u@/db", "good", file, ""},
      {"postgres://u@/db?service=good", nullptr, file, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.env_service) setenv("PGSERVICE", c.env_service, 1);
    setenv("PGSERVICEFILE", c.service_file.c_str(), 1);
    auto cs = ParseConnString(c.url);
    unsetenv("PGSERVICE");
    if (c.want.empty()) {
      ASSERT_TRUE(cs.ok()) << cs.error().Message();
      // The service's password is as secret as the URL's.
      EXPECT_EQ(cs.value().secrets.Scrub("pw ServicePw77"), "pw xxxxx");
      continue;
    }
    ASSERT_FALSE(cs.ok());
    std::string redacted = c.url;
    if (auto at = redacted.find("secretpw"); at != std::string::npos)
      redacted.replace(at, 8, "xxxxx");
    EXPECT_EQ(cs.error().Message(), "cannot parse `" + redacted + "`: " + c.want);
  }
}

TEST(ConnectFailure, DescribesEveryAddressTried) {
  struct Case {
    const char* libpq;
    const char* want;
  } cases[] = {
      {"connection to server at \"localhost\" (127.0.0.1), port 1 failed: Connection refused\n"
       "\tIs the server running on that host and accepting TCP/IP connections?\n"
       "connection to server at \"localhost\" (::1), port 1 failed: Cannot assign requested "
       "address\n\tIs the server running on that host and accepting TCP/IP connections?\n",
       "127.0.0.1:1 (localhost): Connection refused; ::1:1 (localhost): Cannot assign requested "
       "address"},
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password "
       "authentication failed for user \"bob\"\nLOCATION:  auth_failed, auth.c:320\n",
       "127.0.0.1:5432 (127.0.0.1): server error: FATAL: password authentication failed for user "
       "\"bob\" (SQLSTATE 28P01)"},
      {"connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: No such file or directory\n"
       "\tIs the server running locally and accepting connections on that socket?\n",
       "/tmp/.s.PGSQL.5432: No such file or directory"},
      {"could not translate host name \"nosuch.invalid\" to address: Name or service not known\n",
       "could not translate host name \"nosuch.invalid\" to address: Name or service not known"},
      // libpq begins an address's entry when it tries it; a wait cut short
      // leaves its cause open.
      {"connection to server at \"127.0.0.1\", port 54221 failed: ", "127.0.0.1:54221 (127.0.0.1)"},
      {"connection to server at \"127.0.0.1\", port 54221 failed: timeout expired",
       "127.0.0.1:54221 (127.0.0.1): timeout expired"},
      {"connection to server at \"localhost\" (::1), port 1 failed: Connection refused\n"
       "\tIs the server running on that host and accepting TCP/IP connections?\n"
       "connection to server at \"localhost\" (127.0.0.1), port 1 failed: ",
       "::1:1 (localhost): Connection refused; 127.0.0.1:1 (localhost)"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeConnectFailure(c.libpq, Secrets()), c.want);
}

// The client writes an address as host, port and name; parts read out of the
// password are hidden there, however short.
TEST_F(ConnStringTest, AddressesReadOutOfThePasswordAreHidden) {
  const std::string refused =
      "connection to server at \"127.0.0.1\", port 54 failed: Connection refused\n";
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"postgres://ambrel:@127.0.0.1:54/Zq@127.0.0.1:5432/app",
       "xxxxx:xxxxx (xxxxx): Connection refused"},
      {"postgres://localhost:54/Zq@127.0.0.1:5432/app",
       "127.0.0.1:xxxxx (127.0.0.1): Connection refused"},
      // The password "54" itself is one: the port that happens to read the
      // same is not.
      {"postgres://u:54@127.0.0.1:54/app", "127.0.0.1:54 (127.0.0.1): Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto cs = ParseConnString(c.url);
    ASSERT_TRUE(cs.ok()) << cs.error().Message();
    EXPECT_EQ(DescribeConnectFailure(refused, cs.value().secrets), c.want);
  }
  auto cs = ParseConnString("postgres://ambrel:@h/Q@127.0.0.1:5432/app");
  ASSERT_TRUE(cs.ok()) << cs.error().Message();
  EXPECT_EQ(cs.value().secrets.Shown("Q@127.0.0.1:5432/app"), "xxxxx");
  EXPECT_EQ(cs.value().secrets.Shown("h"), "xxxxx");
  EXPECT_EQ(cs.value().secrets.Shown("ambrel"), "ambrel");
}

// SplitUri reads a URL as libpq does: over many generated URLs, the values
// its fields give are the ones libpq stores.
TEST(SplitUri, AgreesWithLibpq) {
  const std::vector<std::string> tokens = {
      "a",       "Z",     "9",       "/",     "?",         "@",
      "@",       ":",     ":",       "&",     "=",         ",",
      "[",       "]",     "%41",     "%2F",   "%40",       "%3a",
      "%2C",     "%zz",   "::1",     "5432",  "h",         "db",
      "host=",   "port=", "dbname=", "user=", "password=", "application_name=",
      "ssl=true"};
  const auto decode = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  };
  std::mt19937 rng(20261229);
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string uri = rng() % 2 ? "postgres://" : "postgresql://";
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) uri += tokens[rng() % tokens.size()];
    SCOPED_TRACE(uri);
    const std::vector<UriField> fields = SplitUri(uri);
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(uri.c_str(), &err);
    if (!opts) {
      PQfreemem(err);
      continue;
    }
    ++parsed;
    std::map<std::string, std::string> want;
    for (const PQconninfoOption* o = opts; o->keyword; ++o)
      if (o->val) want[o->keyword] = o->val;
    PQconninfoFree(opts);

    std::map<std::string, std::string> got;
    std::string hosts, ports;
    int netlocs = 0;
    bool stored_netlocs = false;
    const auto store_netlocs = [&] {
      if (stored_netlocs) return;
      stored_netlocs = true;
      if (!hosts.empty()) got["host"] = hosts;
      if (!ports.empty()) got["port"] = ports;
    };
    std::string keyword;
    for (const UriField& f : fields) {
      const std::string value = decode(std::string_view(uri).substr(f.begin, f.end - f.begin));
      switch (f.kind) {
        case UriField::Kind::kUser:
          if (!value.empty()) got["user"] = value;
          break;
        case UriField::Kind::kPassword:
          if (!value.empty()) got["password"] = value;
          break;
        case UriField::Kind::kHost:
          if (netlocs++ > 0) {
            hosts += ',';
            ports += ',';
          }
          hosts += value;
          break;
        case UriField::Kind::kPort:
          ports += value;
          break;
        case UriField::Kind::kDbname:
          store_netlocs();
          if (!value.empty()) got["dbname"] = value;
          break;
        case UriField::Kind::kKeyword:
          store_netlocs();
          keyword = value;
          break;
        case UriField::Kind::kValue:
          if (keyword == "ssl" && value == "true")
            got["sslmode"] = "require";
          else
            got[keyword] = value;
          break;
        case UriField::Kind::kStray:
          ADD_FAILURE() << "a stray character in a URL that libpq took";
          break;
      }
    }
    store_netlocs();
    EXPECT_EQ(got, want);
  }
  // The generated URLs must exercise the successful roads too.
  EXPECT_GT(parsed, 2000);
}

}  // namespace
}  // namespace platform::sql::detail
