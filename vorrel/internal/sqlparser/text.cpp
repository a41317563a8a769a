// UTF-8 decoding, white space, trimming and case-insensitive comparison.
#include <utf8proc.h>

#include "vorrel/internal/sqlparser/internal.h"

namespace vorrel::sqlparser {

namespace {

inline bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// White space bytes of the ASCII range.
inline bool isAsciiSpace(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

}  // namespace

decodedRune decodeRune(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const size_t n = s.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const decodedRune bad{kReplacementChar, 1};
  if (b0 < 0xC2 || b0 > 0xF4) return bad;
  if (b0 < 0xE0) {
    if (n < 2 || !isCont(p[1])) return bad;
    return {static_cast<int32_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F)), 2};
  }
  // The second byte's range depends on the first (no overlong forms, no
  // surrogates, nothing above U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (n < 2 || p[1] < lo || p[1] > hi) return bad;
  if (b0 < 0xF0) {
    if (n < 3 || !isCont(p[2])) return bad;
    return {static_cast<int32_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3};
  }
  if (n < 4 || !isCont(p[2]) || !isCont(p[3])) return bad;
  return {static_cast<int32_t>(((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                               (p[3] & 0x3F)),
          4};
}

bool isSpaceRune(int32_t r) {
  if (r < 0x80) return isAsciiSpace(static_cast<unsigned char>(r));
  switch (r) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

size_t leadingSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!isAsciiSpace(b)) break;
      i++;
      continue;
    }
    const decodedRune d = decodeRune(s, i);
    if (!isSpaceRune(d.rune) || (d.rune == kReplacementChar && d.width == 1)) break;
    i += d.width;
  }
  return i;
}

std::string_view trimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!isAsciiSpace(last)) break;
      end--;
      continue;
    }
    // Find where the last character starts, at most four bytes back; it counts
    // only when it decodes to exactly the bytes up to `end`.
    size_t start = end - 1;
    const size_t lim = end >= 4 ? end - 4 : 0;
    while (start > lim && isCont(static_cast<unsigned char>(s[start]))) start--;
    const decodedRune d = decodeRune(s.substr(0, end), start);
    if (start + d.width != end || !isSpaceRune(d.rune)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  const size_t lead = leadingSpace(s);
  return trimRight(s.substr(lead));
}

namespace {

// The simple case fold of `r`: the one code point that its case folding maps
// it to, or `r` itself. Characters whose full folding is several code points
// fold simply to their lower case form (U+1E9E to U+00DF), except U+0130,
// which has no simple fold.
int32_t simpleFold(int32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  utf8proc_int32_t out[4];
  utf8proc_int32_t cp = r;
  int last = 0;
  const utf8proc_ssize_t n =
      utf8proc_decompose_char(cp, out, 4, UTF8PROC_CASEFOLD, &last);
  if (n == 1) return out[0];
  if (r == 0x130) return r;
  return utf8proc_tolower(r);
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const decodedRune x = decodeRune(a, i);
    const decodedRune y = decodeRune(b, j);
    i += x.width;
    j += y.width;
    if (x.rune == y.rune) continue;
    if (simpleFold(x.rune) != simpleFold(y.rune)) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace vorrel::sqlparser
