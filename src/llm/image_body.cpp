#include "llm/image_body.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include <emmintrin.h>

#include "llm/request_helpers.hpp"
#include "platform/json/json.hpp"
#include "platform/text/large_buffer.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::llm {
namespace {

using nlohmann::json;

std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Texts shorter than this are copied into the tree: a reference costs an allocation as well.
constexpr std::size_t kMinReferenced = 128;

// The escape of a quote, a backslash or a control character, as dump_json writes it.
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

// Escapes [p, stop) into `dst`, which has room for six bytes out for each in and sixteen more.
// Sixteen bytes are stored at once up to the first that needs an escape, found from one mask.
char* escape_chunk(const unsigned char* p, const unsigned char* const stop, char* dst) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  while (stop - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask == 0) {
      p += 16;
      dst += 16;
      continue;
    }
    const auto at = static_cast<std::size_t>(std::countr_zero(mask));
    dst = write_escape(p[at], dst + at);
    p += at + 1;
  }
  for (; p < stop; ++p) {
    if (needs_escape(*p)) {
      dst = write_escape(*p, dst);
    } else {
      *dst++ = static_cast<char>(*p);
    }
  }
  return dst;
}

// Appends `text` as the body of a JSON string, as dump_json writes it: the quote, the backslash
// and the control characters escaped, every other byte as it stands. False, with `out` as it
// was, when `text` is not well-formed UTF-8, which is checked first in one pass of its own: the
// escaper then only looks for the three kinds of byte it changes.
bool append_escaped_utf8(std::string_view text, std::string& out) {
  if (!platform::text::is_valid_utf8(text)) return false;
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
  return true;
}

// Escaped straight into `out`, so that a long text gets no second and third copy. Text that is
// not well-formed UTF-8 goes a piece at a time through the JSON writer itself, for its replacement
// characters. Pieces end before an ASCII byte, where the escaper always starts afresh: the result
// is the same as escaping the whole at once.
void write_escaped(std::string_view text, std::string& out) {
  if (!append_escaped_utf8(text, out)) {
    constexpr std::size_t kPiece = 64 * 1024;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = std::min(text.size(), at + kPiece);
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
      const std::string_view piece = text.substr(at, end - at);
      if (!append_escaped_utf8(piece, out)) {
        const std::string quoted = platform::json::dump_json(json(piece));
        out.append(quoted, 1, quoted.size() - 2);
      }
      at = end;
    }
  }
}

void write_string(std::string_view text, std::string& out) {
  out += '"';
  write_escaped(text, out);
  out += '"';
}

void write_pieces(const TextPieces& text, std::string& out) {
  out += '"';
  text.for_each([&](std::string_view piece) { write_escaped(piece, out); });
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

// Writes what dump_json writes for the same tree with its images and texts inline, but copies
// plain runs straight through instead of escaping them byte by byte.
void write_json(const json& value, const BodySink& sink, std::string& out) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!std::exchange(first, false)) out += ',';
        write_string(key, out);
        out += ':';
        write_json(member, sink, out);
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!std::exchange(first, false)) out += ',';
        write_json(element, sink, out);
      }
      out += ']';
      return;
    }
    case json::value_t::string: return write_string(value.get_ref<const std::string&>(), out);
    case json::value_t::binary: {
      const auto piece = value.get_binary().subtype();
      if (piece % 2 == 0) return write_image_data(*sink.images.at(piece / 2), out);
      return write_pieces(sink.texts.at(piece / 2), out);
    }
    default: out += platform::json::dump_json(value);
  }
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
  write_json(body, sink, out);
  return out;
}

}  // namespace zarn::llm
