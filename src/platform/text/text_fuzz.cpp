// libFuzzer target for the text helpers that see outside input: `scripts/fuzz text_fuzz`.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/fuzz/check.hpp"
#include "platform/text/code_points.hpp"
#include "platform/text/display_width.hpp"
#include "platform/text/graphemes.hpp"
#include "platform/text/terminal_sanitize.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"
#include "platform/text/wrap.hpp"

namespace {

using namespace zarn::platform::text;

using zarn::platform::fuzz::require;

// Asks of arbitrary bytes what the unit tests ask of their tables, without an expected text: valid
// UTF-8, no control but line feed and tab, and no change on a second pass.
void check_sanitizer(std::string_view input) {
  const std::string out = sanitize_for_terminal(input);
  require(is_valid_utf8(out));
  for (const CodePoint& cp : code_points(out)) {
    const bool control = cp.value < 0x20 || (cp.value >= 0x7F && cp.value <= 0x9F);
    require(!control || cp.value == '\n' || cp.value == '\t');
  }
  require(sanitize_for_terminal(out) == out);
}

// Clusters must tile the input: none is empty, each starts where the one before ended, and the
// last ends at the input's size.
void check_clusters(std::string_view input) {
  std::size_t expected = 0;
  for (const Cluster& c : grapheme_clusters(input)) {
    require(c.offset == expected && !c.bytes.empty());
    expected = c.offset + c.bytes.size();
    // Asked from the last byte of the cluster before, which may lie inside a character, the next
    // boundary must still be this cluster's start.
    if (c.offset > 0) require(next_cluster_boundary(input, c.offset - 1) == c.offset);
    require(previous_cluster_boundary(input, expected) == c.offset);
  }
  require(expected == input.size());
}

// Rows may leave gaps between them but never overlap or run backwards, and the last must reach the
// end of the input.
void check_wrap(std::string_view input, std::size_t width) {
  std::size_t previous_end = 0;
  for (const WrappedRow& row : wrap_text(input, width)) {
    require(previous_end <= row.start && row.start <= row.text_end && row.text_end <= row.end);
    require(row.end <= input.size());
    previous_end = row.end;
  }
  require(previous_end == input.size());
}

}  // namespace

// The sixteen-byte validator against one code point after another: the same well-formed prefix.
void check_validation(std::string_view input) {
  // Sums the lengths of valid code points up to the first bad one, so "ab\xFF" gives 2. Only
  // inputs of 64 bytes or more can reach the block lookups.
  std::size_t valid = 0;
  while (valid < input.size()) {
    const DecodedCodePoint decoded = decode_code_point(input, valid);
    if (!decoded.valid) break;
    valid += decoded.length;
  }
  require(valid_utf8_prefix(input) == valid);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_sanitizer(input);
  check_validation(input);
  check_clusters(input);
  // The first byte also picks a width from 0 to 15, so zero is tried too; empty input has no first
  // byte to read and takes 1.
  check_wrap(input, size == 0 ? 1 : data[0] % 16);
  require(trim(input).size() <= input.size());
  require(truncate_to_width(input, 8).size() <= input.size());
  return 0;
}
