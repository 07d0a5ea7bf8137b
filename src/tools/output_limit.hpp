#pragma once

#include <cstddef>
#include <string>

// How much text a tool's result or failure may hand the model. ToolError::message() is cut to
// it (a failure can carry what a server or a file said, of any size), and so is an MCP result.
namespace zarn::tools {

inline constexpr std::size_t kOutputLimit = 102400;

// A text over the limit is cut at the last character boundary within it, followed by a note
// saying how many bytes were left out.
void cut_to_output_limit(std::string& text);

}  // namespace zarn::tools
