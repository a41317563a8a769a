// Test support: files of the source tree, read at run time, so that a test
// compares with the file itself rather than with a copy pasted into it.
//
//   std::string sql = platform::testkit::ReadSourceFile("migrations/1_a.sql");
#pragma once

#include <string>
#include <string_view>

namespace platform::testkit {

// The absolute path of `relative` in the source tree this build was
// configured from.
std::string SourcePath(std::string_view relative);

// The bytes of SourcePath(relative). Throws std::runtime_error when the file
// cannot be read.
std::string ReadSourceFile(std::string_view relative);

}  // namespace platform::testkit
