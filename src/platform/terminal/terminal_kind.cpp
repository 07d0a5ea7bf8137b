#include "platform/terminal/terminal_kind.hpp"

#include <string>

namespace zarn::platform::terminal {

namespace {

// The first parameter of the secondary device attributes: the terminal's type.
std::string_view type_of(std::string_view secondary) { return secondary.substr(0, secondary.find(';')); }

}  // namespace

TerminalKind kind_of(const TerminalIdentity& identity) {
  const std::string_view version = identity.version;
  if (version.starts_with("tmux")) return TerminalKind::Tmux;
  if (version.starts_with("kitty")) return TerminalKind::Kitty;
  if (version.starts_with("xterm.js")) return TerminalKind::XtermJs;
  if (!version.empty()) return TerminalKind::Unknown;
  // Terminals without a version report: tmux's type is 84 ("T"); xterm.js says it is an xterm of
  // patch 276 with the type 0.
  if (type_of(identity.secondary) == "84") return TerminalKind::Tmux;
  if (identity.secondary == "0;276;0") return TerminalKind::XtermJs;
  return TerminalKind::Unknown;
}

std::string_view name_of(TerminalKind kind) {
  switch (kind) {
    case TerminalKind::Tmux: return "tmux";
    case TerminalKind::Kitty: return "kitty";
    case TerminalKind::XtermJs: return "xterm.js";
    case TerminalKind::Unknown: break;
  }
  return "unknown";
}

ReflowModel reflow_model(TerminalKind kind) {
  using reflow::CursorKeeping;
  switch (kind) {
    case TerminalKind::Tmux: return {.keeping = CursorKeeping::OnItsCell, .tells_size_late = true};
    case TerminalKind::XtermJs:
      return {.keeping = CursorKeeping::LineUnwrapped, .drops_lines_below_cursor = true,
              .reverse_wraps_continuations = true};
    // kitty moves a cursor off its cell in ways neither model follows: a viewport on the bottom
    // rows is found from the bottom, one above blank rows by kitty's own rewrap, and one that
    // neither finds as on a terminal nobody knows.
    case TerminalKind::Kitty: return {.keeping = CursorKeeping::OnItsCell, .cautious = true, .holds_the_bottom = true};
    case TerminalKind::Unknown: break;
  }
  return {.keeping = CursorKeeping::OnItsCell, .cautious = true};
}

}  // namespace zarn::platform::terminal
