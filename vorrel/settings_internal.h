// The two compiled patterns of clearStatement: fixed texts, compiled once on
// first use and never destroyed.
#pragma once

namespace re2 {
class RE2;
}  // namespace re2

namespace vorrel {

// A line starting with "--" and the line ends after it. Both patterns match
// bytes: a line is matched whether or not it is valid UTF-8.
const re2::RE2& matchSQLComments();
// An empty line and the line ends after it.
const re2::RE2& matchEmptyEOL();

}  // namespace vorrel
