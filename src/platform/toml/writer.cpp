#include "platform/toml/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

namespace zarn::platform::toml {
namespace {

// Control characters as the string forms count them: tab and line feed are not among them.
bool is_form_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

void append_unicode_escape(std::string& out, unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
  out += buffer;
}

// In the multi-line form line feeds stay real and only every third '"' in a row is escaped.
std::string escape_basic(std::string_view text, bool multiline) {
  std::string out;
  out.reserve(text.size() + 2);
  append_escaped_basic(out, text, multiline);
  return out;
}

struct Traits {
  bool double_quote = false;
  bool single_quote = false;
  bool backslash = false;
  bool line_feed = false;
  bool control = false;
  bool three_double = false;
  bool three_single = false;
};

Traits traits_of(std::string_view text) {
  Traits t;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    t.double_quote |= c == '"';
    t.single_quote |= c == '\'';
    t.backslash |= c == '\\';
    t.line_feed |= c == '\n';
    t.control |= is_form_control(c);
  }
  t.three_double = text.find("\"\"\"") != std::string_view::npos;
  t.three_single = text.find("'''") != std::string_view::npos;
  return t;
}

std::string multi_line(std::string_view delimiter, bool line_feed, std::string_view body) {
  std::string out(delimiter);
  if (line_feed) out += '\n';
  out += body;
  out += delimiter;
  return out;
}

}  // namespace

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string key_text(std::string_view key) {
  return is_bare_key(key) ? std::string(key) : basic_string_text(key);
}

std::string basic_string_text(std::string_view text) {
  std::string quoted = "\"";
  quoted += escape_basic(text, false);
  quoted += '"';
  return quoted;
}

std::string string_text(std::string_view text) {
  const Traits t = traits_of(text);
  if (!t.double_quote && !t.backslash && !t.line_feed && !t.control) return basic_string_text(text);
  if (!t.single_quote && !t.line_feed && !t.control) {
    std::string quoted = "'";
    quoted += text;
    quoted += '\'';
    return quoted;
  }
  if (!t.backslash && !t.control && !t.three_double) {
    return multi_line("\"\"\"", t.line_feed, escape_basic(text, true));
  }
  if (!t.control && !t.three_single) return multi_line("'''", t.line_feed, text);
  if (t.line_feed) return multi_line("\"\"\"", true, escape_basic(text, true));
  return basic_string_text(text);
}

std::string integer_text(const Integer& value) { return value.to_string(); }

std::string float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string out(buffer, result.ptr);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string array_text(const std::vector<std::string>& items, ArrayLayout layout) {
  if (layout == ArrayLayout::one_per_line && items.size() >= 2) {
    std::string out = "[\n";
    for (const auto& item : items) out += "    " + item + ",\n";
    return out + "]";
  }
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + "]";
}

std::string inline_table_text(const std::vector<std::pair<std::string, std::string>>& entries) {
  if (entries.empty()) return "{}";
  std::string out = "{ ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += key_text(entries[i].first) + " = " + entries[i].second;
  }
  return out + " }";
}

std::string value_text(const Value& value) {
  switch (value.kind()) {
    case Kind::string: return string_text(value.string());
    case Kind::integer: return integer_text(value.integer());
    case Kind::floating: return float_text(value.floating().value);
    case Kind::boolean: return bool_text(value.boolean());
    case Kind::date_time: return value.date_time().to_string();
    case Kind::array: {
      std::vector<std::string> items;
      for (const auto& item : value.array()) items.push_back(value_text(item));
      return array_text(items);
    }
    case Kind::table: {
      std::vector<std::pair<std::string, std::string>> entries;
      for (const auto& entry : value.table().entries()) {
        entries.emplace_back(entry.key, value_text(entry.value));
      }
      return inline_table_text(entries);
    }
  }
  return {};
}

void DocumentBuilder::header(const std::vector<std::string>& path, std::string_view open,
                             std::string_view close) {
  if (!text_.empty()) text_ += '\n';
  text_ += open;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) text_ += '.';
    text_ += key_text(path[i]);
  }
  text_ += close;
  text_ += '\n';
}

DocumentBuilder& DocumentBuilder::table(const std::vector<std::string>& path) {
  header(path, "[", "]");
  return *this;
}

DocumentBuilder& DocumentBuilder::array_table(const std::vector<std::string>& path) {
  header(path, "[[", "]]");
  return *this;
}

DocumentBuilder& DocumentBuilder::entry(std::string_view key, std::string_view value) {
  text_ += key_text(key);
  text_ += " = ";
  text_ += value;
  text_ += '\n';
  return *this;
}

void append_escaped_basic(std::string& out, std::string_view text, bool multiline) {
  // In the multi-line form a line feed stands as it is, and a quote does too unless it is the
  // third in a row: without three in a row anywhere, no quote needs a look.
  const bool quotes_plain = multiline && text.find("\"\"\"") == std::string_view::npos;
  const auto needs_look = [&](unsigned char c) {
    return (c < 0x20 && !(multiline && c == '\n')) || c == 0x7F || c == '\\' || (c == '"' && !quotes_plain);
  };
  int quotes_in_a_row = 0;
  std::size_t run = 0;  // start of the bytes copied as they are
  const auto handle = [&](std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (i > run) {
      out.append(text.data() + run, i - run);
      quotes_in_a_row = 0;
    }
    run = i + 1;
    if (c == '"') {
      if (!multiline) {
        out += "\\\"";
      } else if (++quotes_in_a_row == 3) {
        out += "\\\"";
        quotes_in_a_row = 0;
      } else {
        out += '"';
      }
      return;
    }
    quotes_in_a_row = 0;
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: append_unicode_escape(out, c);
    }
  };
  // Sixteen bytes at a time: a mask of the bytes that need a look, each then taken in turn.
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const __m128i line_feed = _mm_set1_epi8(multiline ? '\n' : 0x7F);  // 0x7F: already looked at
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i quote = _mm_set1_epi8(quotes_plain ? '\\' : '"');
  std::size_t i = 0;
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i low = _mm_andnot_si128(_mm_cmpeq_epi8(v, line_feed),
                                         _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space));
    const __m128i look = _mm_or_si128(_mm_or_si128(low, _mm_cmpeq_epi8(v, del)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, quote)));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(look)); mask != 0; mask &= mask - 1) {
      handle(i + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
  }
  for (; i < text.size(); ++i) {
    if (needs_look(static_cast<unsigned char>(text[i]))) handle(i);
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace zarn::platform::toml
