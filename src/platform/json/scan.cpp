/*
 * Walks JSON text in place with one cursor, at_, moving towards end_ and building no tree. Callers
 * pull the pieces they want through consume, string and plain_key, and pass over the rest with
 * skip_value, which recurses through skip_container. A false or empty result leaves the cursor
 * wherever the scan stopped, not where it began.
 */
#include "platform/json/scan.hpp"

#include <algorithm>

#include "platform/text/utf8.hpp"

namespace zarn::platform::json {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that stand for themselves inside a string.
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The end of the run of plain bytes from `at`.
const char* plain_run_end(const char* at, const char* const end) {
  while (at < end && is_plain(static_cast<unsigned char>(*at))) ++at;
  return at;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits before the point plus the exponent bound a number's size: up to this it is finite as a
// double, beyond it the parser may refuse it, so the scanner does.
constexpr long kMaxDecimalMagnitude = 308;

}  // namespace

void JsonScanner::skip_space() {
  while (at_ < end_ && is_space(*at_)) ++at_;
}

// Leading space is skipped even when the character does not match, so a failed try can be followed
// by a try for another character.
bool JsonScanner::consume(char c) {
  skip_space();
  if (at_ == end_ || *at_ != c) return false;
  ++at_;
  return true;
}

bool JsonScanner::at_end() {
  skip_space();
  return at_ == end_;
}

// Appends the decoded text to `out` without clearing it; on failure `out` keeps what was decoded
// before the bad byte.
bool JsonScanner::string(std::string& out) {
  if (!consume('"')) return false;
  for (;;) {
    const char* run = at_;
    at_ = plain_run_end(at_, end_);
    out.append(run, at_);
    if (at_ == end_) return false;
    const auto c = static_cast<unsigned char>(*at_);
    if (c == '"') {
      ++at_;
      return true;
    }
    if (c == '\\') {
      ++at_;
      if (!escape(out)) return false;
    } else if (c >= 0x80) {
      // Continuation bytes are never ASCII, so a run of high bytes holds whole characters.
      const char* high = at_;
      while (at_ < end_ && static_cast<unsigned char>(*at_) >= 0x80) ++at_;
      const std::string_view bytes(high, static_cast<std::size_t>(at_ - high));
      if (text::valid_utf8_prefix(bytes) != bytes.size()) return false;
      out.append(bytes);
    } else {
      return false;  // a raw control byte
    }
  }
}

bool JsonScanner::hex4(char32_t& value) {
  // Checked once up front, so the four reads below stay inside the text.
  if (end_ - at_ < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit(*at_++);
    if (digit < 0) return false;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return true;
}

bool JsonScanner::escape(std::string& out) {
  if (at_ == end_) return false;
  const char c = *at_++;
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return false;
  }
  char32_t code = 0;
  if (!hex4(code)) return false;
  // A low half is valid only after a high one, and that case is consumed below.
  if (code >= 0xDC00 && code <= 0xDFFF) return false;
  if (code >= 0xD800 && code <= 0xDBFF) {
    char32_t low = 0;
    if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
    at_ += 2;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  text::append_utf8(out, code);
  return true;
}

// Returns a view into the scanned text, valid only as long as that text. A key with an escape or a
// non-ASCII byte gives nothing, with the cursor already past the opening quote.
std::optional<std::string_view> JsonScanner::plain_key() {
  if (!consume('"')) return std::nullopt;
  const char* start = at_;
  at_ = plain_run_end(at_, end_);
  if (at_ == end_ || *at_ != '"') return std::nullopt;
  return std::string_view(start, static_cast<std::size_t>(at_++ - start));
}

bool JsonScanner::skip_number() {
  if (at_ < end_ && *at_ == '-') ++at_;
  if (at_ == end_ || !is_digit(*at_)) return false;
  const char* const digits = at_;
  // A leading zero stands alone: for "01" the scan stops before the 1, which the caller then meets
  // as an unexpected character.
  if (*at_ == '0') {
    ++at_;
  } else {
    while (at_ < end_ && is_digit(*at_)) ++at_;
  }
  long magnitude = at_ - digits;
  if (at_ < end_ && *at_ == '.') {
    ++at_;
    if (at_ == end_ || !is_digit(*at_)) return false;
    while (at_ < end_ && is_digit(*at_)) ++at_;
  }
  if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
    ++at_;
    const bool negative = at_ < end_ && *at_ == '-';
    if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
    if (at_ == end_ || !is_digit(*at_)) return false;
    long exponent = 0;
    for (; at_ < end_ && is_digit(*at_); ++at_) {
      // The clamp keeps a long exponent from overflowing: 1e99999 goes 9, 99, 309 and stays there,
      // already past the limit.
      exponent = std::min(exponent * 10 + (*at_ - '0'), kMaxDecimalMagnitude + 1);
    }
    // A negative exponent only shrinks the number, so it is left out. The sum is cautious: 1e307
    // counts 1 + 307 = 308 and passes, while 1e308 counts 309 and is refused.
    if (!negative) magnitude += exponent;
  }
  return magnitude <= kMaxDecimalMagnitude;
}

bool JsonScanner::skip_word(std::string_view word) {
  if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
  at_ += word.size();
  return true;
}

bool JsonScanner::skip_container(char close, std::size_t max_depth) {
  // Only here may the container close without a value; after a comma the loop demands another
  // member, so "[1,]" fails.
  if (consume(close)) return true;
  do {
    if (close == '}') {
      std::string key;
      if (!string(key) || !consume(':')) return false;
    }
    if (!skip_value(max_depth)) return false;
  } while (consume(','));
  return consume(close);
}

bool JsonScanner::skip_value(std::size_t max_depth) {
  skip_space();
  if (at_ == end_) return false;
  switch (*at_) {
    case '"': {
      std::string ignored;
      return string(ignored);
    }
    case '{':
    case '[': {
      // Depth counts containers only, so a scalar passes at 0. With 1, "[]" passes and "[[]]"
      // fails at the inner bracket; the check also keeps the subtraction below from wrapping.
      if (max_depth == 0) return false;
      const char close = *at_ == '{' ? '}' : ']';
      ++at_;
      return skip_container(close, max_depth - 1);
    }
    case 't': return skip_word("true");
    case 'f': return skip_word("false");
    case 'n': return skip_word("null");
    default: return skip_number();
  }
}

}  // namespace zarn::platform::json
