#include "tui/render/styled_line.hpp"

namespace zarn::tui::render {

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
