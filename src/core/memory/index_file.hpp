#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The MEMORY.md index files: what of them reaches a system prompt, and the tidying after a
// consolidation run.
//
//   if (auto index = load_memory_file(dir / "MEMORY.md")) prompt += *index;
//   clean_memory_after_dream(agent.workspace_root);   // when the dream run has ended
namespace zarn::core::memory {

inline constexpr std::size_t kMaxIndexLines = 200;
inline constexpr std::size_t kMaxIndexBytes = 25'000;

// Whole lines, at most kMaxIndexLines and kMaxIndexBytes of them joined by "\n", followed by a
// notice naming the limits hit. Line endings become "\n"; the final one is dropped. Absent when
// the file cannot be read or is not UTF-8.
std::optional<std::string> load_memory_file(const std::filesystem::path& path);

// Lines end at "\n" (a "\r" before it belongs to the ending); a final ending starts no line.
std::vector<std::string_view> split_index_lines(std::string_view text);

// True when the line names the file as a whole name: as a link target, a path ending in it or
// a word of its own; "bold.md" does not name "old.md".
bool line_names_file(std::string_view line, std::string_view file_name);

// Deletes the empty topic files (*.md other than MEMORY.md) of the global memory and of every
// agent's personal memory, and drops the index lines naming them. Reports nothing.
void clean_memory_after_dream(std::string_view workspace_root);

}  // namespace zarn::core::memory
