#include "platform/toml/writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "platform/text/shortest_double.hpp"

namespace zarn::platform::toml {

namespace text = platform::text;
namespace {

void append_unicode_escape(std::string& out, unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
  out += buffer;
}

// What the choice of a string form asks of a text. Control characters as the string forms count
// them: tab and line feed are not among them.
struct Traits {
  bool double_quote = false;
  bool single_quote = false;
  bool backslash = false;
  bool line_feed = false;
  bool control = false;
};

// Sixteen bytes at a time, each kind of byte gathered in lanes of its own: long texts are full of
// line feeds and quotes, so looking closer at each piece that holds one would cost the most.
Traits traits_of(std::string_view text) {
  const __m128i double_quote = _mm_set1_epi8('"');
  const __m128i single_quote = _mm_set1_epi8('\'');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const __m128i del = _mm_set1_epi8(0x7F);
  __m128i seen_double = _mm_setzero_si128();
  __m128i seen_single = _mm_setzero_si128();
  __m128i seen_backslash = _mm_setzero_si128();
  __m128i seen_line_feed = _mm_setzero_si128();
  __m128i seen_control = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i is_line_feed = _mm_cmpeq_epi8(v, line_feed);
    const __m128i is_low = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);  // v <= 0x1F
    seen_double = _mm_or_si128(seen_double, _mm_cmpeq_epi8(v, double_quote));
    seen_single = _mm_or_si128(seen_single, _mm_cmpeq_epi8(v, single_quote));
    seen_backslash = _mm_or_si128(seen_backslash, _mm_cmpeq_epi8(v, backslash));
    seen_line_feed = _mm_or_si128(seen_line_feed, is_line_feed);
    seen_control = _mm_or_si128(seen_control,
                                _mm_andnot_si128(_mm_or_si128(is_line_feed, _mm_cmpeq_epi8(v, tab)), is_low));
    seen_control = _mm_or_si128(seen_control, _mm_cmpeq_epi8(v, del));
  }
  const auto any = [](__m128i lanes) { return _mm_movemask_epi8(lanes) != 0; };
  Traits t{any(seen_double), any(seen_single), any(seen_backslash), any(seen_line_feed), any(seen_control)};
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    t.double_quote |= c == '"';
    t.single_quote |= c == '\'';
    t.backslash |= c == '\\';
    t.line_feed |= c == '\n';
    t.control |= (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
  }
  return t;
}

void append_escaped(std::string& out, std::string_view text, bool multiline, bool quotes_plain);

// The string form chosen for a text: its delimiter, whether a line feed follows the opening one,
// and how its body is written.
struct StringForm {
  std::string_view delimiter;
  bool line_feed_first = false;
  bool escaped = false;
  bool multiline = false;
  bool quotes_plain = false;  // multi-line escaped only: no '"""' anywhere, so no quote is escaped
};

StringForm form_from(const Traits& t, bool three_double, bool three_single) {
  if (!t.double_quote && !t.backslash && !t.line_feed && !t.control) return {"\"", false, true};
  if (!t.single_quote && !t.line_feed && !t.control) return {"'"};
  if (!t.backslash && !t.control && !three_double) return {"\"\"\"", t.line_feed, true, true, true};
  if (!t.control && !three_single) return {"'''", t.line_feed};
  if (t.line_feed) return {"\"\"\"", true, true, true, !three_double};
  return {"\"", false, true};
}

StringForm form_of(std::string_view text) {
  const Traits t = traits_of(text);
  return form_from(t, t.double_quote && text.find("\"\"\"") != std::string_view::npos,
                   t.single_quote && text.find("'''") != std::string_view::npos);
}

// The traits of a text seen in pieces, runs of three quotes across their seams included.
class PieceTraits {
 public:
  void add(std::string_view piece) {
    const Traits p = traits_of(piece);
    traits_.double_quote |= p.double_quote;
    traits_.single_quote |= p.single_quote;
    traits_.backslash |= p.backslash;
    traits_.line_feed |= p.line_feed;
    traits_.control |= p.control;
    seam_ += piece.substr(0, 2);
    three_double_ |= piece.find("\"\"\"") != std::string_view::npos || seam_.find("\"\"\"") != std::string::npos;
    three_single_ |= piece.find("'''") != std::string_view::npos || seam_.find("'''") != std::string::npos;
    if (piece.size() >= 2) seam_.assign(piece.substr(piece.size() - 2));
    if (seam_.size() > 2) seam_.erase(0, seam_.size() - 2);
  }
  StringForm form() const { return form_from(traits_, three_double_, three_single_); }

 private:
  Traits traits_;
  bool three_double_ = false;
  bool three_single_ = false;
  std::string seam_;  // the last two bytes seen
};

void append_body(std::string& out, std::string_view text, const StringForm& form) {
  if (form.escaped) {
    append_escaped(out, text, form.multiline, form.quotes_plain);
  } else {
    out += text;
  }
}

// Where a piece of about `piece` bytes from `from` may end: never inside a run of quotes, whose
// escaping depends on the quotes before it.
std::size_t piece_end(std::string_view text, std::size_t from, std::size_t piece) {
  std::size_t end = std::min(text.size(), from + std::max<std::size_t>(piece, 1));
  while (end < text.size() && text[end - 1] == '"') ++end;
  return end;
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

void append_basic_string(std::string& out, std::string_view text) {
  out += '"';
  append_escaped_basic(out, text, false);
  out += '"';
}

std::string basic_string_text(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  append_basic_string(quoted, text);
  return quoted;
}

void append_string_text(std::string& out, std::string_view text) {
  const StringForm form = form_of(text);
  out += form.delimiter;
  if (form.line_feed_first) out += '\n';
  append_body(out, text, form);
  out += form.delimiter;
}

void append_string_text(std::string& out, std::string_view text, std::size_t piece,
                        const std::function<void(std::string&)>& flush) {
  const StringForm form = form_of(text);
  out += form.delimiter;
  if (form.line_feed_first) out += '\n';
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = piece_end(text, from, piece);
    append_body(out, text.substr(from, end - from), form);
    flush(out);
    from = end;
  }
  out += form.delimiter;
}

void append_string_pieces(std::string& out, const PieceProducer& produce, const std::function<void(std::string&)>& flush) {
  PieceTraits traits;
  produce([&traits](std::string_view piece) { traits.add(piece); });
  const StringForm form = traits.form();
  out += form.delimiter;
  if (form.line_feed_first) out += '\n';
  // Quotes that end a piece go with the next one: a run's escaping depends on the quotes before.
  std::string held;
  produce([&](std::string_view piece) {
    held += piece;
    const std::size_t plain_end = held.find_last_not_of('"') + 1;  // 0 when all are quotes
    append_body(out, std::string_view(held).substr(0, plain_end), form);
    held.erase(0, plain_end);
    flush(out);
  });
  append_body(out, held, form);
  out += form.delimiter;
}

std::string string_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_string_text(out, text);
  return out;
}

std::string integer_text(const Integer& value) { return value.to_string(); }

std::string float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = text::shortest_text(value);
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

void append_escaped_basic(std::string& out, std::string_view text, bool multiline) {
  append_escaped(out, text, multiline, multiline && text.find("\"\"\"") == std::string_view::npos);
}

namespace {

// In the multi-line form a line feed stands as it is, and a quote does too unless it is the
// third in a row: without three in a row anywhere (`quotes_plain`), no quote needs a look.
void append_escaped(std::string& out, std::string_view text, bool multiline, bool quotes_plain) {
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
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (needs_look(static_cast<unsigned char>(text[i]))) handle(i);
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace
}  // namespace zarn::platform::toml
