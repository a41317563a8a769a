#include "platform/sql/connstring.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/text/integer.h"

namespace platform::sql::detail {
namespace {

constexpr std::string_view kRedacted = "xxxxx";

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; invalid escapes are kept as written (libpq reports them).
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Inserts `s` unless empty or already there, keeping `v` longest first (a
// whole password is replaced before its pieces are).
void Insert(std::vector<std::string>& v, std::string s) {
  if (s.empty()) return;
  for (const auto& have : v)
    if (have == s) return;
  auto at = v.begin();
  while (at != v.end() && at->size() >= s.size()) ++at;
  v.insert(at, std::move(s));
}

constexpr std::string_view kUrlDelimiters = "/?#@:";

struct OptionsDeleter {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsDeleter>;

const char* Find(const PQconninfoOption* opts, std::string_view keyword) {
  for (const PQconninfoOption* o = opts; o->keyword; ++o)
    if (keyword == o->keyword) return o->val;
  return nullptr;
}

std::string TrimMessage(const char* msg) {
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::vector<std::string_view> SplitCommas(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// libpq's integer reading for connection options: optional blanks around
// a base-10 number that fits an int.
bool ParseIntOption(std::string_view v, int* out) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  const std::optional<int64_t> n = platform::text::ParseInt64(v);
  if (!n || *n < INT32_MIN || *n > INT32_MAX) return false;
  *out = static_cast<int>(*n);
  return true;
}

struct Problem {
  std::string what;
  std::string why;
};

std::optional<Problem> CheckInt(const PQconninfoOption* opts, const char* keyword) {
  const char* v = Find(opts, keyword);
  int n = 0;
  if (v && *v && !ParseIntOption(v, &n))
    return Problem{
        Sprintf("invalid %s", keyword),
        Sprintf("invalid integer value \"%s\" for connection option \"%s\"", v, keyword)};
  return std::nullopt;
}

std::optional<Problem> CheckEnum(const PQconninfoOption* opts, const char* keyword,
                                 std::initializer_list<std::string_view> allowed) {
  const char* v = Find(opts, keyword);
  if (!v || !*v) return std::nullopt;
  for (auto a : allowed)
    if (a == v) return std::nullopt;
  return Problem{Sprintf("invalid %s", keyword), Sprintf("invalid %s value: \"%s\"", keyword, v)};
}

// What libpq checks only while it connects, checked on the completed options.
std::optional<Problem> CheckOptions(const PQconninfoOption* opts) {
  const char* host = Find(opts, "host");
  const char* hostaddr = Find(opts, "hostaddr");
  const char* port = Find(opts, "port");
  size_t hosts = 1;
  if (hostaddr && *hostaddr)
    hosts = SplitCommas(hostaddr).size();
  else if (host && *host)
    hosts = SplitCommas(host).size();
  if (port && *port) {
    auto ports = SplitCommas(port);
    for (auto p : ports) {
      if (p.empty()) continue;
      int n = 0;
      if (!ParseIntOption(p, &n))
        return Problem{"invalid port", Sprintf("invalid integer value \"%s\" for connection "
                                               "option \"port\"",
                                               p)};
      if (n < 1 || n > 65535)
        return Problem{"invalid port", Sprintf("invalid port number: \"%s\"", p)};
    }
    if (ports.size() > 1 && ports.size() != hosts)
      return Problem{"invalid port",
                     Sprintf("could not match %d port numbers to %d hosts", ports.size(), hosts)};
  }
  if (host && hostaddr && *host && *hostaddr && SplitCommas(host).size() != hosts)
    return Problem{"invalid hostaddr",
                   Sprintf("could not match %d host names to %d hostaddr values",
                           SplitCommas(host).size(), hosts)};
  for (const char* k : {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout"})
    if (auto p = CheckInt(opts, k)) return p;
  if (auto p = CheckEnum(opts, "sslmode",
                         {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}))
    return p;
  if (auto p = CheckEnum(opts, "gssencmode", {"disable", "prefer", "require"})) return p;
  if (auto p = CheckEnum(opts, "channel_binding", {"disable", "prefer", "require"})) return p;
  if (auto p =
          CheckEnum(opts, "target_session_attrs",
                    {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"}))
    return p;
  for (const char* k : {"ssl_min_protocol_version", "ssl_max_protocol_version"})
    if (auto p = CheckEnum(opts, k, {"TLSv1", "TLSv1.1", "TLSv1.2", "TLSv1.3"})) return p;
  return std::nullopt;
}

// Sets an option's value (a copy, freed by PQconninfoFree; null for none).
void SetValue(PQconninfoOption* opts, std::string_view keyword, const char* value) {
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (keyword != o->keyword) continue;
    std::free(o->val);
    o->val = nullptr;
    if (value) {
      o->val = static_cast<char*>(std::malloc(std::strlen(value) + 1));
      if (o->val) std::strcpy(o->val, value);
    }
    return;
  }
}

// libpq completes the options from the service file only when it connects
// (PQconninfoParse reads no defaults, PQconndefaults drops the service
// file's errors). So a connection is started with one option that libpq
// refuses before it resolves or contacts any host: PQconnectStartParams
// returns at once, with the options completed as for a real connection, or
// with libpq's objection to them when it stopped earlier. The password file
// is named as a path that cannot exist, so that it is not read (and warned
// about) here as well as when connecting.
constexpr char kStopKeyword[] = "ssl_max_protocol_version";
constexpr char kStopValue[] = "stop-before-connecting";
constexpr char kNoPasswordFile[] = "/dev/null/none";

struct Completion {
  Options options;        // completed; the stop keyword's value is not the caller's
  std::string objection;  // libpq's words when it refused the options before the stop
};

Completion CompleteWithoutConnecting(const std::string& conninfo) {
  const char* keywords[] = {"dbname", "passfile", kStopKeyword, nullptr};
  const char* values[] = {conninfo.c_str(), kNoPasswordFile, kStopValue, nullptr};
  Completion out;
  PGconn* c = PQconnectStartParams(keywords, values, 1);
  if (!c) {
    out.objection = "out of memory";
    return out;
  }
  std::string msg = TrimMessage(PQerrorMessage(c));
  if (PQstatus(c) != CONNECTION_BAD || msg.find(kStopValue) == std::string::npos)
    out.objection = msg.empty() ? "libpq did not stop before connecting" : msg;
  out.options.reset(PQconninfo(c));
  PQfinish(c);
  return out;
}

// The keyword/value string with the value of every password keyword
// replaced, read the way libpq reads it (blanks around "=", single quotes,
// backslash escapes).
std::string RedactKeywordValue(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (i < s.size()) {
    if (blank(s[i])) {
      out.push_back(s[i++]);
      continue;
    }
    size_t key_start = i;
    while (i < s.size() && !blank(s[i]) && s[i] != '=') ++i;
    std::string_view key = s.substr(key_start, i - key_start);
    out.append(key);
    while (i < s.size() && blank(s[i])) out.push_back(s[i++]);
    if (i >= s.size() || s[i] != '=') continue;
    out.push_back(s[i++]);
    while (i < s.size() && blank(s[i])) out.push_back(s[i++]);
    size_t value_start = i;
    if (i < s.size() && s[i] == '\'') {
      ++i;
      while (i < s.size() && s[i] != '\'') i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
      if (i < s.size()) ++i;
    } else {
      while (i < s.size() && !blank(s[i])) i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
    }
    if (key == "password" && i > value_start)
      out.append(kRedacted);
    else
      out.append(s.substr(value_start, i - value_start));
  }
  return out;
}

// The length of a URL's "postgres://" or "postgresql://"; 0 for any other text.
size_t SchemeLength(std::string_view url) {
  if (StartsWith(url, "postgresql://")) return 13;
  if (StartsWith(url, "postgres://")) return 11;
  return 0;
}

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  const std::string_view scheme = url.substr(0, SchemeLength(url));
  if (scheme.empty()) return parts;
  parts.is_url = true;
  parts.scheme_and_slashes = scheme;
  std::string_view after = url.substr(scheme.size());
  after = after.substr(0, after.find('#'));
  std::string_view authority = after.substr(0, after.find_first_of("/?"));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    parts.rest = after;
    return parts;
  }
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  parts.user = userinfo.substr(0, colon);
  if (colon != std::string_view::npos) {
    parts.has_password = true;
    parts.password = userinfo.substr(colon + 1);
  }
  parts.rest = after.substr(at + 1);
  return parts;
}

std::vector<UriField> SplitUri(std::string_view uri) {
  using Kind = UriField::Kind;
  std::vector<UriField> fields;
  size_t p = SchemeLength(uri);
  if (p == 0) return fields;
  const size_t n = uri.size();
  const auto field = [&](Kind kind, size_t begin, size_t end) {
    fields.push_back(UriField{kind, begin, end});
  };
  const auto scan = [&](size_t from, std::string_view stops) {
    while (from < n && stops.find(uri[from]) == std::string_view::npos) ++from;
    return from;
  };
  // The user information ends at the first "@", unless a "/" comes first.
  if (size_t at = scan(p, "@/"); at < n && uri[at] == '@') {
    size_t colon = scan(p, ":@");
    field(Kind::kUser, p, colon);
    if (uri[colon] == ':') field(Kind::kPassword, colon + 1, at);
    p = at + 1;
  }
  // Hosts, each with an optional port, separated by commas.
  char stop = '\0';
  for (;;) {
    if (p < n && uri[p] == '[') {
      size_t close = uri.find(']', p + 1);
      if (close == std::string_view::npos || close == p + 1) return fields;
      field(Kind::kHost, p + 1, close);
      p = close + 1;
      if (p < n && std::string_view(":/?,").find(uri[p]) == std::string_view::npos) {
        field(Kind::kStray, p, p + 1);
        return fields;
      }
    } else {
      size_t end = scan(p, ":/?,");
      field(Kind::kHost, p, end);
      p = end;
    }
    stop = p < n ? uri[p] : '\0';
    if (stop == ':') {
      size_t end = scan(p + 1, "/?,");
      field(Kind::kPort, p + 1, end);
      p = end;
      stop = p < n ? uri[p] : '\0';
    }
    if (stop != ',') break;
    ++p;
  }
  if (stop == '/') {
    size_t end = scan(p + 1, "?");
    field(Kind::kDbname, p + 1, end);
    p = end;
    stop = p < n ? uri[p] : '\0';
  }
  if (stop != '?') return fields;
  // The query: parameters separated by "&", each a keyword, "=" and a value.
  for (p = p + 1; p < n;) {
    size_t end = scan(p, "&");
    size_t eq = scan(p, "=&");
    if (eq < end) {
      field(Kind::kKeyword, p, eq);
      field(Kind::kValue, eq + 1, end);
    } else {
      field(Kind::kKeyword, p, end);
    }
    p = end < n ? end + 1 : n;
  }
  return fields;
}

void Secrets::Add(std::string_view password) { Insert(texts_, std::string(password)); }

void Secrets::AddUrlPassword(std::string_view as_written) {
  if (as_written.empty()) return;
  for (std::string whole : {std::string(as_written), PercentDecode(as_written)}) {
    Add(whole);
    Insert(cut_, std::move(whole));
  }
  // libpq splits at the delimiters first and decodes each field after.
  const auto add_pieces = [this](std::string_view text, std::string_view delimiters) {
    size_t start = 0;
    for (;;) {
      size_t end = text.find_first_of(delimiters, start);
      std::string_view piece =
          text.substr(start, end == std::string_view::npos ? end : end - start);
      for (std::string p : {std::string(piece), PercentDecode(piece)}) {
        Add(p);
        Insert(pieces_, std::move(p));
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  };
  add_pieces(as_written, kUrlDelimiters);
  // What follows a '?' is read as the query, whose keywords and values libpq
  // splits at '&' and '=' too and may show one at a time.
  if (size_t q = as_written.find('?'); q != std::string_view::npos) {
    add_pieces(as_written.substr(q + 1), std::string(kUrlDelimiters) + "&=");
  }
}

void Secrets::AddUrlValue(std::string_view as_written) {
  for (std::string v : {std::string(as_written), PercentDecode(as_written)}) {
    if (v.size() >= kMinSecretLength) Add(v);
    Insert(values_, std::move(v));
  }
}

std::string_view Secrets::Shown(std::string_view value) const {
  if (value.empty()) return value;
  for (const auto& v : values_)
    if (value == v) return kRedacted;
  return value;
}

// A quoted value is hidden whole when it holds a secret, is one of the
// pieces or values, begins a value (a server cuts long names short), or is a
// part of a URL password long enough to say something.
bool Secrets::HiddenQuoted(std::string_view inner) const {
  if (inner.empty()) return false;
  for (const auto& t : texts_)
    if (t.size() >= kMinSecretLength && inner.find(t) != std::string_view::npos) return true;
  for (const auto& p : pieces_)
    if (inner == p) return true;
  for (const auto& v : values_)
    if (inner == v || (inner.size() >= kMinSecretLength && StartsWith(v, inner))) return true;
  if (inner.size() >= kMinSecretLength)
    for (const auto& c : cut_)
      if (c.find(inner) != std::string::npos) return true;
  return false;
}

std::string Secrets::Scrub(std::string text) const {
  if (texts_.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find('"', pos)) != std::string::npos) {
    size_t end = text.find('"', pos + 1);
    if (end == std::string::npos) break;
    if (HiddenQuoted(std::string_view(text).substr(pos + 1, end - pos - 1))) {
      text.replace(pos + 1, end - pos - 1, kRedacted);
      end = pos + 1 + kRedacted.size();
    }
    pos = end + 1;
  }
  for (const auto& s : texts_) {
    if (s.size() < kMinSecretLength) continue;
    pos = 0;
    while ((pos = text.find(s, pos)) != std::string::npos) {
      text.replace(pos, s.size(), kRedacted);
      pos += kRedacted.size();
    }
  }
  return text;
}

Error Secrets::Redact(const Error& err) const {
  if (!err) return err;
  std::vector<Error> wrapped = err.Wrapped();
  bool changed = false;
  for (Error& w : wrapped) {
    Error r = Redact(w);
    if (!(r == w)) {
      w = std::move(r);
      changed = true;
    }
  }
  std::string text = Scrub(err.Message());
  if (!changed && text == err.Message()) return err;
  return Error::Make(std::move(text), std::move(wrapped));
}

namespace {

// ParseConnString's work; its errors are not yet redacted.
Error Parse(const std::string& url, ConnString& cs) {
  UrlParts parts = SplitUrl(url);
  // A password that a "/", "?" or "#" cut short still counts as one: from
  // the first ':' of the user information to the last '@' of the whole text
  // (the template that built the URL put the host after it). The pieces that
  // libpq then reads as a host, a port, a database or a query are hidden
  // wherever they show.
  std::string_view suspect;
  if (parts.is_url) {
    std::string_view after = std::string_view(url).substr(parts.scheme_and_slashes.size());
    size_t at = after.rfind('@');
    size_t colon = after.substr(0, at == std::string_view::npos ? 0 : at).find(':');
    if (at != std::string_view::npos && colon != std::string_view::npos)
      suspect = after.substr(colon + 1, at - colon - 1);
    if (!suspect.empty() || (at != std::string_view::npos && colon != std::string_view::npos)) {
      cs.redacted.reserve(url.size());
      cs.redacted.append(parts.scheme_and_slashes).append(after.substr(0, colon)).append(":");
      cs.redacted.append(kRedacted).append(after.substr(at));
    } else {
      cs.redacted = url;
    }
    cs.secrets.AddUrlPassword(parts.password);
    cs.secrets.AddUrlPassword(suspect);
    // What libpq is given, and for each of its bytes whether it was written
    // as part of the password.
    const std::string_view whole(url);
    const size_t suspect_at = suspect.empty() ? 0 : suspect.data() - whole.data();
    std::vector<bool> from_password;
    from_password.reserve(url.size() + 8);
    const auto in_password = [&](const char* c) {
      const size_t at_url = c - whole.data();
      return at_url >= suspect_at && at_url < suspect_at + suspect.size();
    };
    const auto take = [&](const char* c) {
      cs.conninfo.push_back(*c);
      from_password.push_back(in_password(c));
    };
    const auto escape = [&](const char* c) {
      cs.conninfo.append("%40");
      from_password.insert(from_password.end(), 3, in_password(c));
    };
    // libpq splits the user information at its first '@'; the last one is
    // the separator, so the others are escaped.
    cs.conninfo.reserve(url.size() + 8);
    cs.conninfo.append(parts.scheme_and_slashes);
    from_password.resize(cs.conninfo.size(), false);
    if (parts.has_password || !parts.user.empty() ||
        whole.substr(parts.scheme_and_slashes.size()).find('@') != std::string_view::npos) {
      std::string_view no_fragment = whole.substr(parts.scheme_and_slashes.size());
      no_fragment = no_fragment.substr(0, no_fragment.find('#'));
      std::string_view authority = no_fragment.substr(0, no_fragment.find_first_of("/?"));
      size_t last_at = authority.rfind('@');
      if (last_at != std::string_view::npos) {
        for (size_t i = 0; i < last_at; ++i) {
          if (authority[i] == '@')
            escape(&authority[i]);
          else
            take(&authority[i]);
        }
        take(&authority[last_at]);
      }
    }
    if (parts.user.empty() && !parts.has_password &&
        whole.substr(parts.scheme_and_slashes.size()).find('@') != std::string_view::npos) {
      // No '@' before the first '/' or '?': the URL has no user information,
      // and what a '?' cut off stays cut off. libpq would look for the '@' up
      // to the first '/' only, so an '@' before that is escaped.
      size_t slash = parts.rest.find('/');
      for (size_t i = 0; i < parts.rest.size(); ++i) {
        if (parts.rest[i] == '@' && (slash == std::string_view::npos || i < slash))
          escape(&parts.rest[i]);
        else
          take(&parts.rest[i]);
      }
    } else {
      for (const char& c : parts.rest) take(&c);
    }
    // Every value that libpq reads out of the password's text is hidden
    // whole. The password alone, read as it was written, is hidden as before.
    const std::string password = PercentDecode(suspect);
    for (const UriField& f : SplitUri(cs.conninfo)) {
      bool touches = false;
      for (size_t i = f.begin; i < f.end && !touches; ++i) touches = from_password[i];
      if (!touches) continue;
      std::string_view as_written = std::string_view(cs.conninfo).substr(f.begin, f.end - f.begin);
      if (f.kind == UriField::Kind::kPassword && PercentDecode(as_written) == password) continue;
      cs.secrets.AddUrlValue(as_written);
    }
    // libpq names the escape it refuses ("forbidden value %00 in ...").
    if (suspect.find("%00") != std::string_view::npos) cs.secrets.Add("%00");
  } else {
    cs.conninfo = url;
    cs.redacted = RedactKeywordValue(url);
  }

  auto fail = [&](std::string_view what, const std::string& why) -> Error {
    if (why.empty()) return Errorf("cannot parse `%s`: %s", cs.redacted, what);
    return Errorf("cannot parse `%s`: %s (%s)", cs.redacted, what, why);
  };

  if (parts.is_url) {
    for (char c : url) {
      auto u = static_cast<unsigned char>(c);
      if (u == ' ') return fail("failed to parse as URL", "the URL holds a blank");
      if (u < 0x20 || u == 0x7f)
        return fail("failed to parse as URL", "the URL holds a control character");
    }
  }

  char* errmsg = nullptr;
  Options opts(PQconninfoParse(cs.conninfo.c_str(), &errmsg));
  if (!opts) {
    std::string why = TrimMessage(errmsg);
    if (errmsg) PQfreemem(errmsg);
    return fail(parts.is_url ? "failed to parse as URL" : "failed to parse as keyword/value string",
                why);
  }
  if (!parts.is_url) {
    if (const char* pw = Find(opts.get(), "password"); pw && *pw) cs.secrets.Add(pw);
    cs.redacted = cs.secrets.Scrub(std::move(cs.redacted));
  }

  // Completes the options with libpq's defaults: PG* variables, the service
  // that PGSERVICE names and the built-in defaults.
  Options defaults(PQconndefaults());
  if (defaults) {
    for (PQconninfoOption* o = opts.get(); o->keyword; ++o) {
      if (o->val) continue;
      const char* d = Find(defaults.get(), o->keyword);
      if (!d) continue;
      o->val = static_cast<char*>(std::malloc(std::strlen(d) + 1));  // freed by PQconninfoFree
      if (o->val) std::strcpy(o->val, d);
    }
    if (const char* pw = Find(defaults.get(), "password"); pw && *pw) cs.secrets.Add(pw);
  }
  if (const char* env = std::getenv("PGPASSWORD"); env && *env) cs.secrets.Add(env);
  if (auto problem = CheckOptions(opts.get())) return fail(problem->what, problem->why);

  // The same with libpq's own completion, which also reads the service that
  // the text itself names and reports a service it cannot find.
  Completion completed = CompleteWithoutConnecting(cs.conninfo);
  if (completed.options) {
    SetValue(completed.options.get(), kStopKeyword, Find(opts.get(), kStopKeyword));
    const char* pw = Find(completed.options.get(), "password");
    if (pw && *pw) cs.secrets.Add(pw);
    if (auto problem = CheckOptions(completed.options.get()))
      return fail(problem->what, problem->why);
  }
  if (!completed.objection.empty()) {
    const char* service = Find(opts.get(), "service");
    return fail(service && *service ? "invalid service" : "invalid connection options",
                completed.objection);
  }
  return {};
}

}  // namespace

Result<ConnString> ParseConnString(const std::string& url) {
  ConnString cs;
  if (Error e = Parse(url, cs)) return cs.secrets.Redact(e);
  return cs;
}

}  // namespace platform::sql::detail
