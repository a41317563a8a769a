#include "platform/sql/connstring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/sql/libpq.h"

namespace platform::sql::detail {
namespace {

// Clears the libpq variables that would change what a URL means, and puts
// them back afterwards.
class ConnStringTest : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {"PGHOST",    "PGHOSTADDR",     "PGPORT",
                                          "PGSSLMODE", "PGPASSWORD",     "PGSERVICE",
                                          "PGUSER",    "PGCONNECT_TIMEOUT"};
  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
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
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeConnectFailure(c.libpq), c.want);
}

}  // namespace
}  // namespace platform::sql::detail
