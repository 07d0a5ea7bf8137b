/*
 * Builds the text shown for a failed call, a prefix for its kind followed by the detail, and cuts
 * long text to the output limit.
 */
#include "tools/tool.hpp"

#include <fmt/format.h>

#include "platform/text/code_points.hpp"
#include "tools/output_limit.hpp"

namespace zarn::tools {
namespace {

std::string_view kind_prefix(ToolError::Kind kind) {
  switch (kind) {
    case ToolError::Kind::ExecutionFailed: return "tool execution failed: ";
    case ToolError::Kind::Io: return "IO error: ";
    case ToolError::Kind::InvalidArguments: return "invalid arguments: ";
  }
  return "";
}

}  // namespace

void cut_to_output_limit(std::string& text) {
  if (text.size() <= kOutputLimit) return;
  const auto kept = platform::text::truncate_bytes_at_char_boundary(text, kOutputLimit).size();
  const auto left_out = text.size() - kept;
  // Shrinks the text, so left_out is worked out before it. The note then comes on top of the
  // limit, and a second call would cut into it.
  text.resize(kept);
  text += fmt::format("\n\n[output truncated at 100KB: {} more bytes left out]", left_out);
}

std::string ToolError::message() const {
  std::string text(kind_prefix(kind));
  text += detail;
  cut_to_output_limit(text);
  return text;
}

}  // namespace zarn::tools
