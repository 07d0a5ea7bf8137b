/*
 * Measures text in terminal columns by splitting it into grapheme clusters and adding up their
 * widths. A cluster recognised as an emoji sequence or flag counts as 2 as a whole; otherwise its
 * code points are measured one by one, with utf8proc as the base and a few overrides ahead of it.
 * Truncation uses the same cluster widths, so it agrees with the measured width.
 */
#include "platform/text/display_width.hpp"

#include <utf8proc.h>

#include "platform/text/graphemes.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::platform::text {
namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kEmojiPresentation = 0xFE0F;

const utf8proc_property_t& property(char32_t c) {
  return *utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
}

bool is_emoji_modifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool is_tag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }
bool is_keycap_base(char32_t c) { return c == '#' || c == '*' || (c >= '0' && c <= '9'); }
bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// A cluster that a terminal draws as one emoji glyph of two columns.
bool is_emoji_sequence(char32_t base, std::string_view rest) {
  const bool pictographic = property(base).boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
  bool presentation = false;
  bool joined = false;
  bool regional_pair = false;
  for (std::size_t i = 0; i < rest.size();) {
    const DecodedCodePoint cp = decode_code_point(rest, i);
    i += cp.length;
    presentation |= cp.value == kEmojiPresentation;
    joined |= cp.value == kZeroWidthJoiner || is_emoji_modifier(cp.value) || is_tag(cp.value);
    regional_pair |= is_regional_indicator(cp.value);
  }
  // Being pictographic is not enough: without U+FE0F, a joiner, a skin tone or a tag, the cluster
  // falls back to the sum of its code points.
  if (pictographic) return presentation || joined;
  if (is_regional_indicator(base)) return regional_pair;
  return is_keycap_base(base) && presentation;
}

}  // namespace

int code_point_width(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (c < 0x7F) return 1;
  const utf8proc_property_t& p = property(c);
  // This and the jamo check must come before utf8proc_charwidth, whose answer they replace.
  if (p.category == UTF8PROC_CATEGORY_MC) return 1;
  if (p.boundclass == UTF8PROC_BOUNDCLASS_V || p.boundclass == UTF8PROC_BOUNDCLASS_T) return 0;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
}

std::size_t cluster_width(std::string_view cluster) {
  if (cluster.empty()) return 0;
  const DecodedCodePoint base = decode_code_point(cluster, 0);
  if (cluster.size() == base.length) return static_cast<std::size_t>(code_point_width(base.value));
  // Must precede the sum: four joined emoji of two columns each would otherwise come to 8 columns
  // instead of 2.
  if (is_emoji_sequence(base.value, cluster.substr(base.length))) return 2;
  std::size_t width = 0;
  for (std::size_t i = 0; i < cluster.size();) {
    const DecodedCodePoint cp = decode_code_point(cluster, i);
    width += static_cast<std::size_t>(code_point_width(cp.value));
    i += cp.length;
  }
  return width;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Printable ASCII followed by ASCII is a cluster of width 1; skip the segmenter for it.
    const auto byte = static_cast<unsigned char>(text[i]);
    // The next byte matters because a non-ASCII character may join this one, as the accent does in
    // "e" U+0301. Controls are kept out of the shortcut since they add no width.
    if (byte >= 0x20 && byte < 0x7F && (i + 1 == text.size() || static_cast<unsigned char>(text[i + 1]) < 0x80)) {
      ++width;
      ++i;
      continue;
    }
    // cluster_end needs a cluster boundary as its start. That holds because i moves only by whole
    // clusters, on the shortcut as well.
    const std::size_t end = cluster_end(text, i);
    width += cluster_width(text.substr(i, end - i));
    i = end;
  }
  return width;
}

std::string_view truncate_to_width(std::string_view text, std::size_t max_width) {
  std::size_t width = 0;
  for (const Cluster& c : grapheme_clusters(text)) {
    width += cluster_width(c.bytes);
    // Cutting at the offset of the first cluster that overflows drops it whole. A total equal to
    // max_width does not stop the loop, so zero-width clusters that follow are still kept.
    if (width > max_width) return text.substr(0, c.offset);
  }
  return text;
}

}  // namespace zarn::platform::text
