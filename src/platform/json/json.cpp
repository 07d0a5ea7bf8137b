#include "platform/json/json.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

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

// Bytes a JSON string holds as they are.
bool is_plain_string_byte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// A string as the serializer writes it, without going through it a character at a time: an
// answer's text block is megabytes. Text that is not valid UTF-8 is left to the serializer,
// which replaces what is broken.
void append_string(std::string& out, const std::string& text) {
  if (!text::is_valid_utf8(text)) {
    append_with_serializer(out, nlohmann::json(text));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const char* run = at;
    while (at < end && is_plain_string_byte(static_cast<unsigned char>(*at))) ++at;
    out.append(run, at);
    if (at == end) break;
    const auto c = static_cast<unsigned char>(*at++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
  }
  out += '"';
}

void append_value(std::string& out, const nlohmann::json& value) {
  if (value.is_string()) {
    append_string(out, value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!std::exchange(first, false)) out += ',';
      append_string(out, it.key());
      out += ':';
      append_value(out, it.value());
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const nlohmann::json& element : value) {
      if (!std::exchange(first, false)) out += ',';
      append_value(out, element);
    }
    out += ']';
  } else {
    append_with_serializer(out, value);
  }
}

}  // namespace

void append_json(std::string& out, const nlohmann::json& value) {
  const std::size_t before = out.size();
  try {
    append_value(out, value);
  } catch (...) {
    out.resize(before);
    out += "null";
  }
}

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
