/*
 * Turns a directory and a version range into a linked list of migrations. CollectMigrations passes
 * the engine's tree and registry to collectMigrationsFS, which checks the path, gathers the SQL
 * files, appends the code migrations and hands the lot to sortAndConnectMigrations. Versions come
 * from NumericComponent and are filtered before sorting, so duplicates and neighbours are judged
 * among the entries in range. Registry records travel as shared pointers, so linking writes into
 * the registry's own objects.
 */
#include "vorrel/discovery.h"

#include <algorithm>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/fs/path.h"
#include "platform/text/integer.h"
#include "vorrel/migrate.h"

namespace vorrel {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace detail {

// A single static object, so that parse failures wrap the same error and callers can test for it
// with platform::Is.
const Error& errSyntax() {
  static const Error e = platform::New("invalid syntax");
  return e;
}

const Error& errRange() {
  static const Error e = platform::New("value out of range");
  return e;
}

Result<int64_t> parseInt64(std::string_view s) {
  platform::text::IntError why;
  if (const auto n = platform::text::ParseInt64(s, &why)) return *n;
  return Errorf("ParseInt: parsing %q: %w", s,
                why == platform::text::IntError::kRange ? errRange() : errSyntax());
}

Error statPath(platform::fs::FS& fsys, std::string_view name) {
  // A tree with its own Stat is asked directly; otherwise the path has to be opened, and a failed
  // open is the answer.
  if (auto* s = dynamic_cast<platform::fs::StatFS*>(&fsys)) return s->Stat(name).error();
  auto file = fsys.Open(name);
  if (!file.ok()) return file.error();
  Error err = file.value()->Stat().error();
  file.value()->Close().IgnoreError();  // opened only to stat: the stat's answer is the one
  return err;
}

Result<std::vector<std::string>> globPaths(platform::fs::FS& fsys, std::string_view pattern) {
  if (auto* g = dynamic_cast<platform::fs::GlobFS*>(&fsys)) return g->Glob(pattern);
  if (auto* r = dynamic_cast<platform::fs::ReadDirFS*>(&fsys)) {
    return platform::fs::GlobByListing(*r, pattern);
  }
  // A tree that cannot list a directory matches nothing; the pattern must
  // still be well formed.
  auto ok = platform::fs::Match(pattern, "");
  if (!ok.ok()) return ok.error();
  return std::vector<std::string>{};
}

// The two directions mirror each other: going from 3 to 5 and from 5 to 3 both select 4 and 5.
bool versionFilter(int64_t v, int64_t current, int64_t target) {
  if (target > current) return v > current && v <= target;
  if (target < current) return v > target && v <= current;
  return false;
}

Result<Migrations> sortAndConnectMigrations(Migrations migrations) {
  // Stable, so that the duplicate error names the two sources in the order
  // discovery met them.
  std::stable_sort(migrations.begin(), migrations.end(),
                   [](const auto& a, const auto& b) { return a->Version < b->Version; });
  // Sorting has put equal versions side by side, so comparing neighbours finds each duplicate.
  for (size_t i = 1; i < migrations.size(); i++) {
    const Migration& a = *migrations[i - 1];
    const Migration& b = *migrations[i];
    if (a.Version == b.Version) {
      return Errorf("vorrel: duplicate version %v detected:\n%v\n%v", a.Version, a.Source,
                    b.Source);
    }
  }
  // One pass sets both links: an entry takes Previous from the one before it and writes its own
  // version into that one's Next. Versions 1, 2, 5 get Previous -1, 1, 2.
  for (size_t i = 0; i < migrations.size(); i++) {
    int64_t prev = -1;
    if (i > 0) {
      prev = migrations[i - 1]->Version;
      migrations[i - 1]->Next = migrations[i]->Version;
    }
    migrations[i]->Previous = prev;
  }
  return migrations;
}

namespace {

// Both links start at -1, meaning no neighbour, until linking finds one.
std::shared_ptr<Migration> newFoundMigration(int64_t version, std::string source) {
  auto m = std::make_shared<Migration>();
  m->Version = version;
  m->Source = std::move(source);
  m->Previous = -1;
  m->Next = -1;
  m->Registered = false;
  return m;
}

Error codeParseError(const Migration& m, const Error& err) {
  return Errorf("could not parse code migration file %s: %w", m.Source, err);
}

bool endsWith(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction is unsigned and would wrap for a short `s`.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

Result<Migrations> collectCodeMigrations(platform::fs::FS& fsys, std::string_view dirpath,
                                         const MigrationRegistry* registered, int64_t current,
                                         int64_t target) {
  // Lets a null registry be handled as an empty one below.
  static const MigrationRegistry kEmpty;
  const MigrationRegistry& registry = registered ? *registered : kEmpty;
  // The whole registry is checked before any filtering, so a record with a malformed source name
  // fails discovery even when its version is out of range.
  for (const auto& [version, m] : registry) {
    auto v = NumericComponent(m->Source);
    if (!v.ok()) return codeParseError(*m, v.error());
  }
  std::string pattern = "*";
  pattern += kCodeMigrationExt;
  auto matches = globPaths(fsys, platform::fs::Join(dirpath, pattern));
  if (!matches.ok()) return matches.error();

  Migrations out;
  if (matches.value().empty() && registry.empty()) return out;

  struct source {
    std::string fullpath;
    int64_t version;
  };
  std::vector<source> kept;
  for (std::string& match : matches.value()) {
    auto v = NumericComponent(match);
    // Unlike an SQL file, a code file without a version is skipped: "helper.cpp" may sit beside
    // the migrations.
    if (!v.ok()) continue;
    if (endsWith(match, kCodeMigrationTestSuffix)) continue;
    if (versionFilter(v.value(), current, target)) kept.push_back({std::move(match), v.value()});
  }

  // Once one code file is kept, the files decide the list and the registry just supplies records
  // for their versions. With 2 and 9 registered and a file for 2 alone, 9 is left out.
  if (!kept.empty()) {
    out.reserve(kept.size());
    for (source& s : kept) {
      auto it = registry.find(s.version);
      if (it != registry.end()) {
        out.push_back(it->second);
      } else {
        out.push_back(newFoundMigration(s.version, std::move(s.fullpath)));
      }
    }
    return out;
  }

  // With no code file in range, the registry itself is the source. The version filtered here is
  // the one in the record's source name, not the map key.
  for (const auto& [version, m] : registry) {
    auto v = NumericComponent(m->Source);
    if (!v.ok()) return codeParseError(*m, v.error());
    if (versionFilter(v.value(), current, target)) out.push_back(m);
  }
  return out;
}

Result<Migrations> collectMigrationsFS(platform::fs::FS& fsys, std::string_view dirpath,
                                       int64_t current, int64_t target,
                                       const MigrationRegistry* registered) {
  if (Error err = statPath(fsys, dirpath)) {
    if (platform::Is(err, platform::fs::ErrNotExist())) {
      // The text replaces the cause instead of wrapping it, so callers cannot match ErrNotExist on
      // this error.
      return platform::New(platform::Sprintf("%s directory does not exist", dirpath));
    }
    return err;
  }

  auto sqlFiles = globPaths(fsys, platform::fs::Join(dirpath, "*.sql"));
  if (!sqlFiles.ok()) return sqlFiles.error();

  Migrations migrations;
  migrations.reserve(sqlFiles.value().size());
  for (std::string& file : sqlFiles.value()) {
    auto v = NumericComponent(file);
    // The name is parsed before the range is applied, so one badly named SQL file fails the whole
    // discovery whatever range was asked for.
    if (!v.ok()) return Errorf("could not parse SQL migration file %q: %w", file, v.error());
    if (versionFilter(v.value(), current, target)) {
      migrations.push_back(newFoundMigration(v.value(), std::move(file)));
    }
  }

  auto code = collectCodeMigrations(fsys, dirpath, registered, current, target);
  if (!code.ok()) return code.error();
  for (auto& m : code.value()) migrations.push_back(std::move(m));

  if (migrations.empty()) return ErrNoMigrationFiles();
  return sortAndConnectMigrations(std::move(migrations));
}

}  // namespace detail

Result<int64_t> NumericComponent(std::string_view filename) {
  const std::string_view base = platform::fs::Base(filename);
  const size_t dot = base.rfind('.');
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : base.substr(dot);
  // The comparison is case-sensitive, and a name without a dot has an empty extension and fails
  // here, before the separator is looked at.
  if (ext != ".sql" && ext != kCodeMigrationExt) {
    return platform::New("migration file does not have .sql or .cpp file extension");
  }
  // The first "_" ends the version, so "1_a_b.sql" gives 1.
  const size_t sep = base.find('_');
  if (sep == std::string_view::npos) return platform::New("no filename separator '_' found");
  auto n = detail::parseInt64(base.substr(0, sep));
  if (!n.ok()) {
    return Errorf("failed to parse version from migration file: %s: %w", base, n.error());
  }
  if (n.value() < 1) return platform::New("migration version must be greater than zero");
  return n.value();
}

Result<Migrations> CollectMigrations(std::string_view dirpath, int64_t current, int64_t target) {
  Settings& set = settings();
  // The tree is dereferenced unchecked, so the settings must hold one; SetBaseFS keeps a null from
  // replacing it.
  return detail::collectMigrationsFS(*set.baseFS, dirpath, current, target,
                                     &set.registeredCodeMigrations);
}

}  // namespace vorrel
