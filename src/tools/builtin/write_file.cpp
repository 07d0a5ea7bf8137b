/*
 * Turns JSON arguments into one whole-file write below a workspace root. The work is deferred:
 * call packs the arguments into an operation, and run decodes them, canonicalizes the root,
 * normalizes the path and, for a restricted workspace, checks the boundary. It then creates
 * missing parents, resolves the path again and replaces the file. The order matters: the first
 * check comes before directories are created, because that already changes the disk, and the
 * second resolution comes after, so the place judged is the place written. A failing step ends the
 * run with a ToolError.
 */
#include "tools/builtin/write_file.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin/argument_schema.hpp"
#include "tools/error_text.hpp"
#include "tools/file_access.hpp"
#include "tools/protected_paths.hpp"
#include "tools/workspace_path.hpp"

namespace zarn::tools::builtin {
namespace {

namespace stdfs = std::filesystem;

// The order is part of the contract: decode reads slot 0 as the path and slot 1 as the content, so
// reordering entries here means changing it too.
constexpr ArgField kFields[] = {
    {"file_path", ArgKind::PathString, true},
    {"content", ArgKind::String, true},
};
constexpr ArgumentSchema kSchema{kWriteFile, "WriteFileArgs", kFields};

struct WriteFileArgs {
  std::string file_path;
  std::string content;
};

[[nodiscard]] std::expected<WriteFileArgs, ToolError> decode(const nlohmann::json& arguments) {
  auto values = decode_with_schema(arguments, kSchema);
  if (!values) return std::unexpected(values.error());
  return WriteFileArgs{std::get<std::string>((*values)[0]), std::get<std::string>((*values)[1])};
}

// "\n" count, plus one for a non-empty piece after the last "\n".
std::size_t count_lines(std::string_view content) {
  const auto breaks = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
  const std::size_t last = content.rfind('\n');
  // For "a\nb" the last break is at 1 and 2 < 3, so the tail adds one to give 2; for "a\nb\n" it
  // is at 3 and 4 < 4 fails, so the two breaks stand alone.
  const bool tail = last == std::string_view::npos ? !content.empty() : last + 1 < content.size();
  return breaks + (tail ? 1 : 0);
}

ToolError outside_boundary(const stdfs::path& shown) {
  return ToolError::execution_failed(fmt::format("path '{}' is outside the workspace boundary", display_path(shown)));
}

// Lexically first, then by where the existing part of the path really leads.
[[nodiscard]] std::expected<void, ToolError> check_boundary(const std::string& joined, const stdfs::path& normalized,
                                                            const stdfs::path& root) {
  if (!lies_within(normalized, root)) return std::unexpected(outside_boundary(joined));
  const auto real = resolve_existing_prefix(normalized);
  if (!real) {
    return std::unexpected(ToolError::execution_failed(
        fmt::format("failed to resolve path '{}': {}", display_path(joined), os_error_text(real.error()))));
  }
  // The message names the resolved target, not the path as joined, so the reader sees where a link
  // led.
  if (!lies_within(*real, root)) return std::unexpected(outside_boundary(*real));
  return {};
}

}  // namespace

const ArgumentSchema& write_file_schema() { return kSchema; }

std::optional<ToolError> write_file_argument_error(const nlohmann::json& arguments) {
  return error_of(decode(arguments));
}

ToolOperation WriteFileTool::call(nlohmann::json arguments, const ToolCallContext& context) const {
  // The operation may run after this call returns, so it owns the arguments and a copy of the
  // approval flag; it holds only a pointer to the tool, which must outlive it.
  return [this, arguments = std::move(arguments), approved = context.protected_path_approved](std::stop_token stop) {
    return run(arguments, stop, approved);
  };
}

ToolResult WriteFileTool::run(const nlohmann::json& arguments, std::stop_token stop, bool protected_path_approved) const {
  auto args = decode(arguments);
  if (!args) return std::unexpected(args.error());
  // Resolved paths are compared with this root, so its own links must be resolved as well. A
  // missing root fails the run even when file_path is absolute.
  const auto root = canonicalize(workspace_root_);
  if (!root) {
    return std::unexpected(ToolError::execution_failed(fmt::format(
        "failed to resolve workspace path '{}': {}", display_path(workspace_root_), os_error_text(root.error()))));
  }
  const std::string joined = join_to_root(root->native(), args->file_path);
  const stdfs::path normalized = lexical_normalize(joined);
  if (restrict_workspace_) {
    if (auto checked = check_boundary(joined, normalized, *root); !checked) return std::unexpected(checked.error());
  }
  if (!normalized.has_filename()) return std::unexpected(ToolError::execution_failed("invalid file path: no parent"));

  const stdfs::path parent = normalized.parent_path();
  std::error_code ec;
  // Existing directories are no error, and ec stays clear when this is skipped.
  if (!parent.empty()) stdfs::create_directories(parent, ec);
  if (ec) {
    return std::unexpected(ToolError::execution_failed(fmt::format(
        "failed to create parent directories for '{}': {}", display_path(joined), os_error_text(ec.value()))));
  }
  // The only stop check in the run: directories created above remain, and once past it the write
  // is carried through.
  if (stop.stop_requested()) return std::unexpected(ToolError::execution_failed("cancelled"));
  // Judged again where the path really leads now, and written there without following a link
  // that appears in between.
  const auto real = resolve_existing_prefix(normalized);
  if (!real) {
    return std::unexpected(ToolError::execution_failed(
        fmt::format("failed to resolve path '{}': {}", display_path(joined), os_error_text(real.error()))));
  }
  if (auto checked = check_path_at_use(*real, *root, restrict_workspace_, protected_path_approved); !checked) {
    return std::unexpected(checked.error());
  }
  // Takes the resolved path because replace_file refuses a link as the last component.
  if (auto written = replace_file(*real, args->content); !written) {
    return std::unexpected(ToolError::execution_failed(
        fmt::format("failed to write file '{}': {}", display_path(normalized), written.error())));
  }
  return ToolResponse{fmt::format("Successfully wrote to '{}' ({} lines, {} bytes)", args->file_path,
                                  count_lines(args->content), args->content.size()),
                      {},
                      false};
}

}  // namespace zarn::tools::builtin
