#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tui/app/widgets/approval.hpp"
#include "tui/render/styled_line.hpp"

// What the approval prompt looks like in place of the input box: the call, the engine's reason,
// the answers (a held one marked) and the hint, fitted to the rows there are.
//
//   auto lines = render_approval_prompt(*app.approval, width, rows_left);
namespace zarn::tui::app {

// The prompt's lines at `width` columns, the whole call wrapped over as many rows as it needs.
// With more than `max_rows` of them the blank lines go first, then the header is cut with "…";
// the answers and the hint stay in sight.
std::vector<render::StyledLine> render_approval_prompt(const ApprovalPrompt& prompt, std::size_t width,
                                                       std::size_t max_rows = SIZE_MAX);
// All the rendered lines at `width` and the top border the viewport draws above them.
std::uint16_t approval_prompt_height(const ApprovalPrompt& prompt, std::size_t width);

}  // namespace zarn::tui::app
