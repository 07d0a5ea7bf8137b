/*
 * Measures and joins a line span by span, so the width is the sum of separately measured spans and
 * an empty line gives 0 and "".
 */
#include "platform/terminal/styled_line.hpp"

#include "platform/text/display_width.hpp"

namespace zarn::platform::terminal {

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

}  // namespace zarn::platform::terminal
