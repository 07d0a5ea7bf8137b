#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How many colours the terminal shows, from the environment.
//
//   if (detect_color_depth() == ColorDepth::TrueColor) ...   // decided once per process
namespace zarn::tui::render {

enum class ColorDepth : std::uint8_t { TrueColor, Ansi256, Ansi16 };

// The variables the depth is decided from; absent means unset.
struct ColorEnvironment {
  std::optional<std::string> colorterm;
  std::optional<std::string> wt_session;
  std::optional<std::string> term;
};

// Reads COLORTERM, WT_SESSION and TERM now.
ColorEnvironment read_color_environment();

// COLORTERM "24bit" or "truecolor" (any case), else a set WT_SESSION, gives TrueColor; else a
// TERM containing "256color" gives Ansi256; anything else Ansi16. A COLORTERM or TERM that is not
// valid UTF-8 counts as unset.
ColorDepth color_depth_of(const ColorEnvironment& environment);

// color_depth_of the environment as it was on the first call; later calls return that value.
ColorDepth detect_color_depth();

// Whether WT_SESSION is set, read anew on every call (Windows Terminal shows 24-bit colour even
// when the depth was decided before it was known).
bool wt_session_set();

}  // namespace zarn::tui::render
