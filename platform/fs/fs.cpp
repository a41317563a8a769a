#include "platform/fs/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/errors/errors.h"
#include "platform/fs/path.h"
#include "platform/text/utf8.h"

namespace platform::fs {

const Error& ErrNotExist() {
  static const Error e = New("file does not exist");
  return e;
}

const Error& ErrBadPattern() {
  static const Error e = New("syntax error in pattern");
  return e;
}

Error PathError(std::string_view op, std::string_view path, int errno_value) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in `buf`.
  const char* text = strerror_r(errno_value, buf, sizeof buf);
  std::string message;
  message.reserve(op.size() + path.size() + 32);
  message.append(op).push_back(' ');
  message.append(path).append(": ").append(text);
  std::vector<Error> wrapped;
  if (errno_value == ENOENT || errno_value == ENOTDIR) wrapped.push_back(ErrNotExist());
  return Error::Make(std::move(message), std::move(wrapped));
}

namespace {

// Splits off the pattern's next chunk: a run of leading stars, then the text
// up to the next star outside a class.
struct Chunk {
  bool star = false;
  std::string_view text;
};

Chunk ScanChunk(std::string_view& pattern) {
  Chunk c;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    c.star = true;
  }
  bool in_class = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const char ch = pattern[i];
    if (ch == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (ch == '[') {
      in_class = true;
    } else if (ch == ']') {
      in_class = false;
    } else if (ch == '*' && !in_class) {
      break;
    }
  }
  c.text = pattern.substr(0, i);
  pattern.remove_prefix(i);
  return c;
}

// One character of a class: itself or escaped; a bare "-" or "]" here, or a
// class that ends without "]", is malformed.
bool ClassChar(std::string_view& chunk, char32_t* r) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  // A byte that starts no valid character counts as one character U+FFFD.
  const text::DecodedCodePoint d = text::DecodeUtf8(chunk);
  *r = static_cast<char32_t>(d.OrReplacement());
  chunk.remove_prefix(d.width);
  return !chunk.empty();
}

enum class ChunkMatch { kMatch, kNoMatch, kBad };

// Matches `chunk` (no stars) against the start of `s`, leaving the rest in
// `rest`. The whole chunk is read even after a mismatch, so that a malformed
// chunk is reported whatever the name.
ChunkMatch MatchChunk(std::string_view chunk, std::string_view s, std::string_view* rest) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          const text::DecodedCodePoint d = text::DecodeUtf8(s);
          r = static_cast<char32_t>(d.OrReplacement());
          if (r == '/') failed = true;
          s.remove_prefix(d.width);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && (chunk[0] == '^' || chunk[0] == '!')) {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool in = false;
        int ranges = 0;
        for (;;) {
          if (!chunk.empty() && chunk[0] == ']' && ranges > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo, hi;
          if (!ClassChar(chunk, &lo)) return ChunkMatch::kBad;
          hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!ClassChar(chunk, &hi)) return ChunkMatch::kBad;
          }
          if (lo <= r && r <= hi) in = true;
          ++ranges;
        }
        if (in == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') {
            failed = true;
          } else {
            s.remove_prefix(text::DecodeUtf8(s).width);
          }
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return ChunkMatch::kBad;
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) {
            failed = true;
          } else {
            s.remove_prefix(1);
          }
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return ChunkMatch::kNoMatch;
  *rest = s;
  return ChunkMatch::kMatch;
}

// After a mismatch: whether the rest of the pattern is well formed.
bool RestWellFormed(std::string_view pattern) {
  std::string_view ignored;
  while (!pattern.empty()) {
    Chunk c = ScanChunk(pattern);
    if (MatchChunk(c.text, "", &ignored) == ChunkMatch::kBad) return false;
  }
  return true;
}

bool HasMeta(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

// Matches the entries of `dir` against `elem` and appends their paths.
void GlobDir(ReadDirFS& fsys, const std::string& dir, std::string_view elem,
             std::vector<std::string>& out) {
  auto entries = fsys.ReadDir(dir);
  if (!entries.ok()) return;
  for (const DirEntry& e : entries.value()) {
    auto m = Match(elem, e.name);
    if (m.ok() && m.value()) out.push_back(Join(dir, e.name));
  }
}

// `pattern` is known to be well formed.
void GlobInto(ReadDirFS& fsys, std::string_view pattern, std::vector<std::string>& out) {
  const size_t slash = pattern.rfind('/');
  std::string dir;
  std::string_view elem;
  if (slash == std::string_view::npos) {
    dir = ".";
    elem = pattern;
  } else {
    std::string_view d = pattern.substr(0, slash);
    elem = pattern.substr(slash + 1);
    dir = d.empty() ? "/" : Clean(d);
  }
  if (!HasMeta(dir)) {
    GlobDir(fsys, dir, elem, out);
    return;
  }
  std::vector<std::string> dirs;
  GlobInto(fsys, dir, dirs);
  for (const std::string& d : dirs) GlobDir(fsys, d, elem, out);
}

}  // namespace

Result<bool> Match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = ScanChunk(pattern);
    if (c.star && c.text.empty()) {
      // A trailing star takes the rest of the name within one element.
      return name.find('/') == std::string_view::npos;
    }
    std::string_view rest;
    ChunkMatch m = MatchChunk(c.text, name, &rest);
    if (m == ChunkMatch::kBad) return ErrBadPattern();
    if (m == ChunkMatch::kMatch && (rest.empty() || !pattern.empty())) {
      name = rest;
      continue;
    }
    bool matched = false;
    if (c.star) {
      // Let the star take one more character at a time, never a "/".
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        m = MatchChunk(c.text, name.substr(i + 1), &rest);
        if (m == ChunkMatch::kMatch) {
          if (pattern.empty() && !rest.empty()) continue;
          name = rest;
          matched = true;
          break;
        }
      }
    }
    if (matched) continue;
    if (!RestWellFormed(pattern)) return ErrBadPattern();
    return false;
  }
  return name.empty();
}

Result<std::vector<std::string>> GlobByListing(ReadDirFS& fsys, std::string_view pattern) {
  auto valid = Match(pattern, "");
  if (!valid.ok()) return valid.error();
  std::vector<std::string> out;
  GlobInto(fsys, pattern, out);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace platform::fs
