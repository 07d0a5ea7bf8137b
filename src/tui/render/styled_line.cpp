#include "tui/render/styled_line.hpp"

#include "platform/text/display_width.hpp"

namespace zarn::tui::render {

std::size_t StyledSpan::width() const { return platform::text::display_width(content); }

std::size_t StyledLine::width() const {
  std::size_t total = 0;
  for (const auto& span : spans) total += span.width();
  return total;
}

std::string StyledLine::text() const {
  std::string joined;
  for (const auto& span : spans) joined += span.content;
  return joined;
}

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

}  // namespace zarn::tui::render
