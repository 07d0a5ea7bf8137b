/*
 * Checks non_file_tool_names against a mixed tool list, and through it the exact name matching of
 * is_dream_tool.
 */
#include "core/memory/dream_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace zarn::core::memory {
namespace {

using ::testing::ElementsAre;

TEST(DreamTools, EverythingButTheFiveFileToolsIsHiddenInDefinitionOrder) {
  std::vector<tools::ToolDefinition> definitions;
  // The file tools stand scattered and out of order; a prefixed and an upper-case read_file are
  // near matches that must stay in the result.
  for (const char* name : {"shell", "read_file", "glob", "mcp__fs__read_file", "grep", "write_file", "fetch_url",
                           "edit_file", "activate_skill", "run_agent", "READ_FILE"}) {
    definitions.push_back({.name = name, .description = "", .parameters = {}});
  }
  EXPECT_THAT(non_file_tool_names(definitions),
              ElementsAre("shell", "mcp__fs__read_file", "fetch_url", "activate_skill", "run_agent", "READ_FILE"));
  EXPECT_TRUE(non_file_tool_names({}).empty());
}

}  // namespace
}  // namespace zarn::core::memory
