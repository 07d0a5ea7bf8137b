#include "llm/image_body.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "llm/request_helpers.hpp"
#include "platform/json/json.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::llm {
namespace {

using nlohmann::json;

// Printable ASCII other than the quote and the backslash: written as it stands.
bool needs_no_escaping(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// What the JSON writer makes of well-formed UTF-8: the quote, the backslash and the control
// characters escaped as it escapes them, every other byte as it stands.
void append_escaped_utf8(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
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
        out += kHex[c & 0xf];
    }
  }
  out.append(text.substr(run));
}

// Escaped a piece at a time straight into `out`, so that a long text gets no second and third
// copy. Pieces end before an ASCII byte, where the escaper always starts afresh: the result is
// the same as escaping the whole at once. A piece that is not well-formed UTF-8 goes through the
// JSON writer itself, for its replacement characters.
void write_string(std::string_view text, std::string& out) {
  if (needs_no_escaping(text)) {
    out.append(1, '"').append(text).append(1, '"');
    return;
  }
  constexpr std::size_t kPiece = 64 * 1024;
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.size(), at + kPiece);
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    const std::string_view piece = text.substr(at, end - at);
    if (platform::text::is_valid_utf8(piece)) {
      append_escaped_utf8(piece, out);
    } else {
      const std::string quoted = platform::json::dump_json(json(piece));
      out.append(quoted, 1, quoted.size() - 2);
    }
    at = end;
  }
  out += '"';
}

// At least the written size of `text`: an escape takes at most six bytes for one.
std::size_t written_string_size(std::string_view text) {
  std::size_t escaped = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    escaped += static_cast<std::size_t>((byte < 0x20) | (byte == '"') | (byte == '\\'));
  }
  return text.size() + 2 + 5 * escaped;
}

// Encoded in pieces, so no second copy of megabytes of Base64 text is ever made.
void write_image_data(const tools::ToolImage& image, std::string& out) {
  constexpr std::size_t kPiece = 3 * 16 * 1024;  // a multiple of 3: padding only at the very end
  const std::string_view data = image.data;
  out += '"';
  for (std::size_t at = 0; at < data.size(); at += kPiece) out += base64_encode(data.substr(at, kPiece));
  out += '"';
}

// About the size write_json produces, so the output is allocated once.
std::size_t written_size(const json& value, const ImageSink& images) {
  switch (value.type()) {
    case json::value_t::object: {
      std::size_t size = 2;
      for (const auto& [key, member] : value.items()) size += written_string_size(key) + 2 + written_size(member, images);
      return size;
    }
    case json::value_t::array: {
      std::size_t size = 2;
      for (const auto& element : value) size += 1 + written_size(element, images);
      return size;
    }
    case json::value_t::string: return written_string_size(value.get_ref<const std::string&>());
    case json::value_t::binary: return base64_size(images.at(value.get_binary().subtype())->data.size()) + 2;
    default: return 24;
  }
}

// Writes what dump_json writes for the same tree with its images inline, but copies plain strings
// straight through instead of escaping them byte by byte.
void write_json(const json& value, const ImageSink& images, std::string& out) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!std::exchange(first, false)) out += ',';
        write_string(key, out);
        out += ':';
        write_json(member, images, out);
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!std::exchange(first, false)) out += ',';
        write_json(element, images, out);
      }
      out += ']';
      return;
    }
    case json::value_t::string: return write_string(value.get_ref<const std::string&>(), out);
    case json::value_t::binary: return write_image_data(*images.at(value.get_binary().subtype()), out);
    default: out += platform::json::dump_json(value);
  }
}

}  // namespace

json image_data(const tools::ToolImage& image, ImageSink* sink) {
  if (!sink) return base64_encode(image.data);
  sink->push_back(&image);
  return json::binary({}, sink->size() - 1);
}

std::string write_body_with_images(const json& body, const ImageSink& images) {
  std::string out;
  out.reserve(written_size(body, images));
  write_json(body, images, out);
  return out;
}

}  // namespace zarn::llm
