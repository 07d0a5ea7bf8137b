#include "platform/text/utf8.hpp"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zarn::platform::text {
namespace {

// Length of the well-formed sequence starting at bytes[i], or 0 if it is not one. When it is not,
// `invalid_length` receives the length of the maximal invalid subpart (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t& invalid_length) {
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t lead = at(i);
  invalid_length = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= bytes.size()) {
      invalid_length = k;
      return 0;
    }
    const std::uint8_t b = at(i + k);
    const bool ok = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      invalid_length = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

namespace {

// One byte after another from `i`, a character boundary below which the text is well-formed.
std::size_t valid_prefix_from(std::string_view bytes, std::size_t i) {
  std::size_t invalid = 0;
  while (i < bytes.size()) {
    // Eight ASCII bytes at a time: most text is mostly ASCII, and each is a whole character.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) != 0) break;
      i += 8;
    }
    if (i == bytes.size()) break;
    // The common two- and three-byte forms inline; the lead bytes with narrower second-byte
    // ranges (E0, ED) and four-byte forms take the full check.
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const auto continuation = [&](std::size_t k) {
      return k < bytes.size() && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80;
    };
    if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
      i += 2;
      continue;
    }
    if (((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) && continuation(i + 1) &&
        continuation(i + 2)) {
      i += 3;
      continue;
    }
    const std::size_t n = sequence_length(bytes, i, invalid);
    if (n == 0) break;
    i += n;
  }
  return i;
}


#if defined(__x86_64__)
// Sixteen bytes at a time with the nibble lookups of the published "lookup" validator: each byte
// and the one before it give a set of error kinds by three table lookups, which must all agree
// for an error; a byte that must be the third or fourth of a sequence is checked on its own.
// Returns how far the text is known to be well-formed up to a character boundary; the rest is
// left to the byte-at-a-time check, which also finds where an error is.
constexpr std::uint8_t kTooShort = 1 << 0;
constexpr std::uint8_t kTooLong = 1 << 1;
constexpr std::uint8_t kOverlong3 = 1 << 2;
constexpr std::uint8_t kTooLarge = 1 << 3;
constexpr std::uint8_t kSurrogate = 1 << 4;
constexpr std::uint8_t kOverlong2 = 1 << 5;
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;
constexpr std::uint8_t kTwoConts = 1 << 7;
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("ssse3"))) __m128i table(std::initializer_list<std::uint8_t> entries) {
  alignas(16) std::uint8_t bytes[16] = {};
  std::size_t k = 0;
  for (const std::uint8_t entry : entries) bytes[k++] = entry;
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

__attribute__((target("ssse3"))) std::size_t valid_blocks(std::string_view bytes) {
  const __m128i first_high = table({kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                                    kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                                    kTooShort | kOverlong3 | kSurrogate,
                                    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4});
  constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
  const __m128i first_low = table({kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
                                   kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
                                   kLarge | kSurrogate, kLarge, kLarge});
  constexpr std::uint8_t kCont = kTooLong | kOverlong2 | kTwoConts;
  const __m128i second_high =
      table({kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
             kCont | kOverlong3 | kTooLarge1000 | kOverlong4, kCont | kOverlong3 | kTooLarge, kCont | kSurrogate | kTooLarge,
             kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort});
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i third_lead = _mm_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m128i fourth_lead = _mm_set1_epi8(static_cast<char>(0xF0 - 0x80));
  const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i previous = _mm_setzero_si128();  // the bytes before the text count as ASCII
  __m128i errors = _mm_setzero_si128();
  std::size_t i = 0;
  // Groups of blocks between looks at the error lanes; a block that ends inside a sequence is
  // all right, as the next block's checks reach back into it.
  constexpr std::size_t kGroup = 4;
  std::size_t checked = 0;
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    if (_mm_movemask_epi8(_mm_or_si128(v, previous)) == 0) {
      // ASCII after ASCII: nothing to check
    } else {
      const __m128i prev1 = _mm_alignr_epi8(v, previous, 15);
      const __m128i special =
          _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                                      _mm_shuffle_epi8(first_low, _mm_and_si128(prev1, nibble))),
                        _mm_shuffle_epi8(second_high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
      const __m128i prev2 = _mm_alignr_epi8(v, previous, 14);
      const __m128i prev3 = _mm_alignr_epi8(v, previous, 13);
      const __m128i must_continue =
          _mm_and_si128(_mm_or_si128(_mm_subs_epu8(prev2, third_lead), _mm_subs_epu8(prev3, fourth_lead)), top);
      errors = _mm_or_si128(errors, _mm_xor_si128(must_continue, special));
    }
    previous = v;
    if ((i / 16) % kGroup == kGroup - 1) {
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) != 0xFFFF) break;
      checked = i + 16;
    }
  }
  if (i + 16 > bytes.size() && _mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) == 0xFFFF) checked = i;
  // The last character of the checked part may go on past it, or stop short where the bytes
  // after it would have told: it is checked again from its first byte.
  std::size_t start = checked;
  if (start > 0) {
    --start;
    while (start > 0 && checked - start < 4 && (static_cast<std::uint8_t>(bytes[start]) & 0xC0) == 0x80) --start;
  }
  return start;
}
#endif

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3 && bytes.size() >= 64) return valid_prefix_from(bytes, valid_blocks(bytes));
#endif
  return valid_prefix_from(bytes, 0);
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::string decode_lossy(std::string_view bytes) {
  std::size_t valid = valid_utf8_prefix(bytes);
  if (valid == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t invalid = 0;
    const std::size_t n = sequence_length(bytes, i, invalid);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacementCharacter);
      i += invalid;
    }
  }
  return out;
}

DecodedCodePoint decode_code_point(std::string_view bytes, std::size_t offset) {
  std::size_t invalid = 0;
  const std::size_t n = sequence_length(bytes, offset, invalid);
  if (n == 0) return {U'\uFFFD', invalid, false};
  auto at = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(bytes[offset + k])); };
  switch (n) {
    case 1: return {at(0), 1, true};
    case 2: return {((at(0) & 0x1F) << 6) | (at(1) & 0x3F), 2, true};
    case 3: return {((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F), 3, true};
    default:
      return {((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F), 4, true};
  }
}

void append_utf8(std::string& out, char32_t code_point) {
  auto put = [&](char32_t byte) { out.push_back(static_cast<char>(static_cast<std::uint8_t>(byte))); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
    out.append(kReplacementCharacter);
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point <= 0x10FFFF) {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    out.append(kReplacementCharacter);
  }
}

std::size_t incomplete_utf8_suffix(std::string_view bytes) {
  // Look back at most three bytes for a lead byte whose sequence runs past the end.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const std::size_t start = bytes.size() - back;
    const auto b = static_cast<std::uint8_t>(bytes[start]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
    std::size_t invalid = 0;
    if (sequence_length(bytes, start, invalid) == 0 && invalid == back && b >= 0xC2 && b <= 0xF4) return back;
    return 0;
  }
  return 0;
}

}  // namespace zarn::platform::text
