/*
 * Makes text fit for a terminal either by removing control sequences or by showing control
 * characters as visible symbols. For removal, Sanitizer walks the bytes once: run() picks a
 * handler by the byte at hand, and the handler returns the index where normal text resumes. A
 * sequence that is cut short hands the interrupting byte back to run(), which treats it afresh.
 * Showing goes through append_visible() instead, which writes something for each code point and
 * drops none.
 */
#include "platform/text/terminal_sanitize.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace zarn::platform::text {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;

bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Newline counts as passing, but run() handles it earlier and its inner loop stops there, so that
// a replacement can take its place.
bool passes_unchanged(std::uint8_t b) { return (b >= 0x20 && b < 0x7F) || b == '\n' || b == '\t'; }

// Holds a view and a reference, so text and options must outlive it. run() moves the output out
// and is meant for one call.
class Sanitizer {
 public:
  Sanitizer(std::string_view text, const SanitizeOptions& options) : text_(text), options_(options) {}

  std::string run() {
    out_.reserve(text_.size());
    std::size_t i = 0;
    while (i < text_.size()) {
      const std::uint8_t b = at(i);
      if (b == '\n') {
        line_break();
        ++i;
      } else if (passes_unchanged(b)) {
        const std::size_t start = i;
        while (i < text_.size() && passes_unchanged(at(i)) && at(i) != '\n') ++i;
        // A whole stretch of plain bytes is appended at once.
        out_.append(text_.substr(start, i - start));
      } else if (b == kEsc) {
        i = skip_escape(i + 1);
      } else if (b == '\r') {
        i = carriage_return(i);
      } else if (b < 0x80) {
        ++i;  // other C0 controls and DEL
      } else {
        i = non_ascii(i);
      }
    }
    return std::move(out_);
  }

 private:
  std::uint8_t at(std::size_t i) const { return static_cast<std::uint8_t>(text_[i]); }

  void line_break() {
    if (options_.line_break_replacement) {
      out_.append(*options_.line_break_replacement);
    } else {
      out_.push_back('\n');
    }
  }

  // A row of carriage returns with an optional newline after it makes one break: "\r", "\r\n" and
  // "\r\r\n" give the same output.
  std::size_t carriage_return(std::size_t i) {
    while (i < text_.size() && at(i) == '\r') ++i;
    if (i < text_.size() && at(i) == '\n') ++i;
    line_break();
    return i;
  }

  // `i` is just past the ESC; returns where normal text resumes.
  std::size_t skip_escape(std::size_t i) {
    // An ESC at the very end is dropped.
    if (i >= text_.size()) return i;
    const std::uint8_t b = at(i);
    if (b == '[') return skip_control_sequence(i + 1);
    if (b == ']') return skip_control_string(i + 1, true);
    if (b == 'P' || b == 'X' || b == '^' || b == '_') return skip_control_string(i + 1, false);
    // Intermediate bytes come before a final byte: in ESC ( B both "(" and "B" go. If something
    // else follows, such as a newline, it is left for run().
    if (b >= 0x20 && b <= 0x2F) {
      while (i < text_.size() && at(i) >= 0x20 && at(i) <= 0x2F) ++i;
      return i < text_.size() && at(i) >= 0x30 && at(i) <= 0x7E ? i + 1 : i;
    }
    if (b >= 0x30 && b <= 0x7E) return i + 1;
    // A control or non-ASCII byte does not belong to the sequence, so only the ESC is lost.
    return i;
  }

  // Parameter and intermediate bytes up to the final byte.
  std::size_t skip_control_sequence(std::size_t i) {
    for (; i < text_.size(); ++i) {
      const std::uint8_t b = at(i);
      // In ESC [ 31m the loop passes "3" and "1" and resumes after "m".
      if (b >= 0x40 && b <= 0x7E) return i + 1;
      // A byte that cannot be in the sequence ends it and is kept for run(), so a newline here
      // still breaks the line.
      if (b < 0x20 || b > 0x3F) return i;
    }
    return i;
  }

  // Payload up to the string terminator (ESC \ or U+009C), or BEL for OSC. CAN and SUB abort the
  // string as terminals do; an ESC not followed by "\" ends it and starts a new sequence.
  std::size_t skip_control_string(std::size_t i, bool bel_terminates) {
    for (; i < text_.size(); ++i) {
      const std::uint8_t b = at(i);
      if ((b == kBel && bel_terminates) || b == kCan || b == kSub) return i + 1;
      // Returning the index of the ESC itself lets run() start the next sequence from it.
      if (b == kEsc) return i + 1 < text_.size() && at(i + 1) == '\\' ? i + 2 : i;
      // The payload is not decoded, so U+009C is recognised by its two UTF-8 bytes, C2 9C.
      if (b == 0xC2 && i + 1 < text_.size() && at(i + 1) == 0x9C) return i + 2;
    }
    // Without a terminator the rest of the text is dropped.
    return i;
  }

  std::size_t non_ascii(std::size_t i) {
    const DecodedCodePoint cp = decode_code_point(text_, i);
    // Invalid input also advances by the decoded length, which must be at least one or run() would
    // not end.
    const std::size_t next = i + cp.length;
    if (!cp.valid) {
      out_.append(kReplacementCharacter);
      return next;
    }
    // These C1 code points are single-character forms of the ESC sequences, U+009B for ESC [ for
    // example, and use the same skipping code.
    switch (cp.value) {
      case 0x85: line_break(); return next;
      case 0x9B: return skip_control_sequence(next);
      case 0x9D: return skip_control_string(next, true);
      case 0x90:
      case 0x98:
      case 0x9E:
      case 0x9F: return skip_control_string(next, false);
      default: break;
    }
    // C1 controls not handled above vanish, such as a U+009C with no string open.
    const bool c1 = cp.value >= 0x80 && cp.value <= 0x9F;
    if (!c1 && !(options_.strip_bidi_controls && is_bidi_control(cp.value))) {
      out_.append(text_.substr(i, cp.length));
    }
    return next;
  }

  std::string_view text_;
  const SanitizeOptions& options_;
  std::string out_;
};

bool hides_or_reorders(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

void append_visible(std::string& out, char32_t c) {
  if (c == '\n') {
    out += "\u23CE";
  } else if (c < 0x20) {
    // Unicode's control pictures follow the order of the controls from U+2400, so ESC (0x1B) shows
    // as U+241B and a tab as U+2409.
    append_utf8(out, 0x2400 + c);
  } else if (c == 0x7F) {
    out += "\u2421";
  } else if (hides_or_reorders(c)) {
    // Padding to four digits turns U+0085 into "<U+0085>".
    out += fmt::format("<U+{:04X}>", static_cast<std::uint32_t>(c));
  } else {
    append_utf8(out, c);
  }
}

}  // namespace

std::string show_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedCodePoint cp = decode_code_point(text, i);
    append_visible(out, cp.value);
    i += cp.length;
  }
  return out;
}

std::string sanitize_for_terminal(std::string_view text, const SanitizeOptions& options) {
  return Sanitizer(text, options).run();
}

std::string sanitize_for_single_line(std::string_view text, std::string_view line_break) {
  // The temporary options live until the call returns, which covers the reference Sanitizer keeps.
  // line_break goes into the output as given.
  return sanitize_for_terminal(text, SanitizeOptions{.line_break_replacement = line_break});
}

}  // namespace zarn::platform::text
