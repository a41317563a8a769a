// Connection strings for libpq: checking that one can be used, the form shown
// in messages, and keeping passwords out of every text.
//
// Thread-safety: every function here may be called from any thread; they read
// the process environment (the PG* variables) at the moment of the call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace platform::sql::detail {

struct ConnString {
  // What libpq is given (expand_dbname): the URL with its user information
  // made unambiguous for libpq, or the keyword/value string unchanged.
  std::string conninfo;
  // The text as given, with the password replaced by "xxxxx".
  std::string redacted;
  // Texts that must never appear in a message: the password as written, as
  // decoded, and the one from PGPASSWORD.
  std::vector<std::string> secrets;
};

// Parses `url` (a postgres:// or postgresql:// URL, or a keyword/value
// string), completes it with libpq's defaults (PG* variables, service file)
// and checks what libpq itself would only check while connecting: port
// numbers, their count, the enumerated options and the integer ones. Fails
// with "cannot parse `<redacted>`: <what> (<libpq's words>)".
Result<ConnString> ParseConnString(const std::string& url);

// `text` with every secret of at least kMinSecretLength bytes replaced by
// "xxxxx". Shorter passwords are left alone: replacing every "a" of a message
// hides nothing and ruins the message.
inline constexpr size_t kMinSecretLength = 3;
std::string Scrub(std::string text, const std::vector<std::string>& secrets);

// The password of a URL's user information, percent-decoding undone or not;
// empty when there is none.
struct UrlParts {
  bool is_url = false;
  std::string_view scheme_and_slashes;  // "postgres://"
  std::string_view user;                // before the first ':' of the user information
  bool has_password = false;
  std::string_view password;            // raw, as written
  std::string_view rest;                // host, port, path, query (no fragment)
};
UrlParts SplitUrl(std::string_view url);

}  // namespace platform::sql::detail
