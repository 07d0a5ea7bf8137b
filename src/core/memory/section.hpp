#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The memory part of an agent's system prompt, built anew at every turn start.
//
//   if (auto memory = build_memory_section(agent.workspace_root, agent.config.name, has_tools))
//     parts.push_back(std::move(*memory));
namespace zarn::core::memory {

struct MemoryDirectories {
  std::filesystem::path global;    // <workspace>/.zarn/memory
  std::filesystem::path personal;  // <workspace>/.zarn/memory/agents/<agent>
};

MemoryDirectories memory_directories(std::string_view workspace_root, std::string_view agent_name);

// Creates both directories, then joins with "\n\n": the memory prompt when `with_memory_prompt`
// (the agent has tools), "## Global Memory" and "## Your Memory" with the non-empty indexes.
// Absent for an empty workspace root, when a directory cannot be created, or when no part is left.
std::optional<std::string> build_memory_section(std::string_view workspace_root, std::string_view agent_name,
                                                bool with_memory_prompt);

}  // namespace zarn::core::memory
