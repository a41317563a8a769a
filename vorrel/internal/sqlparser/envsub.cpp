// Substitution of environment variables into one line.
//
//   $NAME ${NAME}          the value; empty when unset
//   ${NAME:-WORD}          the value when set and not empty, else WORD
//   ${NAME-WORD}           the value when set, else WORD
//   ${NAME?WORD}           the value when set, else fails with WORD or "not set"
//   ${NAME:OFFSET[:LENGTH]} a byte range of the value
//   \$ and $$ give "$"; "\\" and "$(" are copied; a "$" at the end is copied.
//
// A line is read once, building the text and looking each variable up as it
// comes. A syntax error anywhere in the line is reported ahead of a variable
// that cannot be resolved: after such a variable the rest of the line is only
// checked. A WORD that is not needed is passed over without lookups. Nesting is kept on an explicit
// stack, so deep nesting costs heap, not call depth.
#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/text/integer.h"
#include "platform/text/utf8.h"
#include "vorrel/internal/sqlparser/internal.h"
#include "vorrel/internal/sqlparser/scan.h"

namespace vorrel::sqlparser {

envValue envWrapper::Get(const std::string& key) const {
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return {};
  return {std::string_view(v), true};
}

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The bytes that end a run of plain text: "\\", "$", "}" and every byte of a
// non-ASCII character.
struct specialBytes {
  bool bits[256] = {};
  constexpr specialBytes() {
    bits[static_cast<unsigned char>('\\')] = true;
    bits[static_cast<unsigned char>('$')] = true;
    bits[static_cast<unsigned char>('}')] = true;
    for (int b = 0x80; b < 256; b++) bits[b] = true;
  }
};
constexpr specialBytes kSpecial;

// The length of the run of plain text at the start of `s`: bytes up to the
// first one that kSpecial marks. Sixteen bytes at a time where SSE2 is there.
size_t plainRun(std::string_view s) {
  const char* p = s.data();
  return findFirst(
      s.size(),
      [p](size_t i) {
#if defined(__SSE2__)
        const __m128i v = load16(p + i);
        const __m128i dollar = _mm_cmpeq_epi8(v, _mm_set1_epi8('$'));
        const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
        const __m128i brace = _mm_cmpeq_epi8(v, _mm_set1_epi8('}'));
        // The top bit of `v` marks the non-ASCII bytes.
        return mask16(_mm_or_si128(_mm_or_si128(dollar, backslash), _mm_or_si128(brace, v)));
#else
        (void)i;
        return 0u;
#endif
      },
      [p](size_t i) { return kSpecial.bits[static_cast<unsigned char>(p[i])]; });
}

// The ASCII bytes that go on a name: letters, digits and "_".
struct nameBytes {
  bool bits[128] = {};
  constexpr nameBytes() {
    for (int b = 'a'; b <= 'z'; b++) bits[b] = true;
    for (int b = 'A'; b <= 'Z'; b++) bits[b] = true;
    for (int b = '0'; b <= '9'; b++) bits[b] = true;
    bits[static_cast<unsigned char>('_')] = true;
  }
};
constexpr nameBytes kNameByte;

bool isLetter(int32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool isNameCharacter(int32_t r) {
  if (r < 0x80) {
    return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '_';
  }
  if (isLetter(r)) return true;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// The character at `pos` for a message: U+FFFD past the end or for a byte that
// is not valid UTF-8.
platform::fmt::CodePoint codePointAt(std::string_view line, size_t pos) {
  if (pos >= line.size()) return {-1};
  return {platform::text::DecodeUtf8(line, pos).OrReplacement()};
}

// Appends `s`, each byte that is not part of a valid UTF-8 character as U+FFFD.
void appendValid(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) run++;
    out.append(s.data() + i, run - i);
    i = run;
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80) {
      const platform::text::DecodedCodePoint d = platform::text::DecodeUtf8(s, i);
      if (!d.valid()) {
        out.append(kReplacementUtf8);
      } else {
        out.append(s.data() + i, d.width);
      }
      i += d.width;
    }
  }
}

bool isAscii(std::string_view s) {
  const char* p = s.data();
  return findFirst(
             s.size(),
             [p](size_t i) {
#if defined(__SSE2__)
               return mask16(load16(p + i));
#else
               (void)i;
               return 0u;
#endif
             },
             [p](size_t i) { return static_cast<unsigned char>(p[i]) >= 0x80; }) == s.size();
}

// A signed decimal integer: an optional sign and decimal digits, with white
// space around them.
platform::Result<int64_t> parseInt(std::string_view text) {
  const std::string_view s = trim(text);
  platform::text::IntError why;
  if (const auto v = platform::text::ParseInt64(s, &why)) return *v;
  if (why == platform::text::IntError::kRange) {
    return platform::Errorf("parsing %q: value out of range", s);
  }
  return platform::Errorf("parsing %q: invalid syntax", s);
}

// The byte range of a value of `n` bytes that OFFSET and LENGTH select.
std::string_view substring(std::string_view value, int64_t offset, bool hasLength, int64_t length) {
  const auto n = static_cast<int64_t>(value.size());
  int64_t o = offset < 0 ? offset + n : offset;
  if (o < 0) o = 0;
  if (o > n) o = n;
  int64_t end = n;
  if (hasLength) {
    if (length >= 0) {
      end = length > n - o ? n : o + length;
    } else {
      end = n + length;
      if (end < o) end = o;
    }
  }
  return value.substr(static_cast<size_t>(o), static_cast<size_t>(end - o));
}

}  // namespace

platform::Error envSubstituter::run(std::string_view line, std::string* out) {
  // Lookups go on only until the first reference that cannot be resolved;
  // a syntax error anywhere in the line still wins over that one.
  const size_t n = line.size();
  frames_.clear();
  // While skip > 0 nothing is written and nothing is looked up; the first
  // pass skips the whole line.
  int64_t skip = out == nullptr ? 1 : 0;
  std::string_view name;

  auto lookup = [&](std::string_view key) {
    key_.assign(key);
    return env_.Get(key_);
  };
  auto emit = [&](std::string_view s) {
    if (skip == 0) out->append(s);
  };
  // Reads a name at `pos`; false (and the error) when none begins there.
  auto readName = [&](size_t& pos, platform::Error& err) {
    const size_t start = pos;
    if (pos >= n || !isLetter(platform::text::DecodeUtf8(line, pos).code_point)) {
      err = platform::Errorf("Expected identifier to start with a letter, got %c",
                             codePointAt(line, pos));
      return false;
    }
    while (pos < n) {
      const auto b = static_cast<unsigned char>(line[pos]);
      if (b < 0x80) {
        if (!kNameByte.bits[b]) break;
        pos++;
        continue;
      }
      const platform::text::DecodedCodePoint d = platform::text::DecodeUtf8(line, pos);
      if (!isNameCharacter(d.code_point)) break;
      pos += d.width;
    }
    name = line.substr(start, pos - start);
    return true;
  };

  size_t pos = 0;
  platform::Error err;
  platform::Error unresolved;
  while (pos < n) {
    const char c = line[pos];
    if (c == '}' && !frames_.empty()) {
      // The end of the innermost WORD.
      const frame f = frames_.back();
      frames_.pop_back();
      pos++;
      if (f.skipWord) {
        skip--;
      } else if (f.op == '?' && skip == 0) {
        std::string_view word = std::string_view(*out).substr(f.captureStart);
        unresolved =
            platform::New(platform::Sprintf("$%s: %s", f.name, word.empty() ? "not set" : word));
        // The rest of the line is only read for its syntax, which comes first.
        skip = std::numeric_limits<int64_t>::max() / 2;
      }
      continue;
    }
    if (c == '\\') {
      if (pos + 1 < n && line[pos + 1] == '\\') {
        emit("\\\\");
        pos += 2;
      } else if (pos + 1 < n && line[pos + 1] == '$') {
        emit("$");
        pos += 2;
      } else {
        emit("\\");
        pos++;
      }
      continue;
    }
    if (c == '$') {
      if (pos + 1 == n) {
        emit("$");
        pos++;
        continue;
      }
      const char next = line[pos + 1];
      if (next == '$') {
        emit("$");
        pos += 2;
        continue;
      }
      if (next == '(') {
        emit("$(");
        pos += 2;
        continue;
      }
      if (next != '{') {
        pos++;
        if (!readName(pos, err)) return err;
        if (skip == 0) out->append(lookup(name).value);
        continue;
      }
      pos += 2;
      if (!readName(pos, err)) return err;
      if (pos >= n) return platform::Errorf("Expected an operator, got %c", codePointAt(line, pos));
      const char op = line[pos];
      if (op == '}') {
        pos++;
        if (skip == 0) out->append(lookup(name).value);
        continue;
      }
      if (op == ':' && !(pos + 1 < n && line[pos + 1] == '-')) {
        // ${NAME:OFFSET} or ${NAME:OFFSET:LENGTH}
        pos++;
        const size_t offStart = pos;
        while (pos < n && line[pos] != ':' && line[pos] != '}') pos++;
        const std::string_view offText = line.substr(offStart, pos - offStart);
        std::string_view lenText;
        const bool hasLength = !(pos < n && line[pos] == '}');
        if (hasLength) {
          if (pos < n) pos++;
          const size_t lenStart = pos;
          while (pos < n && line[pos] != '}') pos++;
          lenText = line.substr(lenStart, pos - lenStart);
        }
        auto offset = parseInt(offText);
        if (!offset.ok()) return platform::Errorf("Unable to parse offset: %v", offset.error());
        int64_t length = 0;
        if (hasLength) {
          auto parsed = parseInt(lenText);
          if (!parsed.ok()) return platform::Errorf("Unable to parse length: %v", parsed.error());
          length = parsed.value();
        }
        if (pos >= n) {
          return platform::Errorf("Expected brace expansion to end with }, got %c",
                                  codePointAt(line, pos));
        }
        pos++;
        if (skip == 0)
          out->append(substring(lookup(name).value, offset.value(), hasLength, length));
        continue;
      }
      frame f{op, name, true, 0};
      if (op == ':') {
        pos += 2;
      } else if (op == '-' || op == '?') {
        pos++;
      } else {
        return platform::Errorf("Expected an operator, got %c", codePointAt(line, pos));
      }
      if (skip == 0) {
        const envValue v = lookup(name);
        const bool useValue = op == ':' ? v.found && !v.value.empty() : v.found;
        if (useValue) {
          out->append(v.value);
        } else {
          f.skipWord = false;
          f.captureStart = out->size();
        }
      }
      if (f.skipWord) skip++;
      frames_.push_back(f);
      continue;
    }
    // Plain text, up to the next byte that may mean something.
    const size_t start = pos;
    pos += plainRun(line.substr(pos));
    if (pos > start) {
      emit(line.substr(start, pos - start));
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {  // a '}' outside any WORD
      emit(line.substr(pos, 1));
      pos++;
      continue;
    }
    const platform::text::DecodedCodePoint d = platform::text::DecodeUtf8(line, pos);
    emit(d.valid() ? line.substr(pos, d.width) : kReplacementUtf8);
    pos += d.width;
  }
  if (!frames_.empty()) {
    return platform::Errorf("Expected brace expansion to end with }, got %c", codePointAt(line, n));
  }
  return unresolved;
}

platform::Error envSubstituter::Append(std::string_view line, std::string& out) {
  if (memchr(line.data(), '$', line.size()) == nullptr) {
    // Nothing to substitute: the line itself, with invalid bytes replaced.
    if (isAscii(line)) {
      out.append(line);
    } else {
      appendValid(out, line);
    }
    return {};
  }
  const size_t before = out.size();
  if (platform::Error err = run(line, &out)) {
    out.resize(before);
    return err;
  }
  return {};
}

platform::Error envSubstituter::Check(std::string_view line) {
  if (memchr(line.data(), '$', line.size()) == nullptr) return {};
  // Only a required value (${NAME?WORD}) fails on what the environment
  // holds; without one the syntax alone decides.
  if (memchr(line.data(), '?', line.size()) == nullptr) return run(line, nullptr);
  scratch_.clear();
  return run(line, &scratch_);
}

platform::Result<std::string> envsubst(std::string_view line) {
  envSubstituter s;
  std::string out;
  if (platform::Error err = s.Append(line, out)) return err;
  return out;
}

}  // namespace vorrel::sqlparser
