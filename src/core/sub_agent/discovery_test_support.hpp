#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/sub_agent/discovery.hpp"

// A file's text read as discovery reads it, for the fuzzer; discovery itself reads from disk.
namespace zarn::core::sub_agent {

// What load_sub_agent_definition makes of a file's text found at `path`.
[[nodiscard]] std::expected<SubAgentDefinition, std::string> parse_sub_agent_file(std::string_view text,
                                                                                 const std::filesystem::path& path);

}  // namespace zarn::core::sub_agent
