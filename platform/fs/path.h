// Slash-separated path texts, handled lexically (nothing touches a file).
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace platform::fs {

// The shortest equivalent path: repeated slashes become one, "." elements are
// dropped, an element followed by ".." is dropped with it, ".." right after a
// leading "/" is dropped, and an empty result becomes ".". Leading ".." of a
// relative path stay.
std::string Clean(std::string_view path);

// The last element of `path`: trailing slashes are dropped first; "." for an
// empty path, "/" for one of slashes only. A view into `path` or a literal.
std::string_view Base(std::string_view path);

// The non-empty parts joined with "/" and cleaned; "" when both are empty.
std::string Join(std::string_view a, std::string_view b);

}  // namespace platform::fs
