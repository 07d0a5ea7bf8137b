#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tui/render/diff_view.hpp"
#include "tui/render/styled_line.hpp"

// The change an edit_file or write_file call makes, shown from its JSON arguments alone (the file
// is never read): a unified diff with a line-number gutter, coloured and tinted, highlighted by
// the file's extension, already wrapped to the terminal and indented by four spaces.
//
//   auto rows = render_file_change("edit_file", call.arguments, terminal_width);
//   terminal.insert_history_lines(std::move(rows));
namespace zarn::tui::render {

// Empty for other tools, arguments that are not a JSON object, and calls that change nothing.
// `width` is the terminal's (80 when its size is unknown).
std::vector<StyledLine> render_file_change(std::string_view tool, std::string_view arguments_json,
                                           std::size_t width);

// The same with the palette given instead of taken from the terminal.
std::vector<StyledLine> render_file_change(std::string_view tool, std::string_view arguments_json,
                                           std::size_t width, const DiffPalette& palette);

// The same for arguments parsed already (null: not JSON), as the engine hands them on.
std::vector<StyledLine> render_file_change(std::string_view tool, const nlohmann::json* arguments, std::size_t width);
std::vector<StyledLine> render_file_change(std::string_view tool, const nlohmann::json* arguments, std::size_t width,
                                           const DiffPalette& palette);

// The highlighting language of a path: the extension of its final component, or empty when it has
// none (no ".", or only a leading one) or it is not valid UTF-8.
std::string_view diff_language(std::string_view path);

}  // namespace zarn::tui::render
