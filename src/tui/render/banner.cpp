#include "tui/render/banner.hpp"

#include <algorithm>
#include <utility>

#include "platform/text/display_width.hpp"
#include "platform/text/graphemes.hpp"
#include "platform/text/terminal_sanitize.hpp"

namespace zarn::tui::render {
namespace {

namespace text = platform::text;

constexpr std::size_t kMinBoxWidth = 40;
// Columns of the directory row besides the directory and its padding: the label (12), the hint
// (24) and the two borders.
constexpr std::size_t kDirectoryRowExtra = 38;
constexpr std::size_t kDirectoryRowFixed = 36;
// One column less than the row leaves, so a shortened directory keeps a blank before the hint.
constexpr std::size_t kDirectoryRoomTaken = 37;
// Below this a shortened directory would be little more than the ellipsis.
constexpr std::size_t kMinShortenedRoom = 7;
constexpr std::string_view kEllipsis = "...";

constexpr TextStyle kDim = TextStyle{}.with_fg(TermColor::DarkGray);
constexpr TextStyle kBorder = kDim;

// Cluster boundaries, so that shortening never splits a character (nor an accent from its base).
std::size_t boundary_at_or_before(std::string_view s, std::size_t offset) {
  std::size_t last = 0;
  for (const auto& cluster : text::grapheme_clusters(s)) {
    if (cluster.offset > offset) break;
    last = cluster.offset;
  }
  return offset >= s.size() ? s.size() : last;
}

std::size_t boundary_at_or_after(std::string_view s, std::size_t offset) {
  for (const auto& cluster : text::grapheme_clusters(s)) {
    if (cluster.offset >= offset) return cluster.offset;
  }
  return s.size();
}

// First half and last half of `room - 3` bytes around "...", each cut moved inwards to a
// boundary, so the result is at most `room` bytes.
std::string shorten_middle(std::string_view dir, std::size_t room) {
  const std::size_t keep = room - kEllipsis.size();
  const std::size_t head = boundary_at_or_before(dir, keep / 2);
  const std::size_t tail = boundary_at_or_after(dir, dir.size() - (keep - keep / 2));
  std::string shown(dir.substr(0, head));
  shown += kEllipsis;
  shown += dir.substr(tail);
  return shown;
}

// The spans cut to `width` columns, then padded with blanks to exactly `width`; a wide character
// that would straddle the edge is left out, as a cell grid would.
std::vector<StyledSpan> fit_spans(const std::vector<StyledSpan>& spans, std::size_t width) {
  std::vector<StyledSpan> fitted;
  std::size_t used = 0;
  for (const auto& span : spans) {
    if (used >= width) break;
    const std::string_view kept = text::truncate_to_width(span.content, width - used);
    if (kept.empty()) {
      if (!span.content.empty()) break;
      continue;
    }
    used += text::display_width(kept);
    fitted.push_back({std::string(kept), span.style});
    if (kept.size() < span.content.size()) break;
  }
  if (used < width) fitted.push_back({std::string(width - used, ' '), {}});
  return fitted;
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

StyledLine border_row(std::size_t box_width, std::string_view left, std::string_view right) {
  std::string glyphs(left);
  if (box_width >= 2) {
    glyphs += repeat("─", box_width - 2);
    glyphs += right;
  }
  StyledLine line;
  if (box_width > 0) line.push(std::move(glyphs), kBorder);
  return line;
}

StyledLine content_row(const std::vector<StyledSpan>& content, std::size_t box_width) {
  StyledLine line;
  if (box_width == 0) return line;
  line.push("│", kBorder);
  if (box_width == 1) return line;
  for (auto& span : fit_spans(content, box_width - 2)) line.spans.push_back(std::move(span));
  line.push("│", kBorder);
  return line;
}

std::size_t spans_width(const std::vector<StyledSpan>& spans) {
  std::size_t total = 0;
  for (const auto& span : spans) total += span.width();
  return total;
}

const config::AgentConfig* find_agent(std::span<const config::AgentConfig> agents,
                                      std::string_view name) {
  for (const auto& agent : agents) {
    if (agent.name == name) return &agent;
  }
  return nullptr;
}

}  // namespace

std::vector<StyledLine> render_header(const HeaderFacts& facts,
                                      std::optional<std::size_t> terminal_columns) {
  // Everything shown comes from settings and the file system: no escape sequence of its own may
  // reach the terminal, and invalid UTF-8 shows as U+FFFD.
  const std::string directory = text::sanitize_for_single_line(facts.working_directory.native());
  const std::string session_id = text::sanitize_for_single_line(facts.session_id);
  const std::string version = text::sanitize_for_single_line(facts.version);

  const std::vector<StyledSpan> title = {
      {" >_ ", TextStyle{}.with_fg(TermColor::Green).add(Modifiers::BOLD)},
      {"Zarn CLI ", TextStyle{}.add(Modifiers::BOLD)},
      {"(v" + version + ")", kDim},
      {" — " + session_id, kDim},
  };
  std::size_t title_length = 0;
  for (const auto& span : title) title_length += span.content.size();

  std::vector<StyledSpan> agents = {{" Agents: ", kDim}};
  bool first = true;
  for (const auto& name : facts.reply_order) {
    if (!std::exchange(first, false)) agents.push_back({" | ", kDim});
    const auto* agent = find_agent(facts.agents, name);
    if (!agent) continue;
    agents.push_back({"[" + text::sanitize_for_single_line(name) + "]",
                      TextStyle{}.with_fg(parse_agent_color(agent->color)).add(Modifiers::BOLD)});
    agents.push_back({" " + text::sanitize_for_single_line(agent->display_name), {}});
  }
  const std::size_t agents_width = 1 + spans_width(agents);

  const std::size_t content_width =
      std::max({title_length, agents_width, directory.size() + kDirectoryRowExtra});
  const std::size_t columns = terminal_columns.value_or(kHeaderFallbackColumns);
  // Below 40 columns the terminal wins: a wider box would wrap every row.
  const std::size_t box_width = std::min(std::max(content_width + 2, kMinBoxWidth), columns);
  const std::size_t inner = box_width >= 2 ? box_width - 2 : 0;
  const std::size_t room = inner > kDirectoryRoomTaken ? inner - kDirectoryRoomTaken : 0;

  const std::string shown = room < directory.size() && room > kMinShortenedRoom
                                ? shorten_middle(directory, room)
                                : directory;
  // Counted in bytes, so a multi-byte directory leaves a gap wider than this padding.
  const std::size_t fixed = shown.size() + kDirectoryRowFixed;
  const std::size_t padding = inner > fixed ? inner - fixed : 0;
  std::vector<StyledSpan> directory_row = {{" Directory: ", kDim}};
  if (!shown.empty()) directory_row.push_back({shown, {}});
  if (padding > 0) directory_row.push_back({std::string(padding, ' '), {}});
  directory_row.push_back({"Type ", kDim});
  directory_row.push_back({"/help", TextStyle{}.with_fg(TermColor::Cyan)});
  directory_row.push_back({" for commands ", kDim});

  std::vector<StyledLine> rows;
  rows.reserve(6);
  rows.push_back(border_row(box_width, "╭", "╮"));
  rows.push_back(content_row(title, box_width));
  rows.push_back(content_row(agents, box_width));
  rows.push_back(content_row(directory_row, box_width));
  rows.push_back(border_row(box_width, "╰", "╯"));
  rows.emplace_back();
  return rows;
}

}  // namespace zarn::tui::render
