#include "platform/json/json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <utility>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "platform/text/utf8.hpp"

namespace zarn::platform::json {
namespace {

// Offset of the first opening bracket that goes deeper than `max_depth`, if any. Brackets inside
// strings do not nest; everything else is left for the real parser to judge.
std::optional<std::size_t> too_deep_at(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] parse error at line 1,
// column 4: "; the offset we report replaces that position.
std::string strip_nlohmann_prefix(std::string_view what) {
  if (const auto close = what.find("] "); close != std::string_view::npos && what.starts_with('[')) {
    what.remove_prefix(close + 2);
  }
  if (what.starts_with("parse error")) {
    if (const auto colon = what.find(": "); colon != std::string_view::npos) {
      what.remove_prefix(colon + 2);
    }
  }
  return std::string(what);
}

}  // namespace

std::string JsonError::message() const {
  const std::string where = "invalid JSON at byte " + std::to_string(offset) + ": ";
  return where + detail;
}

[[nodiscard]] std::expected<nlohmann::json, JsonError> parse_json(std::string_view text, std::size_t max_depth) {
  if (const auto at = too_deep_at(text, max_depth)) {
    return std::unexpected(JsonError{JsonError::Kind::TooDeep, *at,
                                     "nesting deeper than " + std::to_string(max_depth) + " levels"});
  }
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // `byte` counts from 1 and points at the last character read.
    const std::size_t offset = e.byte > 0 ? e.byte - 1 : 0;
    return std::unexpected(JsonError{JsonError::Kind::Syntax, offset, strip_nlohmann_prefix(e.what())});
  } catch (const std::exception& e) {
    return std::unexpected(JsonError{JsonError::Kind::Syntax, 0, e.what()});
  }
}

std::string dump_json(const nlohmann::json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    // Only allocation can fail with the replacing handler; "null" keeps callers' output valid.
    return "null";
  }
}

namespace {

void append_with_serializer(std::string& out, const nlohmann::json& value) {
  nlohmann::detail::serializer<nlohmann::json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                          nlohmann::json::error_handler_t::replace);
  serializer.dump(value, false, false, 0);
}

// The escape of a quote, a backslash or a control character, as the serializer writes it.
char* write_escape(unsigned char c, char* dst) {
  static constexpr char kHex[] = "0123456789abcdef";
  *dst++ = '\\';
  switch (c) {
    case '"': *dst++ = '"'; break;
    case '\\': *dst++ = '\\'; break;
    case '\b': *dst++ = 'b'; break;
    case '\f': *dst++ = 'f'; break;
    case '\n': *dst++ = 'n'; break;
    case '\r': *dst++ = 'r'; break;
    case '\t': *dst++ = 't'; break;
    default:
      *dst++ = 'u';
      *dst++ = '0';
      *dst++ = '0';
      *dst++ = kHex[c >> 4];
      *dst++ = kHex[c & 0xf];
  }
  return dst;
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

#if defined(__x86_64__)
// A bit for each byte of `v` that needs an escape: a quote, a backslash or a byte below a space.
unsigned escape_stops(__m128i v) {
  const __m128i quote_or_backslash =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quote_or_backslash, control)));
}
#endif

// Escapes [p, stop) into `dst`, which has room for six bytes out for each in and sixteen more.
// Sixteen bytes are stored at once up to the first that needs an escape, found from one mask.
char* escape_chunk(const unsigned char* p, const unsigned char* const stop, char* dst) {
#if defined(__x86_64__)
  while (stop - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    const unsigned mask = escape_stops(v);
    if (mask == 0) {
      p += 16;
      dst += 16;
      continue;
    }
    const auto at = static_cast<std::size_t>(std::countr_zero(mask));
    dst = write_escape(p[at], dst + at);
    p += at + 1;
  }
#endif
  for (; p < stop; ++p) {
    if (needs_escape(*p)) {
      dst = write_escape(*p, dst);
    } else {
      *dst++ = static_cast<char>(*p);
    }
  }
  return dst;
}

// The string body of `text`, known to be well-formed UTF-8: only the quote, the backslash and the
// control characters change, every other byte stands as it is.
void append_escaped_utf8(std::string_view text, std::string& out) {
  constexpr std::size_t kChunk = 4096;
  constexpr std::size_t kSlack = 16;  // whole-block stores past the last byte out
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const auto* const stop = p + std::min<std::size_t>(kChunk, static_cast<std::size_t>(end - p));
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + 6 * static_cast<std::size_t>(stop - p) + kSlack, [&](char* buffer, std::size_t) {
      return static_cast<std::size_t>(escape_chunk(p, stop, buffer + at) - buffer);
    });
    p = stop;
  }
}

// Where a piece of `text` meant to end at `want` (or later) may end: before a byte at which the
// serializer reads a character afresh whatever came before, so that the pieces escaped one by one
// give what the whole gives. That is any byte but a continuation byte, or a continuation byte after
// three others, which no sequence can still be waiting for.
std::size_t piece_end(std::string_view text, std::size_t want) {
  const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  std::size_t end = std::min(want, text.size());
  while (end < text.size() && continues(end) &&
         !(end >= 3 && continues(end - 1) && continues(end - 2) && continues(end - 3))) {
    ++end;
  }
  return end;
}

}  // namespace

// Well-formed UTF-8, by far the most text, is checked in one pass of its own, so the escaper only
// looks for the three kinds of byte it changes. Other text goes a piece at a time through the
// serializer for its replacement characters; a piece that is well-formed on its own still takes
// the fast way.
void append_json_string_body(std::string_view text, std::string& out) {
  if (text::is_valid_utf8(text)) return append_escaped_utf8(text, out);
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = piece_end(text, at + kPiece);
    const std::string_view piece = text.substr(at, end - at);
    if (text::is_valid_utf8(piece)) {
      append_escaped_utf8(piece, out);
    } else {
      std::string quoted;
      append_with_serializer(quoted, nlohmann::json(piece));
      out.append(quoted, 1, quoted.size() - 2);
    }
    at = end;
  }
}

void JsonWriter::separate() {
  if (!std::exchange(first_, false)) out_ += ',';
}

void JsonWriter::put_when_full() {
  if (!put_ || out_.size() < piece_) return;
  put_(out_);
  out_.clear();
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_ += '{';
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  first_ = false;
  put_when_full();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_ += '[';
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  first_ = false;
  put_when_full();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  string(name);
  out_ += ':';
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) { return begin_string().string_part(text).end_string(); }

JsonWriter& JsonWriter::begin_string() {
  separate();
  out_ += '"';
  return *this;
}

// A long text goes out in pieces that fill the buffer up to about `piece_` bytes each.
JsonWriter& JsonWriter::string_part(std::string_view text) {
  if (!put_) {
    append_json_string_body(text, out_);
    return *this;
  }
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t room = out_.size() < piece_ ? piece_ - out_.size() : 1;
    const std::size_t end = piece_end(text, at + room);
    append_json_string_body(text.substr(at, end - at), out_);
    at = end;
    put_when_full();
  }
  return *this;
}

JsonWriter& JsonWriter::end_string() {
  out_ += '"';
  put_when_full();
  return *this;
}

JsonWriter& JsonWriter::value(const nlohmann::json& value) {
  if (value.is_string()) return string(value.get_ref<const std::string&>());
  if (value.is_object()) {
    begin_object();
    for (auto it = value.begin(); it != value.end(); ++it) key(it.key()).value(it.value());
    return end_object();
  }
  if (value.is_array()) {
    begin_array();
    for (const nlohmann::json& element : value) this->value(element);
    return end_array();
  }
  separate();
  append_with_serializer(out_, value);
  put_when_full();
  return *this;
}

void JsonWriter::finish() {
  if (!put_ || out_.empty()) return;
  put_(out_);
  out_.clear();
}

void TreeMembers::write(std::string_view below, bool bounded) {
  if (!object_.is_object()) return;
  const auto& members = object_.get_ref<const nlohmann::json::object_t&>();
  for (auto it = members.lower_bound(from_); it != members.end(); ++it) {
    if (bounded && std::string_view(it->first) >= below) break;
    if (skip_from_ && it->first == from_) continue;
    writer_.key(it->first).value(it->second);
  }
}

void TreeMembers::up_to(std::string_view name) {
  write(name, true);
  from_ = name;
  skip_from_ = true;
}

void TreeMembers::up_to_end() { write({}, false); }

std::size_t json_size_hint(const nlohmann::json& value) {
  constexpr std::size_t kPerValue = 8;
  if (value.is_string()) return kPerValue + value.get_ref<const std::string&>().size();
  std::size_t size = kPerValue;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) size += key.size() + json_size_hint(member);
  } else if (value.is_array()) {
    for (const auto& element : value) size += json_size_hint(element);
  }
  return size;
}

}  // namespace zarn::platform::json
