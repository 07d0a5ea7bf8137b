#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn::tui::render {

// A byte range [start, end) of the editor's text that acts as one unit: a collapsed paste or an
// accepted mention. The editor keeps it whole, submission expands a paste's placeholder through
// its id, and the input box shows it in cyan.
struct TextElement {
  // A collapsed paste keeps its full text under this id; a yanked copy of a killed element keeps
  // the id, so that it still stands for the same paste.
  std::uint64_t id = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const TextElement&) const = default;
};

}  // namespace zarn::tui::render
