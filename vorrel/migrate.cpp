#include "vorrel/migrate.h"

#include <re2/re2.h>

#include "platform/errors/errors.h"
#include "vorrel/internal/legacystore/store.h"
#include "vorrel/osfs.h"
#include "vorrel/settings_internal.h"

namespace vorrel {

namespace {

Settings* makeSettings() {
  auto* s = new Settings;
  s->baseFS = std::make_shared<osFS>();
  s->log = std::make_shared<stdLogger>();
  // There is no error for "postgres".
  s->store = legacystore::NewStore(database::DialectPostgres).value();
  return s;
}

// Compiles one of the fixed patterns; their texts cannot fail to compile.
// The patterns match bytes, not UTF-8 characters: a comment line is removed
// whatever bytes it holds. Their texts are ASCII, so they read the same.
const re2::RE2* compilePattern(const char* text) {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  return new re2::RE2(text, o);
}

}  // namespace

Settings& settings() {
  static Settings* const s = makeSettings();
  return *s;
}

const re2::RE2& matchSQLComments() {
  static const re2::RE2* const p = compilePattern(R"((?m)^--.*$[\r\n]*)");
  return *p;
}

const re2::RE2& matchEmptyEOL() {
  static const re2::RE2* const p = compilePattern(R"((?m)^$[\r\n]*)");
  return *p;
}

const platform::Error& ErrNoMigrationFiles() {
  static const platform::Error* const err =
      new platform::Error(platform::New("no migration files found"));
  return *err;
}

const platform::Error& ErrNoNextVersion() {
  static const platform::Error* const err =
      new platform::Error(platform::New("no next version found"));
  return *err;
}

}  // namespace vorrel
