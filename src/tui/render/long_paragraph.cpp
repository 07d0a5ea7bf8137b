#include "tui/render/long_paragraph.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zarn::tui::render {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string_view without_indent(std::string_view line) {
  std::size_t spaces = 0;
  while (spaces < line.size() && spaces < 3 && line[spaces] == ' ') ++spaces;
  return line.substr(spaces);
}

// A line that opens a block able to hold the lines after it, blank ones included.
bool opens_fence_or_html(std::string_view line) {
  const std::string_view start = without_indent(line);
  return start.starts_with("```") || start.starts_with("~~~") || start.starts_with('<');
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// The bytes that open, close or escape inline markup: the others change nothing that is open.
constexpr std::array<bool, 256> kMarkupBytes = [] {
  std::array<bool, 256> markup{};
  for (const char c : std::string_view("\\`*_~[]<>")) markup[static_cast<unsigned char>(c)] = true;
  return markup;
}();

// Inline markup counted since the start of a piece; a cut is clean when nothing is open.
class OpenMarkup {
 public:
  // A run of backticks opens a code span, which only a run as long closes.
  void take_backticks(std::size_t run) {
    if (escaped_) {
      escaped_ = false;
      --run;
      if (run == 0) return;
    }
    if (code_run_ == 0) {
      code_run_ = run;
    } else if (run == code_run_) {
      code_run_ = 0;
    }
  }
  void take(char c) {
    if (escaped_) {
      escaped_ = false;
      return;
    }
    if (code_run_ != 0) return;
    switch (c) {
      case '\\': escaped_ = true; break;
      case '*': stars_ ^= 1; break;
      case '_': underscores_ ^= 1; break;
      case '~': tildes_ ^= 1; break;
      case '[': ++brackets_; break;
      case ']': --brackets_; break;
      case '<': ++angles_; break;
      case '>': --angles_; break;
      default: break;
    }
  }
  bool escaped() const { return escaped_; }
  bool clean() const {
    return code_run_ == 0 && !escaped_ && stars_ == 0 && underscores_ == 0 && tildes_ == 0 && brackets_ == 0 &&
           angles_ == 0;
  }

 private:
  std::size_t code_run_ = 0;  // the length of the run that opened the code span, 0 outside one
  bool escaped_ = false;
  int stars_ = 0;
  int underscores_ = 0;
  int tildes_ = 0;
  long brackets_ = 0;
  long angles_ = 0;
};

}  // namespace

std::optional<LongParagraph> find_long_paragraph(std::string_view text) {
  if (text.find('\r') != std::string_view::npos || text.find("]:") != std::string_view::npos) return std::nullopt;
  bool after_blank = true;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t line_feed = text.find('\n', at);
    const std::size_t line_end = line_feed == std::string_view::npos ? text.size() : line_feed;
    const std::size_t next = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
    const std::string_view line = text.substr(at, line_end - at);
    if (opens_fence_or_html(line)) return std::nullopt;
    if (line.size() >= kLongParagraphBytes && after_blank && is_letter(line.front())) {
      const std::size_t after = text.find('\n', next);
      const std::string_view following = text.substr(next, after == std::string_view::npos ? std::string_view::npos : after - next);
      if (next == text.size() || is_blank(following)) return LongParagraph{at, next};
    }
    after_blank = is_blank(line);
    at = next;
  }
  return std::nullopt;
}

std::size_t piece_end(std::string_view paragraph, std::size_t from) {
  const std::size_t target = from + kParagraphPieceBytes;
  // Past four pieces without a clean cut, the rest goes whole.
  const std::size_t give_up = from + 4 * kParagraphPieceBytes;
  if (target >= paragraph.size()) return paragraph.size();
  OpenMarkup open;
  for (std::size_t at = from; at < paragraph.size() && at < give_up;) {
    // Before the target no cut is looked for, so the bytes that change nothing are passed over.
    if (at < target && !open.escaped()) {
      while (at < target && !kMarkupBytes[static_cast<unsigned char>(paragraph[at])]) ++at;
      if (at == target) continue;
    }
    const char c = paragraph[at];
    if (at >= target && paragraph[at - 1] == ' ' && is_letter(c) && open.clean()) return at;
    if (c == '`') {
      const std::size_t run_end = std::min(paragraph.find_first_not_of('`', at), paragraph.size());
      open.take_backticks(run_end - at);
      at = run_end;
    } else {
      open.take(c);
      ++at;
    }
  }
  return paragraph.size();
}

}  // namespace zarn::tui::render
