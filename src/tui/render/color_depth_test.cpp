/*
 * Checks the colour depth together with the diff tints that follow from it. The table passes
 * made-up environments to color_depth_of and needs no real variables; the second test changes the
 * process environment, with SavedVariable putting it back.
 */
#include "tui/render/color_depth.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tui/render/diff_view.hpp"

namespace zarn::tui::render {
namespace {

// Unset differs from an empty string: an empty WT_SESSION still counts as set.
const std::optional<std::string> kUnset;

struct PaletteCase {
  const char* what;
  ColorEnvironment environment;
  ColorDepth depth;
  DiffPalette palette;
};

// The tints are written out rather than taken from diff_palette, so a change there fails here.
const DiffPalette kTrueColorTints{TermColor::rgb(33, 58, 43), TermColor::rgb(74, 34, 29)};
const DiffPalette kIndexedTints{TermColor::indexed(22), TermColor::indexed(52)};
const DiffPalette kNoTints{};

TEST(ColorDepthTest, PaletteFollowsColortermWtSessionAndTerm) {
  const PaletteCase cases[] = {
      {"colorterm truecolor", {"truecolor", kUnset, "xterm"}, ColorDepth::TrueColor, kTrueColorTints},
      {"colorterm in mixed case", {"TrueColor", kUnset, kUnset}, ColorDepth::TrueColor, kTrueColorTints},
      {"colorterm 24bit", {"24BIT", kUnset, "dumb"}, ColorDepth::TrueColor, kTrueColorTints},
      {"other colorterm defers", {"yes", kUnset, "xterm-256color"}, ColorDepth::Ansi256, kIndexedTints},
      {"colorterm not text", {"truecolor\xff", kUnset, "xterm"}, ColorDepth::Ansi16, kNoTints},
      {"empty wt_session", {kUnset, "", "xterm"}, ColorDepth::TrueColor, kTrueColorTints},
      {"wt_session over term", {"no", "{id}", "xterm-256color"}, ColorDepth::TrueColor, kTrueColorTints},
      {"term unset", {kUnset, kUnset, kUnset}, ColorDepth::Ansi16, kNoTints},
      {"term 256color", {kUnset, kUnset, "xterm-256color"}, ColorDepth::Ansi256, kIndexedTints},
      {"term 256color in capitals", {kUnset, kUnset, "XTERM-256COLOR"}, ColorDepth::Ansi16, kNoTints},
      {"term without 256color", {kUnset, kUnset, "xterm"}, ColorDepth::Ansi16, kNoTints},
      {"term not text", {kUnset, kUnset, "screen-256color\xfe"}, ColorDepth::Ansi16, kNoTints},
  };
  for (const PaletteCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ColorDepth depth = color_depth_of(c.environment);
    EXPECT_EQ(depth, c.depth);
    EXPECT_EQ(diff_palette(depth), c.palette);
  }
}

// Puts a variable back as it was when the test ends.
class SavedVariable {
 public:
  // Keeps the pointer to the name, which must outlive the object, but copies the value, because a
  // later setenv may invalidate what getenv returned.
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~SavedVariable() {
    // An empty value is restored as empty; a variable that was absent is removed again.
    if (value_) {
      ::setenv(name_, value_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time.
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(ColorDepthTest, DepthIsDecidedOnceButWtSessionIsReadOnEveryCall) {
  SavedVariable term("TERM");
  SavedVariable wt_session("WT_SESSION");
  // Another test may already have fixed the depth, so its value is taken as found, and TERM is
  // then set to something that would suggest a different one.
  const ColorDepth first = detect_color_depth();
  ::setenv("TERM", first == ColorDepth::Ansi256 ? "xterm" : "xterm-256color", 1);
  EXPECT_EQ(detect_color_depth(), first);

  ::setenv("WT_SESSION", "", 1);
  EXPECT_TRUE(wt_session_set());
  // The tints follow WT_SESSION at once although the stored depth has not changed; with the
  // variable gone they return to that depth.
  EXPECT_EQ(current_diff_palette(), kTrueColorTints);
  ::unsetenv("WT_SESSION");
  EXPECT_FALSE(wt_session_set());
  EXPECT_EQ(current_diff_palette(), diff_palette(first));
}

}  // namespace
}  // namespace zarn::tui::render
