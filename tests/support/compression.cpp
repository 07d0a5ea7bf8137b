/*
 * Encodes test bodies in memory. gzip() and brotli() share one helper that drives an httplib
 * compressor, while deflate() builds its stream by hand and ends it with a checksum from
 * adler32().
 */
#include "support/compression.hpp"

#include <httplib.h>

#include <cstdint>

namespace zarn::test {
namespace {

std::string compress_with(httplib::detail::compressor& compressor, std::string_view data) {
  std::string out;
  // The true marks this as the last input, so the compressor finishes the stream; the callback
  // returns true to keep the output coming.
  compressor.compress(data.data(), data.size(), true, [&](const char* bytes, std::size_t size) {
    out.append(bytes, size);
    return true;
  });
  return out;
}

std::uint32_t adler32(std::string_view data) {
  std::uint32_t a = 1, b = 0;
  for (const char c : data) {
    // Reducing at each byte keeps both sums below 65521, so neither overflows. For "a", both end
    // at 98 and the result is 0x00620062.
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

}  // namespace

std::string gzip(std::string_view data) {
  httplib::detail::gzip_compressor compressor;
  return compress_with(compressor, data);
}

std::string brotli(std::string_view data) {
  httplib::detail::brotli_compressor compressor;
  return compress_with(compressor, data);
}

std::string deflate(std::string_view data) {
  // A zlib stream of stored (uncompressed) blocks: enough to prove the client decodes deflate.
  std::string out = "\x78\x01";
  std::size_t pos = 0;
  // The body runs once even for empty data, which still needs a final block, here of length 0.
  do {
    // A block's length field has 16 bits: 70000 bytes become blocks of 65535 and 4465.
    const std::size_t size = std::min<std::size_t>(data.size() - pos, 65535);
    const bool last = pos + size == data.size();
    out.push_back(last ? '\x01' : '\x00');
    const auto len = static_cast<std::uint16_t>(size);
    // The length is followed by its complement, both low byte first: 5 gives 05 00 FA FF.
    const auto nlen = static_cast<std::uint16_t>(~len);
    out.push_back(static_cast<char>(len & 0xFF));
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(nlen & 0xFF));
    out.push_back(static_cast<char>(nlen >> 8));
    out.append(data.substr(pos, size));
    pos += size;
  } while (pos < data.size());
  const std::uint32_t check = adler32(data);
  // Unlike the block lengths, the checksum goes out high byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((check >> shift) & 0xFF));
  return out;
}

}  // namespace zarn::test
