/*
 * Shortens long pastes to numbered placeholders and puts the full text back on submission.
 * prepare_paste() normalises line ends before it counts characters, and
 * expand_paste_placeholders() counts the stored text again to rebuild the placeholder it expects.
 * The stored text must therefore stay as prepare_paste() returned it, or its placeholder no longer
 * matches and is left unexpanded.
 */
#include "tui/app/widgets/paste.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "platform/text/code_points.hpp"

namespace zarn::tui::app {
namespace {

constexpr std::string_view kPlaceholderStart = "[Pasted text #";

// The placeholder number `shown` names, when it reads like a placeholder at all.
std::optional<std::uint64_t> placeholder_number(std::string_view shown) {
  if (!shown.starts_with(kPlaceholderStart)) return std::nullopt;
  const char* first = shown.data() + kPlaceholderStart.size();
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(first, shown.data() + shown.size(), number);
  if (error != std::errc{} || end == first) return std::nullopt;
  return number;
}

// Whether the editor still shows exactly the placeholder `full` was collapsed into.
bool shows_placeholder_of(std::string_view shown, std::string_view full) {
  const std::optional<std::uint64_t> number = placeholder_number(shown);
  // Parsing stops after the digits, so comparing with the rebuilt placeholder is what checks the
  // rest: one edited character or another count makes it plain text.
  return number && shown == paste_placeholder(*number, platform::text::char_count(full));
}

}  // namespace

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', from)) {
    out.append(text.substr(from, cr - from));
    out += '\n';
    from = cr + 1;
    // Skips the second half of a "\r\n" pair, so "a\r\nb\rc" becomes "a\nb\nc".
    if (from < text.size() && text[from] == '\n') ++from;
  }
  out.append(text.substr(from));
  return out;
}

std::string paste_placeholder(std::uint64_t number, std::size_t chars) {
  return fmt::format("[Pasted text #{} ({} chars)]", number, chars);
}

PreparedPaste prepare_paste(std::string_view pasted, std::uint64_t& paste_counter) {
  PreparedPaste paste{.text = normalize_line_ends(pasted), .placeholder = std::nullopt};
  const std::size_t chars = platform::text::char_count(paste.text);
  // 100 characters stay as they are and 101 collapse; the counter moves only for a collapsed
  // paste.
  if (chars > kPasteCollapseChars) paste.placeholder = paste_placeholder(++paste_counter, chars);
  return paste;
}

std::string expand_paste_placeholders(std::string_view text, std::span<const render::TextElement> elements,
                                      const std::map<std::uint64_t, std::string>& pasted_texts) {
  struct Replacement {
    std::size_t start;
    std::size_t end;
    const std::string* full;
  };
  std::vector<Replacement> replacements;
  for (const render::TextElement& element : elements) {
    const auto stored = pasted_texts.find(element.id);
    if (stored == pasted_texts.end() || element.start >= element.end || element.end > text.size()) continue;
    if (!shows_placeholder_of(text.substr(element.start, element.end - element.start), stored->second)) continue;
    replacements.push_back({element.start, element.end, &stored->second});
  }
  // The copy below runs once from left to right, so it needs the replacements by position,
  // whatever order the elements came in.
  std::ranges::sort(replacements, {}, &Replacement::start);

  std::string out;
  std::size_t size = text.size();
  // An upper bound, since the placeholders that drop out are not subtracted.
  for (const Replacement& r : replacements) size += r.full->size();
  out.reserve(size);
  std::size_t copied = 0;
  for (const Replacement& r : replacements) {
    if (r.start < copied) continue;  // overlaps the one before: the editor never makes these
    out.append(text.substr(copied, r.start - copied));
    // Inserted text is not searched again, so a paste that itself contains a placeholder keeps it
    // literally.
    out.append(*r.full);
    copied = r.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace zarn::tui::app
