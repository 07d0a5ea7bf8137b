#include "llm/image_body.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "llm/request_helpers.hpp"
#include "platform/json/json.hpp"
#include "platform/text/large_buffer.hpp"

namespace zarn::llm {
namespace {

using nlohmann::json;

std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Texts shorter than this are copied into the tree: a reference costs an allocation as well.
constexpr std::size_t kMinReferenced = 128;

void write_pieces(const TextPieces& text, std::string& out) {
  out += '"';
  text.for_each([&](std::string_view piece) { platform::json::append_json_string_body(piece, out); });
  out += '"';
}

// Encoded in pieces, so no second copy of megabytes of Base64 text is ever made.
void write_image_data(const tools::ToolImage& image, std::string& out) {
  constexpr std::size_t kPiece = 3 * 16 * 1024;  // a multiple of 3: padding only at the very end
  const std::string_view data = image.data;
  out += '"';
  for (std::size_t at = 0; at < data.size(); at += kPiece) out += base64_encode(data.substr(at, kPiece));
  out += '"';
}

// The image or text a binary value stands in for.
void write_stand_in(const json& value, const BodySink& sink, std::string& out) {
  const auto piece = value.get_binary().subtype();
  if (piece % 2 == 0) return write_image_data(*sink.images.at(piece / 2), out);
  write_pieces(sink.texts.at(piece / 2), out);
}

}  // namespace

// Images are the even pieces, texts the odd ones.
json image_data(const tools::ToolImage& image, BodySink* sink) {
  if (!sink) return base64_encode(image.data);
  sink->images.push_back(&image);
  return json::binary({}, 2 * (sink->images.size() - 1));
}

void TextPieces::add(std::string text) {
  size_ += text.size();
  if (!text.empty()) parts_.emplace_back(std::move(text));
}

void TextPieces::add(platform::text::SharedText text) {
  size_ += text.size();
  if (!text.empty()) parts_.emplace_back(std::move(text));
}

void TextPieces::add_view(std::string_view text) {
  size_ += text.size();
  if (!text.empty()) parts_.emplace_back(text);
}

std::string TextPieces::joined() const {
  std::string whole;
  whole.reserve(size_);
  for_each([&](std::string_view piece) { whole += piece; });
  return whole;
}

json text_data(TextPieces&& text, BodySink* sink) {
  if (sink) sink->text_bytes += text.size();
  if (!sink || text.size() < kMinReferenced) return text.joined();
  sink->texts.push_back(std::move(text));
  return json::binary({}, 2 * (sink->texts.size() - 1) + 1);
}

json text_data(std::string_view text, BodySink* sink) {
  if (!sink || text.size() < kMinReferenced) {
    if (sink) sink->text_bytes += text.size();
    return std::string(text);
  }
  TextPieces pieces;
  pieces.add_view(text);
  return text_data(std::move(pieces), sink);
}

json shared_text_data(const platform::text::SharedText& text, BodySink* sink) {
  TextPieces pieces;
  pieces.add(text);
  return text_data(std::move(pieces), sink);
}

json text_data(std::string&& text, BodySink* sink) {
  if (!sink || text.size() < kMinReferenced) {
    if (sink) sink->text_bytes += text.size();
    return std::move(text);
  }
  TextPieces pieces;
  pieces.add(std::move(text));
  return text_data(std::move(pieces), sink);
}

// Sized from the collected pieces rather than by a pass over the tree: an eighth more for
// escapes and something for each piece's surroundings. Should that fall short, the string grows.
std::string write_body_with_images(const json& body, const BodySink& sink) {
  std::size_t size = sink.text_bytes + sink.text_bytes / 8 + 64 * sink.texts.size() + 4096;
  for (const auto* image : sink.images) size += base64_size(image->data.size()) + 256;
  std::string out;
  platform::text::reserve_large(out, size);
  platform::json::append_json(out, body, [&sink](const json& value, std::string& text) {
    write_stand_in(value, sink, text);
  });
  return out;
}

}  // namespace zarn::llm
