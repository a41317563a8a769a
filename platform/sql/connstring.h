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
//
// Every value that libpq reads out of that text (a host, a port, a database
// name that runs on past the password's end, a query keyword or value) is
// hidden whole, however short its pieces: wherever it shows when it has at
// least kMinSecretLength bytes, as a quoted value whatever its length, and in
// the fields the client itself writes out (Shown).
class Secrets {
 public:
  static constexpr size_t kMinSecretLength = 3;

  // A password given whole (a keyword/value string, PGPASSWORD, a service
  // file): hidden where it shows.
  void Add(std::string_view password);
  // The password of a URL as written, from the ':' of its user information
  // to the '@' that ends it: hidden whole, decoded, and piece by piece.
  void AddUrlPassword(std::string_view as_written);
  // A connection value that libpq read (partly) out of a URL's password, as
  // written in the URL: hidden whole, as written and decoded.
  void AddUrlValue(std::string_view as_written);

  // `value` as a text may show it: "xxxxx" when it is a hidden value,
  // `value` itself otherwise. Secrets inside it are left to Redact.
  std::string_view Shown(std::string_view value) const;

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
  std::vector<std::string> values_;  // values read out of them, of any length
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

// One field of a postgres:// or postgresql:// URL as libpq reads it: where its
// bytes lie in the URL, still percent-encoded.
struct UriField {
  enum class Kind { kUser, kPassword, kHost, kPort, kDbname, kKeyword, kValue, kStray };
  Kind kind;
  size_t begin;
  size_t end;
};
// The fields of `uri` (which holds no fragment) in the order libpq reads
// them. Where libpq would refuse the URL the list ends; a character that
// libpq names in its refusal is the last field, as kStray. A query parameter
// without "=" is a keyword alone, the whole parameter.
std::vector<UriField> SplitUri(std::string_view uri);

}  // namespace platform::sql::detail
