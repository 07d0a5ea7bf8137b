#include "llm/image_body.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

// Byte classes for the escaper: written as it stands, escaped, the lead of a common two- or
// three-byte form, anything else at or above 0x80 (checked in full).
enum ByteClass : unsigned char { kPlain, kEscape, kLead2, kLead3, kOther };

constexpr auto kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\') table[c] = kEscape;
    else if (c < 0x80) table[c] = kPlain;
    else if (c >= 0xC2 && c <= 0xDF) table[c] = kLead2;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) table[c] = kLead3;
    else table[c] = kOther;
  }
  return table;
}();

bool continuation(const unsigned char* at) { return (*at & 0xC0) == 0x80; }

// The top bit of each of eight bytes that is below 0x20, a quote, a backslash or at or above
// 0x80. Exact for every byte: no carry crosses from one byte into the next.
std::uint64_t special_flags(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const auto zero = [](std::uint64_t v) { return ~(((v & kLow7) + kLow7) | v) & kHigh; };
  const std::uint64_t below_space = ~((word & kLow7) + kOnes * 0x60) & ~word & kHigh;
  return below_space | zero(word ^ (kOnes * '"')) | zero(word ^ (kOnes * '\\')) | (word & kHigh);
}

// Length of the well-formed sequence of three or four bytes (or with a narrow second-byte range)
// at `at`, or 0.
std::size_t rare_sequence_length(const unsigned char* at, const unsigned char* end) {
  const unsigned char lead = *at;
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead == 0xE0 || lead == 0xED) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    else high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - at) <= need) return 0;
  if (at[1] < low || at[1] > high) return 0;
  for (std::size_t k = 2; k <= need; ++k) {
    if (!continuation(at + k)) return 0;
  }
  return need + 1;
}

struct Escaped {
  const unsigned char* from;  // null when the text is not well-formed there
  char* to;
};

// The bytes out for the one that needs a look at `p`: its escape, or the whole well-formed
// sequence it starts. 0 bytes in when the text is not well-formed there.
struct Special {
  std::size_t in;
  char* to;
};

[[gnu::always_inline]] inline Special write_special(const unsigned char* p, const unsigned char* end, char* dst) {
  static constexpr char kHex[] = "0123456789abcdef";
  const unsigned char c = *p;
  std::size_t n = 0;
  switch (kByteClass[c]) {
    case kPlain: n = 1; break;
    case kLead2: n = end - p >= 2 && continuation(p + 1) ? 2 : 0; break;
    case kLead3: n = end - p >= 3 && continuation(p + 1) && continuation(p + 2) ? 3 : 0; break;
    case kOther: n = rare_sequence_length(p, end); break;
    case kEscape:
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
      return {1, dst};
  }
  if (n == 0) return {0, dst};
  if (end - p >= 4) {
    std::memcpy(dst, p, 4);  // a fixed size stays inline; only n of the bytes count
  } else {
    for (std::size_t k = 0; k < n; ++k) dst[k] = static_cast<char>(p[k]);
  }
  return {n, dst + n};
}

// What a byte that needs a look becomes, without branching on which kind it is: an escape is
// `escape` (its `out` bytes), a character of `in` bytes is copied, its continuation bytes
// checked against `check`/`expect` on the four bytes read from it (little-endian).
struct Step {
  std::uint64_t escape = 0;
  std::uint64_t is_escape = 0;  // all ones or zero
  std::uint32_t check = 0;
  std::uint32_t expect = 0;
  std::uint8_t in = 0;
  std::uint8_t out = 0;
  bool rare = false;  // a narrow second-byte range, four bytes, or never well-formed: the full check
};

constexpr auto kSteps = [] {
  std::array<Step, 256> steps{};
  constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t c = 0; c < 256; ++c) {
    Step& step = steps[c];
    switch (kByteClass[c]) {
      case kPlain: step.in = step.out = 1; break;
      case kLead2: step.in = step.out = 2, step.check = 0xC000, step.expect = 0x8000; break;
      case kLead3: step.in = step.out = 3, step.check = 0xC0C000, step.expect = 0x808000; break;
      case kOther: step.rare = true; break;
      case kEscape: {
        char text[8] = {'\\'};
        std::size_t size = 2;
        switch (c) {
          case '"': text[1] = '"'; break;
          case '\\': text[1] = '\\'; break;
          case '\b': text[1] = 'b'; break;
          case '\f': text[1] = 'f'; break;
          case '\n': text[1] = 'n'; break;
          case '\r': text[1] = 'r'; break;
          case '\t': text[1] = 't'; break;
          default:
            text[1] = 'u', text[2] = '0', text[3] = '0', text[4] = kHex[c >> 4], text[5] = kHex[c & 0xf];
            size = 6;
        }
        for (std::size_t k = 0; k < 8; ++k) step.escape |= std::uint64_t{static_cast<unsigned char>(text[k])} << (8 * k);
        step.is_escape = ~std::uint64_t{0};
        step.in = 1;
        step.out = static_cast<std::uint8_t>(size);
      }
    }
  }
  return steps;
}();

// Escapes from `p` up to at least `stop` (reading up to `end`) into `dst`, which has room for six
// bytes out for each in and some slack. Eight bytes are looked at together: their plain runs are
// stored whole, the bytes that need a look are found from one mask and written from a table.
// Cursors stay in locals, as stores through `dst` could otherwise alias them.
Escaped escape_chunk(const unsigned char* p, const unsigned char* const stop, const unsigned char* const end,
                     char* dst) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t malformed = 0;
    while (p < stop && end - p >= 12) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      std::uint64_t flags = special_flags(word);
      std::size_t done = 0;  // bytes of the eight written
      while (flags != 0) {
        const std::size_t at = static_cast<std::size_t>(std::countr_zero(flags)) / 8;
        const std::uint64_t rest = word >> (8 * done);
        std::memcpy(dst, &rest, sizeof rest);
        dst += at - done;
        const Step& step = kSteps[p[at]];
        std::size_t in = step.in;
        if (step.rare) [[unlikely]] {
          in = rare_sequence_length(p + at, end);
          if (in == 0) return {nullptr, dst};
          std::memcpy(dst, p + at, 4);
          dst += in;
        } else {
          std::uint32_t bytes = 0;
          std::memcpy(&bytes, p + at, sizeof bytes);
          malformed |= (bytes & step.check) ^ step.expect;
          const std::uint64_t piece = (step.escape & step.is_escape) | (bytes & ~step.is_escape);
          std::memcpy(dst, &piece, sizeof piece);
          dst += step.out;
        }
        done = at + in;
        if (done >= 8) break;
        flags &= ~std::uint64_t{0} << (8 * done);
      }
      if (done < 8) {
        const std::uint64_t rest = word >> (8 * done);
        std::memcpy(dst, &rest, sizeof rest);
        dst += 8 - done;
        done = 8;
      }
      p += done;
    }
    if (malformed != 0) return {nullptr, dst};
  }
  while (p < stop) {
    const Special special = write_special(p, end, dst);
    if (special.in == 0) return {nullptr, dst};
    dst = special.to;
    p += special.in;
  }
  return {p, dst};
}

// What the JSON writer makes of well-formed UTF-8, in one pass that also checks it: the quote,
// the backslash and the control characters escaped as it escapes them, every other byte as it
// stands. False, with `out` as it was, when `text` is not well-formed. Writes through a pointer
// into room made a chunk at a time, eight bytes at once up to the next byte that needs a look.
bool append_escaped_utf8(std::string_view text, std::string& out) {
  constexpr std::size_t kChunk = 4096;
  constexpr std::size_t kSlack = 64;  // whole-word stores and a sequence running past the chunk
  const std::size_t old_size = out.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const auto* const stop = p + std::min<std::size_t>(kChunk, static_cast<std::size_t>(end - p));
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + 6 * static_cast<std::size_t>(stop - p) + kSlack, [&](char* buffer, std::size_t) {
      const Escaped escaped = escape_chunk(p, stop, end, buffer + at);
      p = escaped.from;
      return static_cast<std::size_t>(escaped.to - buffer);
    });
    if (!p) {
      out.resize(old_size);
      return false;
    }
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
