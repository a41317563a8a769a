// Connection strings for libpq: checking that one can be used, the form shown
// in messages, and keeping passwords out of every text.
//
// Thread-safety: every function here may be called from any thread; they read
// the process environment (the PG* variables) and the service file at the
// moment of the call. A Secrets is immutable once its ConnString is made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace platform::sql::detail {

// What no text of the client may show, and the one place where its texts
// are cleaned of it: every error that leaves the client (pool creation,
// connecting, statements) is passed through Redact on its way out.
//
// A password that reached the client inside a URL may have been cut by the
// URL's delimiters ("/", "?", "#", "@", ":") into pieces that libpq then read
// as a host, a port, a database name or a query; each piece of at least
// kMinSecretLength bytes is hidden wherever it shows, as written and as
// libpq decodes it. Shorter pieces are hidden only as a whole quoted value
// (a port "ab"): replacing every "a" of a message hides nothing and ruins the
// message. Replacements read "xxxxx".
class Secrets {
 public:
  static constexpr size_t kMinSecretLength = 3;

  // A password given whole (a keyword/value string, PGPASSWORD, a service
  // file): hidden where it shows.
  void Add(std::string_view password);
  // The password of a URL as written, from the ':' of its user information
  // to the '@' that ends it: hidden whole, decoded, and piece by piece.
  void AddUrlPassword(std::string_view as_written);

  // `text` with every quoted value that holds a secret, and then every
  // secret, replaced.
  std::string Scrub(std::string text) const;
  // `err` with its text and those of the errors it wraps scrubbed. `err`
  // itself when nothing needed hiding, so that Is still finds it.
  Error Redact(const Error& err) const;
  template <typename T>
  Result<T> Redact(Result<T> r) const {
    if (r.ok()) return r;
    return Redact(r.error());
  }

 private:
  bool HiddenQuoted(std::string_view inner) const;

  std::vector<std::string> texts_;   // hidden wherever they show, longest first
  std::vector<std::string> cut_;     // URL passwords, as written and decoded
  std::vector<std::string> pieces_;  // their pieces, of any length
};

struct ConnString {
  // What libpq is given (expand_dbname): the URL with its user information
  // made unambiguous for libpq, or the keyword/value string unchanged.
  std::string conninfo;
  // The text as given, with the password replaced by "xxxxx".
  std::string redacted;
  // The passwords the client knows of: in the URL, in PGPASSWORD, in the
  // service file.
  Secrets secrets;
};

// Parses `url` (a postgres:// or postgresql:// URL, or a keyword/value
// string), completes it the way libpq does when it connects (PG* variables,
// the service file, built-in defaults) without connecting, and checks what
// libpq itself would only check while connecting: port numbers, their
// count, the enumerated options and the integer ones. Fails with
// "cannot parse `<redacted>`: <what> (<libpq's words>)".
Result<ConnString> ParseConnString(const std::string& url);

// The password of a URL's user information, percent-decoding undone or not;
// empty when there is none.
struct UrlParts {
  bool is_url = false;
  std::string_view scheme_and_slashes;  // "postgres://"
  std::string_view user;                // before the first ':' of the user information
  bool has_password = false;
  std::string_view password;  // raw, as written
  std::string_view rest;      // host, port, path, query (no fragment)
};
UrlParts SplitUrl(std::string_view url);

}  // namespace platform::sql::detail
