// The SQL migration file parser.
//
// A migration file has an Up section ("-- +vorrel Up") and an optional Down
// section ("-- +vorrel Down") after it. Outside a block, a statement ends at
// the first line whose last word (ahead of any "--" word) ends with ";"; a
// block from "-- +vorrel StatementBegin" to "-- +vorrel StatementEnd" is one
// statement whatever it holds. "-- +vorrel NO TRANSACTION" makes the file run
// without a transaction, "-- +vorrel ENVSUB ON" / "OFF" switch substitution of
// environment variables into the collected lines. docs/migration-files.md
// describes the format for the people who write the files.
//
// Thread-safety: ParseSQLMigration keeps its working state to itself; calls on
// different readers may run at the same time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/fs/fs.h"

namespace vorrel::sqlparser {

// The direction of a parse: which section's statements are collected.
enum class Direction { Up, Down };

// true gives Up, false gives Down.
constexpr Direction FromBool(bool up) { return up ? Direction::Up : Direction::Down; }

// "up" or "down".
constexpr std::string_view String(Direction d) { return d == Direction::Up ? "up" : "down"; }

// The text form for %v and %s.
inline std::string FormatValue(Direction d) { return std::string(String(d)); }

// What one direction of a migration file runs.
struct ParsedMigration {
  std::vector<std::string> stmts;  // in file order, each trimmed
  bool useTx = false;              // false when the file says NO TRANSACTION
};

// Reads the migration file `r` once, from where it stands to its end, and
// gives the statements of `direction` and whether they run in a transaction.
// `r` is not closed. With `debug` every line and every step of the state
// machine is echoed to the plain logger. A failure gives only the error.
platform::Result<ParsedMigration> ParseSQLMigration(platform::fs::Reader& r, Direction direction,
                                                    bool debug);

// Where the messages about a misplaced annotation send the reader.
inline constexpr std::string_view formatDocLink = "docs/migration-files.md";

}  // namespace vorrel::sqlparser
