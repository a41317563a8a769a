// Reading UTF-8 one character at a time, and the white space of Unicode.
//
// Thread-safety: pure functions.
#pragma once

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::text {

// The code point that a byte which starts no valid character decodes to.
inline constexpr int32_t kInvalidCodePoint = -1;
// U+FFFD REPLACEMENT CHARACTER, for callers that show invalid bytes as one.
inline constexpr int32_t kReplacementCharacter = 0xFFFD;

// One decoded character: its code point and its length in bytes.
struct DecodedCodePoint {
  int32_t code_point;  // kInvalidCodePoint for a byte that starts no valid character
  size_t width;        // 1 to 4; 1 for an invalid byte

  bool valid() const { return code_point != kInvalidCodePoint; }
  // The code point, U+FFFD in place of an invalid byte.
  int32_t OrReplacement() const { return valid() ? code_point : kReplacementCharacter; }
};

// Decodes the character that starts at s[pos] (pos < s.size()). Only the
// shortest form of a code point from U+0000 to U+10FFFF other than the
// surrogates U+D800..U+DFFF is valid; a byte that starts anything else (an
// overlong form, a surrogate, a code point above U+10FFFF, a sequence cut
// short or a stray continuation byte) decodes as kInvalidCodePoint of width
// 1, so that the next call starts at the byte after it.
inline DecodedCodePoint DecodeUtf8(std::string_view s, size_t pos = 0) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  utf8proc_int32_t r;
  const utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()) + pos,
                       static_cast<utf8proc_ssize_t>(s.size() - pos), &r);
  if (n <= 0) return {kInvalidCodePoint, 1};
  return {static_cast<int32_t>(r), static_cast<size_t>(n)};
}

// Whether `r` is white space in Unicode: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
// False for kInvalidCodePoint.
inline bool IsSpace(int32_t r) {
  if (r < 0x80) return r == ' ' || (r >= 0x09 && r <= 0x0D);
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

}  // namespace platform::text
