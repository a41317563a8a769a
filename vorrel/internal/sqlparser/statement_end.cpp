// Whether a line outside a block ends a statement.
#include "platform/text/utf8.h"
#include "vorrel/internal/sqlparser/internal.h"
#include "vorrel/internal/sqlparser/scan.h"

namespace vorrel::sqlparser {

namespace {

// Whether `s` holds "--"; lines rarely hold a hyphen at all. Each index up to
// the last byte but one stands for the pair of bytes it starts.
bool hasDoubleDash(std::string_view s) {
  if (s.size() < 2) return false;
  const char* p = s.data();
  const size_t pairs = s.size() - 1;
  const size_t at = findFirst(
      pairs,
      [p](size_t i) {
#if defined(__SSE2__)
        const __m128i dash = _mm_set1_epi8('-');
        return mask16(_mm_and_si128(_mm_cmpeq_epi8(load16(p + i), dash),
                                    _mm_cmpeq_epi8(load16(p + i + 1), dash)));
#else
        (void)i;
        return 0u;
#endif
      },
      [p](size_t i) { return p[i] == '-' && p[i + 1] == '-'; });
  return at != pairs;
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
    size_t spaceWidth = 0;
    while (pos < line.size()) {
      const auto b = static_cast<unsigned char>(line[pos]);
      if (b < 0x80) {
        if (platform::text::IsSpace(b)) {
          spaceWidth = 1;
          break;
        }
        pos++;
        continue;
      }
      const platform::text::DecodedCodePoint d = platform::text::DecodeUtf8(line, pos);
      if (platform::text::IsSpace(d.code_point)) {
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
  // The words are read in place, each bounded by kScanBufferSize as it would
  // be in a scan buffer.
  if (line.size() < kScanBufferSize && !hasDoubleDash(line)) {
    // Every word fits and none begins with "--": the last word decides.
    const std::string_view t = trimRight(line);
    if (trimmed != nullptr) *trimmed = t;
    return !t.empty() && t.back() == ';';
  }
  if (trimmed != nullptr) *trimmed = trimRight(line);
  return lastKeptWordEndsWithSemicolon(line, kScanBufferSize);
}

bool endsWithSemicolon(std::string_view line) { return endsWithSemicolon(line, nullptr); }

}  // namespace vorrel::sqlparser
