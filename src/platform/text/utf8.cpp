#include "platform/text/utf8.hpp"

#include <cstdint>
#include <cstring>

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

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t i = 0;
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
