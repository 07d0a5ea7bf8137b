/*
 * Decides how many colours to use from three environment variables. Reading them is kept apart
 * from the decision, so color_depth_of can be given any values, while detect_color_depth joins
 * both steps and keeps its first answer for the life of the process.
 */
#include "tui/render/color_depth.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/text/utf8.hpp"

namespace zarn::tui::render {
namespace {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool usable(const std::optional<std::string>& value) {
  return value.has_value() && platform::text::is_valid_utf8(*value);
}

// Expects `lower` in lower case already, since only `text` is folded; "24BIT" matches "24bit".
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (folded != lower[i]) return false;
  }
  return true;
}

}  // namespace

ColorEnvironment read_color_environment() {
  // The three fields have the same type, so the order here must follow the struct's; a swap would
  // still compile.
  return {environment_value("COLORTERM"), environment_value("WT_SESSION"), environment_value("TERM")};
}

ColorDepth color_depth_of(const ColorEnvironment& environment) {
  if (usable(environment.colorterm) && (equals_ignoring_ascii_case(*environment.colorterm, "24bit") ||
                                        equals_ignoring_ascii_case(*environment.colorterm, "truecolor"))) {
    return ColorDepth::TrueColor;
  }
  // Any value counts, even one that is not valid text.
  if (environment.wt_session.has_value()) return ColorDepth::TrueColor;
  if (!usable(environment.term)) return ColorDepth::Ansi16;
  // Unlike COLORTERM, this comparison minds the case: "XTERM-256COLOR" ends up as Ansi16.
  if (environment.term->find("256color") != std::string::npos) return ColorDepth::Ansi256;
  return ColorDepth::Ansi16;
}

ColorDepth detect_color_depth() {
  static const ColorDepth depth = color_depth_of(read_color_environment());
  return depth;
}

bool wt_session_set() { return std::getenv("WT_SESSION") != nullptr; }

}  // namespace zarn::tui::render
