/*
 * Replaces one unique occurrence of a text in a file and answers with a unified diff. The work has
 * two halves: plan_edit decodes the arguments, checks the path, reads the file and computes the
 * new content in memory, then apply_edit verifies that the file is still the one that was read and
 * writes it. The PlannedEdit passed between them carries the snapshot that this check compares
 * against. Misses the model can correct, such as a text not found or found twice, return as a
 * ToolResponse marked as an error, while decoding, path and I/O failures return as a ToolError.
 */
#include "tools/builtin/edit_file.hpp"

#include <cstddef>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/text/utf8.hpp"
#include "tools/builtin/argument_schema.hpp"
#include "tools/error_text.hpp"
#include "tools/protected_paths.hpp"
#include "tools/unified_diff.hpp"
#include "tools/workspace_path.hpp"

namespace zarn::tools::builtin {
namespace {

namespace stdfs = std::filesystem;

// The order matters: decode picks the values by position, so a field moved here must move there
// too.
constexpr ArgField kFields[] = {
    {"file_path", ArgKind::PathString, true},
    {"old_string", ArgKind::String, true},
    {"new_string", ArgKind::String, true},
};
constexpr ArgumentSchema kSchema{kEditFile, "EditFileArgs", kFields};

struct EditFileArgs {
  std::string file_path;
  std::string old_string;
  std::string new_string;
};

// The std::get calls rely on the schema: the three fields are required and read as strings, so a
// decoding that succeeded holds a string in each of these slots.
[[nodiscard]] std::expected<EditFileArgs, ToolError> decode(const nlohmann::json& arguments) {
  auto values = decode_with_schema(arguments, kSchema);
  if (!values) return std::unexpected(values.error());
  return EditFileArgs{std::get<std::string>((*values)[0]), std::get<std::string>((*values)[1]),
                      std::get<std::string>((*values)[2])};
}

// Non-overlapping occurrences, scanning on after each one; an empty needle matches at every
// character boundary, the start and the end included.
struct Occurrences {
  std::size_t count = 0;
  std::size_t first = 0;
};

// Searching "aaa" for "aa" gives count 1 and first 0, because the scan resumes after the match at
// index 2. With an empty needle, first stays 0.
Occurrences find_occurrences(std::string_view haystack, std::string_view needle) {
  Occurrences found;
  if (needle.empty()) {
    // Starts at one for the boundary at the end, then adds one per character: an empty file counts
    // 1 and can be filled, while a three-character file counts 4 and is refused as ambiguous.
    // Stepping by code point relies on the caller having checked the UTF-8.
    found.count = 1;
    for (std::size_t i = 0; i < haystack.size(); i += platform::text::decode_code_point(haystack, i).length) {
      ++found.count;
    }
    return found;
  }
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    if (found.count++ == 0) found.first = at;
  }
  return found;
}

ToolError failed(std::string_view what, const stdfs::path& path, std::string_view reason) {
  return ToolError::execution_failed(fmt::format("failed to {} file '{}': {}", what, display_path(path), reason));
}

}  // namespace

const ArgumentSchema& edit_file_schema() { return kSchema; }

// Checks the arguments alone, without touching the file system, so a missing file is not reported
// here.
std::optional<ToolError> edit_file_argument_error(const nlohmann::json& arguments) {
  return error_of(decode(arguments));
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skips the "\r" and lets the next round copy the "\n". The bounds test keeps a "\r" that ends
    // the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Does not look at what precedes the "\n", so "\r\n" would become "\r\r\n"; text that may already
// hold CRLF must pass through crlf_to_lf first.
std::string lf_to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

ToolOperation EditFileTool::call(nlohmann::json arguments, const ToolCallContext& context) const {
  // The operation owns its arguments and a copy of the approval flag, so it does not depend on the
  // context reference later. It does keep the tool's this pointer, so the tool must outlive it.
  return [this, arguments = std::move(arguments), approved = context.protected_path_approved](std::stop_token stop) {
    return run(arguments, stop, approved);
  };
}

ToolResult EditFileTool::run(const nlohmann::json& arguments, std::stop_token stop, bool protected_path_approved) const {
  auto planned = plan_edit(arguments, protected_path_approved);
  if (!planned) return std::unexpected(planned.error());
  if (auto* refusal = std::get_if<ToolResponse>(&*planned)) return std::move(*refusal);
  // The one point where cancellation is checked: after planning, before anything is written. Once
  // apply_edit starts, a stop request no longer interrupts it.
  if (stop.stop_requested()) return std::unexpected(ToolError::execution_failed("cancelled"));
  return apply_edit(std::get<PlannedEdit>(std::move(*planned)));
}

// The steps run from cheap to costly, and the path checks come before the file is touched. Nothing
// is written here, so a caller can drop the plan without effect.
[[nodiscard]] std::expected<std::variant<PlannedEdit, ToolResponse>, ToolError> EditFileTool::plan_edit(
                  const nlohmann::json& arguments, bool protected_path_approved) const {
  auto args = decode(arguments);
  if (!args) return std::unexpected(args.error());
  auto path = resolve_workspace_path(args->file_path, workspace_root_, restrict_workspace_);
  if (!path) return std::unexpected(path.error());
  if (auto checked = check_path_at_use(*path, workspace_root_, restrict_workspace_, protected_path_approved); !checked) {
    return std::unexpected(checked.error());
  }
  // Size and binary notices come before the read, so such a file gets an explanatory response
  // instead of a read or UTF-8 error.
  if (auto notice = file_size_notice(*path)) return *notice;
  if (auto notice = binary_file_notice(*path)) return *notice;

  auto snapshot = read_regular_file(*path, kMaxTextFileBytes);
  if (!snapshot) return std::unexpected(failed("read", *path, snapshot.error()));
  // A reference into the snapshot, valid until the snapshot is moved into the result; the new
  // content and the diff are built before that.
  const std::string& content = snapshot->bytes;
  if (!platform::text::is_valid_utf8(content)) {
    return std::unexpected(failed("read", *path, "stream did not contain valid UTF-8"));
  }

  // A single CRLF anywhere makes the whole file count as CRLF.
  const bool crlf = content.find("\r\n") != std::string::npos;
  // Both texts go to LF first, so either spelling ends up the same. In a CRLF file "a\r\nb"
  // becomes "a\nb" and then "a\r\nb"; without the first step it would be "a\r\r\nb" and match
  // nothing.
  const std::string search = crlf ? lf_to_crlf(crlf_to_lf(args->old_string)) : crlf_to_lf(args->old_string);
  const std::string replacement = crlf ? lf_to_crlf(crlf_to_lf(args->new_string)) : crlf_to_lf(args->new_string);

  const Occurrences found = find_occurrences(content, search);
  if (found.count == 0) {
    return ToolResponse{fmt::format("old_string not found in '{}'. Make sure the string matches exactly, including "
                                    "whitespace and indentation.",
                                    args->file_path),
                        {},
                        true};
  }
  if (found.count > 1) {
    return ToolResponse{fmt::format("old_string found {} times in '{}'. Provide more surrounding context to make the "
                                    "match unique.",
                                    found.count, args->file_path),
                        {},
                        true};
  }

  // Exactly one occurrence is left at this point, so found.first is its byte offset. The original
  // content stays untouched for the diff and for the later comparison.
  std::string updated = content;
  updated.replace(found.first, search.size(), replacement);
  std::string diff = unified_diff(content, updated, args->file_path);
  return PlannedEdit{std::move(*path), std::move(*snapshot), std::move(updated), std::move(diff)};
}

// Takes the plan by value, since it is used once and its diff is moved into the answer.
ToolResult EditFileTool::apply_edit(PlannedEdit edit) {
  // Someone else's write in between would be lost by ours; refuse and let the model re-read.
  // Writes within one tick of the file system's clock keep the stamp, so the bytes are compared
  // as well.
  const auto changed = [&]() -> std::expected<bool, std::string> {
    const auto now = current_stamp(edit.path);
    // A file that can no longer be examined, for instance because it was deleted, ends as a write
    // failure rather than being created anew.
    if (!now) return std::unexpected(now.error());
    // The stamp comes first because a difference there settles the matter without reading the file
    // again.
    if (*now != edit.original.stamp) return true;
    auto again = read_regular_file(edit.path, kMaxTextFileBytes);
    if (!again) return std::unexpected(again.error());
    return again->bytes != edit.original.bytes;
  }();
  if (!changed) return std::unexpected(failed("write", edit.path, changed.error()));
  if (*changed) {
    return std::unexpected(failed("write", edit.path,
                                  "the file changed on disk after it was read; nothing was written, read it again "
                                  "and retry the edit"));
  }
  if (auto written = replace_file(edit.path, edit.updated); !written) {
    return std::unexpected(failed("write", edit.path, written.error()));
  }
  return ToolResponse{std::move(edit.diff), {}, false};
}

}  // namespace zarn::tools::builtin
