#pragma once

// The bytes that end a run a JSON string holds as it stands, found sixteen at a time; shared by
// the writer's escaper and the scanner.
#if defined(__x86_64__)
#include <emmintrin.h>

namespace zarn::platform::json {

// A bit for each byte of `v` that is a quote, a backslash or a control byte, and with `high` also
// for each byte from 0x80 up: as signed bytes, those and the control bytes are the ones below a
// space.
inline unsigned string_stops(__m128i v, bool high) {
  const __m128i quote_or_backslash =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const __m128i control = high ? _mm_cmplt_epi8(v, _mm_set1_epi8(0x20))
                               : _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quote_or_backslash, control)));
}

}  // namespace zarn::platform::json
#endif
