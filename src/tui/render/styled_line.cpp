/*
 * Looks up agent colours and wraps styled text behind a lead. For wrapping, the body's spans are
 * joined into one string so that words can run across span borders. The rows come back as byte
 * ranges of that string, and the recorded span ends are used to cut the spans again with their
 * styles.
 */
#include "tui/render/styled_line.hpp"

#include <algorithm>
#include <string>

#include "platform/text/display_width.hpp"
#include "platform/text/wrap.hpp"

namespace zarn::tui::render {
namespace {

constexpr std::string_view kEllipsis = "…";

// The body's text as one string, with the byte offset at which each span ends.
struct JoinedBody {
  std::string text;
  std::vector<std::size_t> ends;
};

JoinedBody join(std::span<const StyledSpan> body) {
  JoinedBody joined;
  for (const StyledSpan& span : body) {
    joined.text += span.content;
    joined.ends.push_back(joined.text.size());
  }
  return joined;
}

// The spans of body bytes [from, to), styles kept.
void push_slice(StyledLine& line, std::span<const StyledSpan> body, const JoinedBody& joined, std::size_t from,
                std::size_t to) {
  std::size_t start = 0;
  // `start` is where span `i` begins in the joined text. Spans that end before `from` overlap
  // nothing and add nothing, and the loop stops at the first one beginning at or after `to`.
  for (std::size_t i = 0; i < body.size() && start < to; start = joined.ends[i++]) {
    const std::size_t begin = std::max(from, start);
    const std::size_t end = std::min(to, joined.ends[i]);
    if (begin < end) line.push(joined.text.substr(begin, end - begin), body[i].style);
  }
}

// An offset on a border belongs to the span that begins there; one at the end of the text takes
// the last span's style.
TextStyle style_at(std::span<const StyledSpan> body, const JoinedBody& joined, std::size_t offset) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (offset < joined.ends[i]) return body[i].style;
  }
  return body.empty() ? TextStyle{} : body.back().style;
}

}  // namespace

TermColor parse_agent_color(std::string_view name) {
  struct Named {
    std::string_view name;
    TermColor color;
  };
  static constexpr Named kNames[] = {
      {"red", TermColor::Red},
      {"green", TermColor::Green},
      {"yellow", TermColor::Yellow},
      {"blue", TermColor::Blue},
      {"magenta", TermColor::Magenta},
      {"cyan", TermColor::Cyan},
      {"gray", TermColor::Gray},
      {"grey", TermColor::Gray},
      {"dark_gray", TermColor::DarkGray},
      {"dark_grey", TermColor::DarkGray},
  };
  for (const auto& named : kNames) {
    if (named.name == name) return named.color;
  }
  return TermColor::White;
}

std::vector<StyledLine> wrap_hanging(std::span<const StyledSpan> lead, std::span<const StyledSpan> body,
                                     std::size_t width, std::size_t max_rows) {
  std::size_t lead_width = 0;
  for (const StyledSpan& span : lead) lead_width += span.width();
  // The body gets at least one column, even if the rows then become wider than `width`.
  const std::size_t room = width > lead_width ? width - lead_width : 1;
  const JoinedBody joined = join(body);
  const std::vector<platform::text::WrappedRow> rows = platform::text::wrap_text(joined.text, room);
  // wrap_text has to return at least one row, also for an empty body, or the bounds would cross.
  const std::size_t kept = std::clamp<std::size_t>(max_rows, 1, rows.size());
  std::vector<StyledLine> lines(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    StyledLine& line = lines[i];
    if (i == 0) {
      line.spans.assign(lead.begin(), lead.end());
    } else if (lead_width > 0) {
      line.push(std::string(lead_width, ' '));
    }
    const platform::text::WrappedRow& row = rows[i];
    const bool cut = i + 1 == kept && kept < rows.size();
    if (!cut) {
      push_slice(line, body, joined, row.start, row.text_end);
      continue;
    }
    const std::string_view text = std::string_view(joined.text).substr(row.start, row.text_end - row.start);
    // One column is kept back for the ellipsis: with a room of 4, "efgh" becomes "efg…". With a
    // room of 1 only the ellipsis is left.
    std::size_t end = row.start + platform::text::truncate_to_width(text, room > 1 ? room - 1 : 0).size();
    while (end > row.start && joined.text[end - 1] == ' ') --end;
    push_slice(line, body, joined, row.start, end);
    // `end` is the first byte left out, so the ellipsis looks like the text it stands for, not
    // like the text before it.
    line.push(std::string(kEllipsis), style_at(body, joined, end));
  }
  return lines;
}

}  // namespace zarn::tui::render
