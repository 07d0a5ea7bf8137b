/*
 * Builds the memory part of a system prompt from the fixed prompt text and the two index files of
 * a workspace. The directories are created first, then the parts are collected in order and
 * joined, so a missing part leaves no stray separator.
 */
#include "core/memory/section.hpp"

#include <system_error>
#include <vector>

#include "config/paths.hpp"
#include "core/memory/index_file.hpp"
#include "core/memory/prompts.hpp"

namespace zarn::core::memory {
namespace {

namespace stdfs = std::filesystem;

// An existing directory is a success, so the error code decides and not the return value, which
// only tells whether something was created.
bool make_directories(const stdfs::path& path) {
  std::error_code error;
  stdfs::create_directories(path, error);
  return !error;
}

void add_index(std::vector<std::string>& parts, std::string_view heading, const stdfs::path& directory) {
  const auto index = load_memory_file(directory / config::kMemoryIndexFile);
  if (index && !index->empty()) parts.push_back(std::string(heading) + *index);
}

}  // namespace

MemoryDirectories memory_directories(std::string_view workspace_root, std::string_view agent_name) {
  stdfs::path global = config::dot_directory(stdfs::path(std::string(workspace_root))) / config::kMemoryDirectory;
  stdfs::path personal = global / "agents" / std::string(agent_name);
  return {std::move(global), std::move(personal)};
}

std::optional<std::string> build_memory_section(std::string_view workspace_root, std::string_view agent_name,
                                                bool with_memory_prompt) {
  // Checked before any directory is made, so an empty root touches nothing on disk.
  if (workspace_root.empty()) return std::nullopt;
  const auto directories = memory_directories(workspace_root, agent_name);
  if (!make_directories(directories.global) || !make_directories(directories.personal)) return std::nullopt;

  std::vector<std::string> parts;
  if (with_memory_prompt) parts.push_back(memory_prompt(agent_name));
  add_index(parts, "## Global Memory\n\n", directories.global);
  add_index(parts, "## Your Memory\n\n", directories.personal);
  if (parts.empty()) return std::nullopt;
  // The first part starts the text and the others bring their separator along: three parts get two
  // separators.
  std::string section = std::move(parts.front());
  for (std::size_t i = 1; i < parts.size(); ++i) section.append("\n\n").append(parts[i]);
  return section;
}

}  // namespace zarn::core::memory
