#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The line model every renderer produces and the terminal writes; it lives here, below the
// renderers, because the inline terminal takes it as it is.
//
//   StyledLine line;
//   line.push("[alice]", TextStyle{}.with_fg(TermColor::Cyan).add(Modifiers::BOLD));
//   line.push(" Alice");
namespace zarn::platform::terminal {

class TermColor {
 public:
  // The named colours keep this order; Rgb and Indexed carry their values.
  enum class Kind : std::uint8_t {
    Reset,
    Black,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    Gray,
    DarkGray,
    LightRed,
    LightGreen,
    LightYellow,
    LightBlue,
    LightMagenta,
    LightCyan,
    White,
    Rgb,
    Indexed,
  };

  constexpr TermColor() = default;
  // Implicit, so that a named colour reads as one: `TermColor c = TermColor::Kind::Red;`.
  constexpr TermColor(Kind kind) : kind_(kind) {}

  static constexpr TermColor rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    TermColor color(Kind::Rgb);
    color.red_ = red;
    color.green_ = green;
    color.blue_ = blue;
    return color;
  }
  static constexpr TermColor indexed(std::uint8_t index) {
    TermColor color(Kind::Indexed);
    color.index_ = index;
    return color;
  }

  constexpr Kind kind() const { return kind_; }
  // Meaningful for Rgb only.
  constexpr std::uint8_t red() const { return red_; }
  constexpr std::uint8_t green() const { return green_; }
  constexpr std::uint8_t blue() const { return blue_; }
  // Meaningful for Indexed only.
  constexpr std::uint8_t index() const { return index_; }

  constexpr bool operator==(const TermColor&) const = default;

  static const TermColor Reset, Black, Red, Green, Yellow, Blue, Magenta, Cyan, Gray, DarkGray,
      LightRed, LightGreen, LightYellow, LightBlue, LightMagenta, LightCyan, White;

 private:
  Kind kind_ = Kind::Reset;
  // Unused fields stay zero so that equality compares only what the kind carries.
  std::uint8_t red_ = 0;
  std::uint8_t green_ = 0;
  std::uint8_t blue_ = 0;
  std::uint8_t index_ = 0;
};

inline constexpr TermColor TermColor::Reset{Kind::Reset};
inline constexpr TermColor TermColor::Black{Kind::Black};
inline constexpr TermColor TermColor::Red{Kind::Red};
inline constexpr TermColor TermColor::Green{Kind::Green};
inline constexpr TermColor TermColor::Yellow{Kind::Yellow};
inline constexpr TermColor TermColor::Blue{Kind::Blue};
inline constexpr TermColor TermColor::Magenta{Kind::Magenta};
inline constexpr TermColor TermColor::Cyan{Kind::Cyan};
inline constexpr TermColor TermColor::Gray{Kind::Gray};
inline constexpr TermColor TermColor::DarkGray{Kind::DarkGray};
inline constexpr TermColor TermColor::LightRed{Kind::LightRed};
inline constexpr TermColor TermColor::LightGreen{Kind::LightGreen};
inline constexpr TermColor TermColor::LightYellow{Kind::LightYellow};
inline constexpr TermColor TermColor::LightBlue{Kind::LightBlue};
inline constexpr TermColor TermColor::LightMagenta{Kind::LightMagenta};
inline constexpr TermColor TermColor::LightCyan{Kind::LightCyan};
inline constexpr TermColor TermColor::White{Kind::White};

// A set of text attributes; the bit values are those of the wire format.
class Modifiers {
 public:
  constexpr Modifiers() = default;
  explicit constexpr Modifiers(std::uint16_t bits) : bits_(bits) {}

  constexpr std::uint16_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool contains(Modifiers other) const { return (bits_ & other.bits_) == other.bits_; }

  constexpr Modifiers operator|(Modifiers other) const { return Modifiers(bits_ | other.bits_); }
  constexpr Modifiers operator&(Modifiers other) const { return Modifiers(bits_ & other.bits_); }
  constexpr Modifiers operator~() const { return Modifiers(static_cast<std::uint16_t>(~bits_)); }
  constexpr Modifiers& operator|=(Modifiers other) { return *this = *this | other; }
  constexpr Modifiers& operator&=(Modifiers other) { return *this = *this & other; }
  constexpr bool operator==(const Modifiers&) const = default;

  static const Modifiers BOLD, DIM, ITALIC, UNDERLINED, SLOW_BLINK, RAPID_BLINK, REVERSED, HIDDEN,
      CROSSED_OUT;

 private:
  std::uint16_t bits_ = 0;
};

inline constexpr Modifiers Modifiers::BOLD{1};
inline constexpr Modifiers Modifiers::DIM{2};
inline constexpr Modifiers Modifiers::ITALIC{4};
inline constexpr Modifiers Modifiers::UNDERLINED{8};
inline constexpr Modifiers Modifiers::SLOW_BLINK{16};
inline constexpr Modifiers Modifiers::RAPID_BLINK{32};
inline constexpr Modifiers Modifiers::REVERSED{64};
inline constexpr Modifiers Modifiers::HIDDEN{128};
inline constexpr Modifiers Modifiers::CROSSED_OUT{256};

// An absent colour inherits; TermColor::Reset is a colour of its own, not absence.
struct TextStyle {
  std::optional<TermColor> fg;
  std::optional<TermColor> bg;
  std::optional<TermColor> underline_color;
  Modifiers add_modifier;
  Modifiers sub_modifier;

  constexpr TextStyle with_fg(TermColor color) const {
    TextStyle style = *this;
    style.fg = color;
    return style;
  }
  constexpr TextStyle add(Modifiers modifiers) const {
    TextStyle style = *this;
    style.add_modifier |= modifiers;
    style.sub_modifier &= ~modifiers;
    return style;
  }
  constexpr TextStyle remove(Modifiers modifiers) const {
    TextStyle style = *this;
    style.add_modifier &= ~modifiers;
    style.sub_modifier |= modifiers;
    return style;
  }

  // `over` laid on top of this style: its colours win where present, its modifiers are applied
  // after these.
  constexpr TextStyle patched(const TextStyle& over) const {
    TextStyle style = *this;
    if (over.fg) style.fg = over.fg;
    if (over.bg) style.bg = over.bg;
    if (over.underline_color) style.underline_color = over.underline_color;
    style.add_modifier = (style.add_modifier & ~over.sub_modifier) | over.add_modifier;
    style.sub_modifier = (style.sub_modifier & ~over.add_modifier) | over.sub_modifier;
    return style;
  }

  constexpr bool operator==(const TextStyle&) const = default;
};

struct StyledSpan {
  std::string content;
  TextStyle style;

  // Columns the content takes on the terminal.
  std::size_t width() const;

  bool operator==(const StyledSpan&) const = default;
};

enum class Alignment : std::uint8_t { Left, Center, Right };

// No width limit of its own: a line wider than the terminal is the writer's (or the terminal's)
// business.
struct StyledLine {
  std::vector<StyledSpan> spans;
  TextStyle style;  // a span's absent fg or bg falls back to this
  std::optional<Alignment> alignment;
  // A line of megabytes may be handed out in parts while it is still being written: an `open`
  // part goes on in the next line handed out, which is marked a `continuation` of it; written
  // out, the two make one line.
  bool open = false;
  bool continuation = false;

  StyledLine() = default;
  explicit StyledLine(std::vector<StyledSpan> line_spans, TextStyle line_style = {})
      : spans(std::move(line_spans)), style(line_style) {}

  StyledLine& push(std::string content, TextStyle span_style = {}) {
    spans.push_back({std::move(content), span_style});
    return *this;
  }

  std::size_t width() const;
  // The spans' contents joined, without styles.
  std::string text() const;
  // What the span looks like on this line: the line's style with the span's on top.
  TextStyle effective_style(const StyledSpan& span) const { return style.patched(span.style); }

  bool operator==(const StyledLine&) const = default;
};

}  // namespace zarn::platform::terminal
