#include "platform/json/lenient.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/text/utf8.hpp"

namespace zarn::platform::json {
namespace {

using nlohmann::json;

constexpr std::string_view kLargestDouble = "1.7976931348623157e308";

// Between the two parses a lone half u stands in a string as this code point plus (u - 0xD800),
// so that the document tells which string it ended up in and where; in UTF-8 that is F4 80
// followed by a byte from 80 to 9F and one more.
constexpr char32_t kMarkBase = 0x100000;
constexpr std::string_view kMarkLead = "\xF4\x80";

bool is_high(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The code unit of the `\uXXXX` escape at `at`, if one stands there.
std::optional<char32_t> unit_escape_at(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  const char* const digits = text.data() + at + 2;
  const auto [end, error] = std::from_chars(digits, digits + 4, value, 16);
  if (error != std::errc{} || end != digits + 4) return std::nullopt;
  return static_cast<char32_t>(value);
}

// The text may hold the marks' code points of its own (or others near them), written out or
// escaped; its lone halves are then plain U+FFFD, with no cut ends told.
bool may_hold_marks(std::string_view text) {
  if (text.find(kMarkLead) != std::string_view::npos) return true;
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
    const auto unit = unit_escape_at(text, at);
    if (unit && *unit >= 0xDBC0 && *unit <= 0xDBCF) return true;
  }
  return false;
}

// A number token's length from `at`: what can belong to one, checked by the parser later.
std::size_t number_length(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && (is_digit(text[end]) || std::string_view("+-.eE").contains(text[end]))) ++end;
  return end - at;
}

// 2^1024 - 2^970, halfway from the largest double to the next power of two, in its significant
// digits: the least number that reads as infinity, the first digit standing for 10^308.
constexpr std::string_view kOverflowDigits =
    "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070963"
    "3028641669288791094655554785194040263065748867150582068190890200070838367627385484581771153176447573027"
    "0069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792";

// True for a number too large for a double, decided from its digits alone (the maths library
// stays out of the binary); one too small reads as zero or near it, as the parser reads it itself.
bool past_double_range(std::string_view number) {
  if (number.starts_with('-')) number.remove_prefix(1);
  const std::size_t e = std::min(number.find_first_of("eE"), number.size());
  long exponent = 0;
  for (char c : number.substr(std::min(e + 1, number.size()))) {
    if (is_digit(c)) exponent = std::min(exponent * 10 + (c - '0'), 100000L);
  }
  if (e + 1 < number.size() && number[e + 1] == '-') exponent = -exponent;
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  // The power of ten of the first significant digit.
  const long power = exponent + (first < point ? static_cast<long>(point - first) - 1 : -static_cast<long>(first - point));
  if (power != 308) return power > 308;
  std::string digits;
  for (char c : mantissa.substr(first)) {
    if (is_digit(c)) digits += c;
  }
  for (std::size_t i = 0; i < std::max(digits.size(), kOverflowDigits.size()); ++i) {
    const char digit = i < digits.size() ? digits[i] : '0';
    const char bound = i < kOverflowDigits.size() ? kOverflowDigits[i] : '0';
    if (digit != bound) return digit > bound;
  }
  return true;  // halfway rounds to the even side, which is infinity
}

// The escape at `at` (a backslash in a string): its length, and the unit of a lone half.
std::pair<std::size_t, std::optional<char32_t>> read_escape(std::string_view text, std::size_t at) {
  const auto unit = unit_escape_at(text, at);
  if (!unit) return {2, std::nullopt};
  if (!is_high(*unit) && !is_low(*unit)) return {6, std::nullopt};
  if (is_high(*unit)) {
    if (const auto low = unit_escape_at(text, at + 6); low && is_low(*low)) return {12, std::nullopt};
  }
  return {6, unit};
}

// The text with each lone half written as its mark (or as \ufffd when `mark` is false) and each
// number past a double's range as the largest double of its sign; nothing when it has neither.
std::optional<std::string> mended(std::string_view text, bool mark) {
  std::string out;
  std::size_t copied = 0;
  const auto put = [&](std::size_t from, std::size_t to, std::string_view with) {
    out.append(text.substr(copied, from - copied)).append(with);
    copied = to;
  };
  bool in_string = false;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (in_string && c == '\\') {
      const auto [length, lone] = read_escape(text, at);
      if (lone && mark) {
        std::string mark_text;
        text::append_utf8(mark_text, kMarkBase + (*lone - 0xD800));
        put(at, at + length, mark_text);
      } else if (lone) {
        put(at, at + length, "\\ufffd");
      }
      at += length;
    } else if (c == '"') {
      in_string = !in_string;
      ++at;
    } else if (!in_string && (c == '-' || is_digit(c))) {
      const std::size_t length = number_length(text, at);
      if (past_double_range(text.substr(at, length))) {
        put(at, at + length, c == '-' ? "-" + std::string(kLargestDouble) : std::string(kLargestDouble));
      }
      at += length;
    } else {
      ++at;
    }
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::optional<char16_t> mark_at(std::string_view s, std::size_t at) {
  if (s.size() - at < 4 || s.substr(at, 2) != kMarkLead) return std::nullopt;
  const auto third = static_cast<unsigned char>(s[at + 2]);
  const auto fourth = static_cast<unsigned char>(s[at + 3]);
  if (third < 0x80 || third > 0x9F) return std::nullopt;
  return static_cast<char16_t>(0xD800 + (((third - 0x80) << 6) | (fourth - 0x80)));
}

// `s` with its marks as U+FFFD; the halves it began or ended with go to `cut`, when given.
void unmark(std::string& s, std::vector<CutSurrogates>* cut) {
  if (s.find(kMarkLead) == std::string::npos) return;
  CutSurrogates ends{.text = &s};
  std::string out;
  out.reserve(s.size());
  for (std::size_t at = 0; at < s.size();) {
    const auto unit = mark_at(s, at);
    if (!unit) {
      out += s[at++];
      continue;
    }
    if (at == 0 && is_low(*unit)) ends.leading_low = *unit;
    if (at + 4 == s.size() && is_high(*unit)) ends.trailing_high = *unit;
    out.append(text::kReplacementCharacter);
    at += 4;
  }
  s = std::move(out);
  if (cut && (ends.leading_low || ends.trailing_high)) cut->push_back(ends);
}

void unmark_all(json& value, std::vector<CutSurrogates>& cut) {
  if (value.is_string()) return unmark(value.get_ref<std::string&>(), &cut);
  if (value.is_object()) {
    bool marked_key = false;
    for (auto member = value.begin(); member != value.end() && !marked_key; ++member) {
      marked_key = member.key().find(kMarkLead) != std::string::npos;
    }
    if (marked_key) {
      json rebuilt = json::object();
      for (auto member = value.begin(); member != value.end(); ++member) {
        std::string key = member.key();
        unmark(key, nullptr);
        rebuilt[key] = std::move(member.value());
      }
      value = std::move(rebuilt);
    }
  }
  if (value.is_structured()) {
    for (auto& element : value) unmark_all(element, cut);
  }
}

}  // namespace

const CutSurrogates* LenientJson::cut_of(const std::string& text) const {
  const auto found = std::ranges::find(cut, &text, &CutSurrogates::text);
  return found == cut.end() ? nullptr : &*found;
}

std::expected<LenientJson, JsonError> parse_json_lenient(std::string_view text, std::size_t max_depth) {
  auto parsed = parse_json(text, max_depth);
  if (parsed) return LenientJson(std::move(*parsed));
  if (parsed.error().kind != JsonError::Kind::Syntax) return std::unexpected(std::move(parsed.error()));
  const bool mark = !may_hold_marks(text);
  const auto mended_text = mended(text, mark);
  if (!mended_text) return std::unexpected(std::move(parsed.error()));
  auto reparsed = parse_json(*mended_text, max_depth);
  if (!reparsed) return std::unexpected(std::move(parsed.error()));
  LenientJson document(std::move(*reparsed));
  if (mark) unmark_all(document.value, document.cut);
  return document;
}

}  // namespace zarn::platform::json
