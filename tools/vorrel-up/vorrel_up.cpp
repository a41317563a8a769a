// vorrel-up: the engine's up run over a directory of the operating system's
// files, for benchmarks and tests.
//
//   VORREL_DB_URL=postgres://... vorrel-up [--allow-missing] [--by-one] [--no-versioning] DIR
//
// Exit status 0 on success; 1 with the error on one plain-logger line.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plainlog/plainlog.h"
#include "platform/sql/sql.h"
#include "vorrel/migrate.h"
#include "vorrel/up.h"

int main(int argc, char** argv) {
  std::vector<vorrel::OptionsFunc> opts;
  std::string dir;
  bool have_dir = false;
  for (int i = 1; i < argc; i++) {
    const std::string_view arg = argv[i];
    if (arg == "--allow-missing") {
      opts.push_back(vorrel::WithAllowMissing());
    } else if (arg == "--by-one") {
      opts.push_back(vorrel::WithApplyUpByOne());
    } else if (arg == "--no-versioning") {
      opts.push_back(vorrel::WithNoVersioning());
    } else if (!have_dir && !arg.starts_with("--")) {
      dir = arg;
      have_dir = true;
    } else {
      have_dir = false;
      break;
    }
  }
  if (!have_dir) {
    platform::plainlog::Fatal(
        "usage: vorrel-up [--allow-missing] [--by-one] [--no-versioning] DIR");
  }
  const char* url = std::getenv("VORREL_DB_URL");
  if (url == nullptr || *url == '\0') platform::plainlog::Fatal("VORREL_DB_URL is not set");

  auto db = platform::sql::DatabaseHandle::Open(platform::sql::kPostgresDriverName, url);
  if (!db.ok()) platform::plainlog::Fatalf("open db: %v", db.error());
  platform::Error err = vorrel::UpToContext(platform::Context::Background(), *db.value(), dir,
                                            vorrel::settings().maxVersion, opts);
  // The run's own error is the one to report; the program ends here.
  db.value()->Close().IgnoreError();
  if (err) platform::plainlog::Fatalf("%v", err);
  return 0;
}
