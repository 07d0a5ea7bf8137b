#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tui/app/widgets/text_area.hpp"

// What tests read of the editor's own bookkeeping; the session sees it only through yank and
// the vertical moves.
namespace zarn::tui::app {

struct TextAreaProbe {
  static const std::string& kill_buffer(const TextArea& editor) { return editor.kill_buffer_; }
  static std::optional<std::size_t> preferred_column(const TextArea& editor) { return editor.preferred_column_; }
};

}  // namespace zarn::tui::app
