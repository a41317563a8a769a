// A code migration registered by a static initialiser, before main, in a file
// whose initialisers run ahead of the engine's own: the registration and the
// settings' defaults both hold afterwards. Its own executable, so that the
// other tests see the registry empty, as it is at process start.
#include <gtest/gtest.h>

#include "platform/errors/error.h"
#include "vorrel/log.h"
#include "vorrel/migrate.h"
#include "vorrel/migration.h"
#include "vorrel/osfs.h"

namespace vorrel {
namespace {

const platform::Error registered =
    AddNamedMigrationContext("db/00007_static_step.cpp", nullptr, nullptr);

TEST(StaticRegistration, BeforeMainKeepsTheRecordAndTheDefaults) {
  EXPECT_FALSE(registered) << registered.Message();
  const Settings& set = settings();
  ASSERT_EQ(set.registeredCodeMigrations.size(), 1u);
  const Migration& m = *set.registeredCodeMigrations.at(7);
  EXPECT_EQ(m.Source, "db/00007_static_step.cpp");
  EXPECT_TRUE(m.Registered && m.UseTx);
  EXPECT_NE(dynamic_cast<osFS*>(set.baseFS.get()), nullptr);
  EXPECT_NE(dynamic_cast<stdLogger*>(set.log.get()), nullptr);
  EXPECT_NE(set.store, nullptr);
  EXPECT_EQ(set.tableName, "vorrel_db_version");
}

}  // namespace
}  // namespace vorrel
