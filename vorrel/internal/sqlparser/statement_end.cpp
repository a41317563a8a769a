// Whether a line outside a block ends a statement.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

#include "vorrel/internal/sqlparser/internal.h"

namespace vorrel::sqlparser {

namespace {

// Whether `s` holds "--"; lines rarely hold a hyphen at all. Sixteen bytes
// at a time where SSE2 is there: the lines are short and already in cache.
bool hasDoubleDash(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
#if defined(__SSE2__)
  if (s.size() >= 16) {
    const __m128i dash = _mm_set1_epi8('-');
    unsigned carry = 0;  // whether the byte before the block is a hyphen
    size_t i = 0;
    for (; i + 16 <= s.size(); i += 16) {
      const auto m = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), dash)));
      if (((m << 1 | carry) & m) != 0) return true;
      carry = m >> 15;
    }
    if (i == s.size()) return false;
    // The last sixteen bytes, overlapping those already seen: every pair
    // that reaches into them from before lies wholly in the blocks above.
    const auto m = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)), dash)));
    return ((m << 1) & m) != 0;
  }
#endif
  while ((p = static_cast<const char*>(memchr(p, '-', end - p))) != nullptr) {
    if (++p == end) return false;
    if (*p == '-') return true;
  }
  return false;
}

// The word scan for lines that hold "--" or may hold a word too long for a
// scan buffer: words are maximal runs of non-space characters; the first one
// that begins with "--" and every one after it are ignored, and so is a word
// that does not fit in `limit` bytes together with the white-space character
// after it (at the end of the line, in limit - 1 bytes), with every one after
// it.
bool lastKeptWordEndsWithSemicolon(std::string_view line, size_t limit) {
  bool kept = false;
  bool semicolon = false;
  size_t pos = 0;
  while (true) {
    pos += leadingSpace(line.substr(pos));
    if (pos == line.size()) break;
    const size_t start = pos;
    int spaceWidth = 0;
    while (pos < line.size()) {
      const auto b = static_cast<unsigned char>(line[pos]);
      if (b < 0x80) {
        if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
          spaceWidth = 1;
          break;
        }
        pos++;
        continue;
      }
      const decodedRune d = decodeRune(line, pos);
      if (isSpaceRune(d.rune)) {
        spaceWidth = d.width;
        break;
      }
      pos += d.width;
    }
    const size_t len = pos - start;
    const bool fits = spaceWidth > 0 ? len + spaceWidth <= limit : len + 1 <= limit;
    if (!fits) break;
    const std::string_view word = line.substr(start, len);
    if (word.starts_with("--")) break;
    kept = true;
    semicolon = word.back() == ';';
    pos += spaceWidth;
  }
  return kept && semicolon;
}

}  // namespace

bool endsWithSemicolon(std::string_view line, std::string_view* trimmed) {
  // The words are read in place; the pooled buffer bounds a word as the scan
  // buffer does.
  PooledBuffer scan;
  if (line.size() < scan.size() && !hasDoubleDash(line)) {
    // Every word fits and none begins with "--": the last word decides.
    const std::string_view t = trimRight(line);
    if (trimmed != nullptr) *trimmed = t;
    return !t.empty() && t.back() == ';';
  }
  if (trimmed != nullptr) *trimmed = trimRight(line);
  return lastKeptWordEndsWithSemicolon(line, scan.size());
}

bool endsWithSemicolon(std::string_view line) { return endsWithSemicolon(line, nullptr); }

}  // namespace vorrel::sqlparser
