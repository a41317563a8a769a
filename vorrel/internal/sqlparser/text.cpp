// Trimming white space and case-insensitive comparison.
#include <utf8proc.h>

#include "platform/text/utf8.h"
#include "vorrel/internal/sqlparser/internal.h"

namespace vorrel::sqlparser {

namespace {

inline bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

size_t leadingSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!platform::text::IsSpace(b)) break;
      i++;
      continue;
    }
    const platform::text::DecodedCodePoint d = platform::text::DecodeUtf8(s, i);
    if (!platform::text::IsSpace(d.code_point)) break;
    i += d.width;
  }
  return i;
}

std::string_view trimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!platform::text::IsSpace(last)) break;
      end--;
      continue;
    }
    // Find where the last character starts, at most four bytes back; it counts
    // only when it decodes to exactly the bytes up to `end`.
    size_t start = end - 1;
    const size_t lim = end >= 4 ? end - 4 : 0;
    while (start > lim && isCont(static_cast<unsigned char>(s[start]))) start--;
    const platform::text::DecodedCodePoint d = platform::text::DecodeUtf8(s.substr(0, end), start);
    if (start + d.width != end || !platform::text::IsSpace(d.code_point)) break;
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
  const utf8proc_ssize_t n = utf8proc_decompose_char(cp, out, 4, UTF8PROC_CASEFOLD, &last);
  if (n == 1) return out[0];
  if (r == 0x130) return r;
  return utf8proc_tolower(r);
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // An invalid byte compares as U+FFFD.
    const platform::text::DecodedCodePoint x = platform::text::DecodeUtf8(a, i);
    const platform::text::DecodedCodePoint y = platform::text::DecodeUtf8(b, j);
    i += x.width;
    j += y.width;
    if (x.OrReplacement() == y.OrReplacement()) continue;
    if (simpleFold(x.OrReplacement()) != simpleFold(y.OrReplacement())) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace vorrel::sqlparser
