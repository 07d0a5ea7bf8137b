#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::platform::text {

struct SanitizeOptions {
  // U+202A..U+202E and U+2066..U+2069 reorder the rest of a line, so the shown text can differ
  // from its bytes (a command that reads harmless). Removed unless a caller needs them.
  bool strip_bidi_controls = true;
  // Put in place of every line break in one-line contexts; line breaks stay "\n" when absent.
  std::optional<std::string_view> line_break_replacement = std::nullopt;
};

// Makes text from models, tools, files or servers safe to write to the terminal: what is left is
// valid UTF-8 whose only control characters are "\n" and "\t".
//   - escape sequences are removed whole: CSI (ESC [ ... final byte), OSC (ESC ] ... BEL or ST),
//     DCS, SOS, PM and APC (ESC P/X/^/_ ... ST), and two-byte ESC sequences (ESC 7, ESC ( B);
//     so are their C1 forms (U+009B, U+009D, U+0090 ...). A sequence cut off by the end of the
//     text is removed to the end; one broken by an unexpected byte is removed up to that byte.
//     A lone ESC is removed.
//   - "\r\n" becomes "\n", and so does a lone "\r" (or a run of them): a bare carriage return
//     would let the next text overwrite the line, and progress output stays readable this way.
//     U+0085 (NEL) becomes a line break too.
//   - every other C0 control, DEL and every other C1 control is removed.
//   - invalid UTF-8 becomes U+FFFD, one per maximal invalid subpart.
// Tabs are kept; callers that lay text out expand them.
std::string sanitize_for_terminal(std::string_view text, const SanitizeOptions& options = {});

// The same for one-line contexts (a status line, a list item): line breaks become `line_break`.
std::string sanitize_for_single_line(std::string_view text, std::string_view line_break = " ");

// For text the user must read exactly as it will act, such as a command waiting for consent:
// nothing is removed, every control is shown in a visible form on one line instead.
//   - "\n" as "⏎"; the other C0 controls (tab, "\r" and ESC among them) as their control
//     pictures U+2400..U+241F ("␉", "␍", "␛"), so an escape sequence shows as "␛[31m"; DEL as "␡";
//   - C1 controls and the invisible characters that reorder or hide text (bidi controls and marks,
//     zero-width space, word joiner, line and paragraph separators, BOM) as "<U+202E>";
//   - invalid UTF-8 as U+FFFD, one per maximal invalid subpart.
//   show_controls("ls\nrm -rf ~")  // "ls⏎rm -rf ~"
std::string show_controls(std::string_view text);

}  // namespace zarn::platform::text
