#include "platform/json/json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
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

// The compact text into `out`, handed to `put` a piece of about `piece` bytes at a time when
// there is one, so that a text block of megabytes is never whole in memory.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  JsonWriter(std::string& out, std::size_t piece, const std::function<void(std::string_view)>& put)
      : out_(out), piece_(piece), put_(&put) {}

  void value(const nlohmann::json& value) {
    if (value.is_string()) {
      string(value.get_ref<const std::string&>());
    } else if (value.is_object()) {
      out_ += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!std::exchange(first, false)) out_ += ',';
        string(it.key());
        out_ += ':';
        this->value(it.value());
      }
      out_ += '}';
    } else if (value.is_array()) {
      array(value.get_ref<const nlohmann::json::array_t&>());
    } else {
      append_with_serializer(out_, value);
    }
    maybe_put();
  }

  void array(const std::vector<nlohmann::json>& values) {
    out_ += '[';
    bool first = true;
    for (const nlohmann::json& element : values) {
      if (!std::exchange(first, false)) out_ += ',';
      value(element);
    }
    out_ += ']';
  }

  void finish() {
    if (put_ != nullptr && !out_.empty()) (*put_)(out_);
    if (put_ != nullptr) out_.clear();
  }

 private:
  void maybe_put() {
    if (put_ == nullptr || out_.size() < piece_) return;
    (*put_)(out_);
    out_.clear();
  }

  // A string as the serializer writes it, without going through it a character at a time.
  // Text that is not valid UTF-8 is left to the serializer, which replaces what is broken.
  void string(const std::string& text) {
    if (!text::is_valid_utf8(text)) {
      append_with_serializer(out_, nlohmann::json(text));
      return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
      const char* run = at;
      while (at < end && is_plain_string_byte(static_cast<unsigned char>(*at))) ++at;
      for (const char* from = run; from < at;) {
        const std::size_t room = put_ == nullptr ? static_cast<std::size_t>(at - from)
                                                 : std::min<std::size_t>(at - from, piece_);
        out_.append(from, room);
        from += room;
        maybe_put();
      }
      if (at == end) break;
      const auto c = static_cast<unsigned char>(*at++);
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
          break;
      }
    }
    out_ += '"';
  }

  std::string& out_;
  std::size_t piece_ = 0;
  const std::function<void(std::string_view)>* put_ = nullptr;
};

}  // namespace

void append_json(std::string& out, const nlohmann::json& value) {
  const std::size_t before = out.size();
  try {
    JsonWriter(out).value(value);
  } catch (...) {
    out.resize(before);
    out += "null";
  }
}

void write_json_array(const std::vector<nlohmann::json>& values, std::size_t piece,
                      const std::function<void(std::string_view)>& put) {
  std::string buffer;
  buffer.reserve(piece + piece / 4);
  JsonWriter writer(buffer, piece, put);
  writer.array(values);
  writer.finish();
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
