#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"
#include "tui/render/styled_line.hpp"
#include "tui/render/text_element.hpp"
#include "platform/terminal/cell_buffer.hpp"

// The pieces of the viewport under the transcript: the status line of a running agent, the list
// of messages waiting to be sent, the input box and the popup's rows. Each draws into a
// rectangle of the frame's buffer from the facts it is given.
namespace zarn::tui::render {

using platform::terminal::Buffer;
using platform::terminal::Position;
using platform::terminal::Rect;

struct StatusFacts {
  std::chrono::nanoseconds elapsed{};  // since the run started; negative counts as zero
  std::optional<std::string> display_name;
  std::optional<std::string> color_name;
  std::optional<std::string> retry_status;
  // What the session waits for with no agent running ("Running `make`"); it stands in for the
  // agent's name, and Esc stops it.
  std::optional<std::string> waiting_for{};
};

// "59s", "1m 00s", "1h 02m".
std::string elapsed_text(std::chrono::nanoseconds elapsed);
void draw_status_line(Buffer& buffer, const StatusFacts& facts, Rect area);

struct PendingFacts {
  std::span<const std::string> messages;  // oldest first
  std::span<const config::AgentConfig> agent_configs;
  std::span<const std::string> reply_order;
  std::span<const std::string> available;  // the built agents
};

void draw_pending_queue(Buffer& buffer, const PendingFacts& facts, Rect area);

// One wrapped row of the editor's text: bytes [start, end - 1) are drawn.
struct InputRow {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const InputRow&) const = default;
};
struct InputFacts {
  std::string_view text;
  std::size_t cursor = 0;
  std::span<const InputRow> rows;  // as wrapped for the text column's width
  std::span<const TextElement> elements;  // shown in cyan
};

// The text column's width for an input box `columns` wide.
std::size_t input_text_width(std::size_t columns);
// Returns where the terminal cursor goes, when the cursor's row is visible.
std::optional<Position> draw_input_box(Buffer& buffer, const InputFacts& facts, Rect area);

struct PopupItem {
  std::string name;
  std::string description;
};
inline constexpr std::size_t kPopupRows = 8;

void draw_completion_popup(Buffer& buffer, std::span<const PopupItem> items, std::size_t selected, Rect area);

}  // namespace zarn::tui::render
