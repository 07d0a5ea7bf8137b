#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tui/render/text_element.hpp"

// Pasted text on its way into the editor and back out at submission. A long paste shows as a
// one-line placeholder element; the full text waits in the input state under the element's id.
//
//   PreparedPaste paste = prepare_paste(event.text, paste_counter);
//   if (!paste.placeholder) { editor.insert_text(paste.text); }
//   else { id = <insert *paste.placeholder as one element>; pasted_texts[id] = std::move(paste.text); }
//   ...
//   std::string message = expand_paste_placeholders(editor.text(), elements, pasted_texts);
namespace zarn::tui::app {

// A paste longer than this many characters collapses into a placeholder.
inline constexpr std::size_t kPasteCollapseChars = 100;

// "\r\n" and then every lone "\r" become "\n".
std::string normalize_line_ends(std::string_view text);

// "[Pasted text #{number} ({chars} chars)]".
std::string paste_placeholder(std::uint64_t number, std::size_t chars);

struct PreparedPaste {
  std::string text;  // the paste, line ends normalised
  // Present when the paste collapses: this goes into the editor as one element, and `text` is
  // kept under the element's id.
  std::optional<std::string> placeholder;
};

// Normalises a paste and, when it is longer than kPasteCollapseChars characters, numbers it with
// the next value of `paste_counter` (counting the message's collapsed pastes).
PreparedPaste prepare_paste(std::string_view pasted, std::uint64_t& paste_counter);

// The text with every element that holds a collapsed paste replaced by the paste. An element
// without a stored paste (an accepted mention), one reaching past the text, or one whose text is
// no longer the placeholder of its paste stays as it reads.
std::string expand_paste_placeholders(std::string_view text, std::span<const render::TextElement> elements,
                                      const std::map<std::uint64_t, std::string>& pasted_texts);

}  // namespace zarn::tui::app
