#include "vorrel/migrate.h"

#include <limits>

#include "platform/errors/errors.h"
#include "vorrel/osfs.h"

namespace vorrel {

namespace {

// The patterns match bytes, not UTF-8 characters: a comment line is removed
// whatever bytes it holds. Their texts are ASCII, so they read the same.
re2::RE2::Options bytePatterns() {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  return o;
}

}  // namespace

// Definitions in the order of their initialisation. Nothing here reads a value
// that another file sets up before main: the builders behind NewStore are
// constants.
std::shared_ptr<platform::fs::FS> baseFS = std::make_shared<osFS>();
std::shared_ptr<Logger> log = std::make_shared<stdLogger>();
std::string tableName = "vorrel_db_version";
bool verbose = false;
bool noColor = false;
int64_t minVersion = 0;
int64_t maxVersion = std::numeric_limits<int64_t>::max();
MigrationRegistry registeredCodeMigrations;
const re2::RE2 matchSQLComments(R"((?m)^--.*$[\r\n]*)", bytePatterns());
const re2::RE2 matchEmptyEOL(R"((?m)^$[\r\n]*)", bytePatterns());
const platform::Error ErrNoMigrationFiles = platform::New("no migration files found");
const platform::Error ErrNoNextVersion = platform::New("no next version found");
// There is no error for "postgres".
std::shared_ptr<legacystore::Store> store =
    legacystore::NewStore(database::DialectPostgres).value();

}  // namespace vorrel
