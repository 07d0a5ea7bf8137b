#include "llm/image_body.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "llm/request_helpers.hpp"
#include "platform/json/json.hpp"

namespace zarn::llm {
namespace {

using nlohmann::json;

// Printable ASCII other than the quote and the backslash: written as it stands.
bool needs_no_escaping(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

void write_string(std::string_view text, std::string& out) {
  if (needs_no_escaping(text)) {
    out.append(1, '"').append(text).append(1, '"');
  } else {
    out += platform::json::dump_json(json(text));
  }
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
      for (const auto& [key, member] : value.items()) size += key.size() + 4 + written_size(member, images);
      return size;
    }
    case json::value_t::array: {
      std::size_t size = 2;
      for (const auto& element : value) size += 1 + written_size(element, images);
      return size;
    }
    case json::value_t::string: return value.get_ref<const std::string&>().size() + 2;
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
