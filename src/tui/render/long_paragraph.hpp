#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// A paragraph of megabytes on one line, as a model may write one, is rendered a piece at a time:
// parsed whole, its inline tree takes a node per span, hundreds of megabytes for a few of text,
// and touching that much fresh memory was most of the time it took to show it. Only a paragraph
// that nothing around it can change is taken, and it is cut only where no inline markup is open,
// so the pieces render as the whole would.
//
//   if (auto found = find_long_paragraph(text)) {
//     render(text.substr(0, found->begin));
//     for (std::size_t at = found->begin; at < found->end;) {
//       const std::size_t end = piece_end(text.substr(0, found->end), at);
//       ...  // text[at, end) as part of one paragraph
//       at = end;
//     }
//     render(text.substr(found->end));
//   }
namespace zarn::tui::render {

inline constexpr std::size_t kLongParagraphBytes = std::size_t{256} << 10;
inline constexpr std::size_t kParagraphPieceBytes = std::size_t{32} << 10;

struct LongParagraph {
  std::size_t begin = 0;  // the line's first byte
  std::size_t end = 0;    // past its line feed, or the text's end
};

// The first line of at least kLongParagraphBytes that is a paragraph of its own: at the top
// level, after an empty line or the start, before an empty line or the end, starting with a
// letter. None when the text has anything that could reach into it: a fence or HTML block
// opened before it, a link reference definition anywhere, or a carriage return.
std::optional<LongParagraph> find_long_paragraph(std::string_view text);

// Where the piece of `paragraph` starting at `from` ends: about kParagraphPieceBytes on, just
// before a letter that follows a space, with no code span, emphasis, strikethrough, link or
// angle bracket open between `from` and there; the paragraph's end when there is none.
std::size_t piece_end(std::string_view paragraph, std::size_t from);

}  // namespace zarn::tui::render
