#pragma once

#include "platform/terminal/styled_line.hpp"

// Styles as tests spell them; the renderers set a background where they hold one
// (`style.bg = tint`), an optional colour.
namespace zarn::platform::terminal {

constexpr TextStyle with_bg(TextStyle style, TermColor color) {
  style.bg = color;
  return style;
}

}  // namespace zarn::platform::terminal
