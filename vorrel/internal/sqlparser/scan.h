// Finding the first byte (or pair of bytes) of a kind in a line, sixteen
// bytes at a time where SSE2 is there. Internal to the parser; the lines are
// short and already in cache, so the scans are inline and take their tests as
// template arguments, never through a function pointer.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>

namespace vorrel::sqlparser {

// The first index i < n for which at(i) holds, or n when there is none.
//
// block(i), called only with i + 16 <= n, gives the same test for the sixteen
// indexes i..i+15 at once: a mask with bit k set when at(i + k) holds. With
// SSE2 and n >= 16 the indexes go sixteen at a time, and a last block of the
// final sixteen indexes overlaps those already seen (its bits for them are
// dropped); otherwise, and without SSE2, at(i) is asked one index at a time.
template <typename Block, typename At>
inline size_t findFirst(size_t n, Block&& block, At&& at) {
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    for (; i + 16 <= n; i += 16) {
      if (const unsigned m = block(i)) return i + static_cast<size_t>(__builtin_ctz(m));
    }
    if (i == n) return n;
    const unsigned m = block(n - 16) >> (16 - (n - i));
    return m != 0 ? i + static_cast<size_t>(__builtin_ctz(m)) : n;
  }
#else
  (void)block;
#endif
  while (i < n && !at(i)) i++;
  return i;
}

#if defined(__SSE2__)
// The sixteen bytes at `p`, which need no alignment.
inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The mask of a block comparison: bit k from the top bit of byte k.
inline unsigned mask16(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
#endif

}  // namespace vorrel::sqlparser
