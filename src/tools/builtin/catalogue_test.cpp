/*
 * These tests pin the table of facts about the builtin tools and the one-line summary shown for a
 * call. The first walks the tool definitions and cross-checks three sources by tool name: the
 * facts, the JSON parameters offered and the decoder's schema. The second checks single facts and
 * predicates, including how names starting with "mcp__" are treated. The last runs rows of tool,
 * raw argument text and expected summary through tool_call_summary.
 */
#include "tools/builtin/catalogue.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/builtin/argument_schema.hpp"
#include "tools/builtin/builtin_definitions.hpp"

namespace zarn::tools::builtin {
namespace {

// Every tool the models are offered has its facts, and every argument the guards read is one
// its decoder knows, so a renamed field cannot silently switch a guard off; the content
// arguments summaries leave out are ones the tool takes.
TEST(Catalogue, CoversEveryBuiltinToolAndItsGuardedArgument) {
  std::set<std::string> listed;
  for (const ToolFacts& facts : builtin_tool_facts()) listed.emplace(facts.name);
  for (const ToolDefinition& definition : builtin_definitions({"pdf"})) {
    SCOPED_TRACE(definition.name);
    const ToolFacts* facts = builtin_tool_facts(definition.name);
    // Fatal, because the pointer is dereferenced right below; SCOPED_TRACE above names the tool in
    // the failure.
    ASSERT_NE(facts, nullptr);
    for (std::string_view content : facts->content_arguments) {
      EXPECT_TRUE(definition.parameters["properties"].contains(std::string(content))) << content;
    }
    // A tool without a guarded argument needs no schema check, so the loop goes on to the next
    // definition.
    if (facts->guarded_field.empty()) continue;
    EXPECT_TRUE(definition.parameters["properties"].contains(std::string(facts->guarded_field)));
    const ArgumentSchema* schema = argument_schema(definition.name);
    ASSERT_NE(schema, nullptr);
    bool decoded = false;
    // The decoder's fields are searched as well as the JSON properties, since a name could be
    // offered to the model and still be unknown to the decoder.
    for (const ArgField& field : schema->fields) decoded = decoded || field.name == facts->guarded_field;
    EXPECT_TRUE(decoded);
  }
  EXPECT_TRUE(listed.contains(std::string(kRunAgent)));
  // Lookup is by exact name: a name with the "mcp__" prefix has no facts, and "Shell" with a
  // capital is not the shell tool.
  EXPECT_EQ(builtin_tool_facts("mcp__srv_x"), nullptr);
  EXPECT_EQ(builtin_tool_facts("Shell"), nullptr);
}

TEST(Catalogue, FactsByTool) {
  EXPECT_TRUE(is_file_tool(kReadFile) && is_file_tool(kWriteFile) && is_file_tool(kEditFile));
  EXPECT_FALSE(is_file_tool(kGrep) || is_file_tool(kShell) || is_file_tool("mcp__x"));
  EXPECT_TRUE(builtin_tool_facts(kShell)->progress && builtin_tool_facts(kRunAgent)->progress);
  EXPECT_FALSE(builtin_tool_facts(kReadFile)->progress);
  EXPECT_TRUE(previews_result(kFetchUrl) && previews_result("mcp__srv_x"));
  // "mcpx" shows that the full "mcp__" prefix counts, not just its first letters.
  EXPECT_FALSE(previews_result(kShell) || previews_result("mcpx"));
  EXPECT_TRUE(is_content_argument(kEditFile, "old_string") && is_content_argument(kEditFile, "new_string"));
  EXPECT_TRUE(is_content_argument(kWriteFile, "content"));
  EXPECT_FALSE(is_content_argument(kEditFile, "file_path") || is_content_argument(kWriteFile, "old_string") ||
               is_content_argument("mcp__srv_x", "content"));
}

TEST(ToolCallSummary, ShowsWhatTheCallWorksOn) {
  const std::string sixty(60, 'a');
  const std::string sixty_one(61, 'b');
  // 56 ASCII bytes and a 3-byte character across the cut at byte 57.
  const std::string straddling = std::string(56, 'c') + "\u20ac" + std::string(10, 'd');
  // Sixty bytes pass unchanged; 61 are cut to 57 plus "...", which is 60 again. When the cut would
  // split a character it moves back, so the straddling row keeps 56 bytes. Unparsable arguments
  // give an empty summary for shell but come back as raw text for run_agent.
  const struct {
    std::string tool;
    std::string arguments;
    std::string summary;
  } rows[] = {
      {"shell", R"({"command":")" + sixty + R"("})", sixty},
      {"shell", R"({"command":")" + sixty_one + R"("})", std::string(57, 'b') + "..."},
      {"shell", R"({"command":")" + straddling + R"("})", std::string(56, 'c') + "..."},
      {"shell", "not json", ""},
      {"write_file", R"({"file_path":"src/a.cpp","content":"x"})", "src/a.cpp"},
      {"edit_file", R"({"path":"b.txt"})", "b.txt"},
      {"read_file", R"({"limit":3})", ""},
      {"read_file", R"({"file_path":7})", ""},
      {"read_file", R"(["a.txt"])", ""},
      {"grep", R"({"pattern":"TODO","path":"src"})", "TODO"},
      {"glob", R"({"pattern":"**/*.hpp"})", "**/*.hpp"},
      {"fetch_url", R"({"url":"https://example.com"})", R"({"url":"https://example.com"})"},
      {"mcp__files_list", std::string(61, 'x'), std::string(57, 'x') + "..."},
      {"run_agent", "{broken", "{broken"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tool_call_summary(row.tool, row.arguments), row.summary) << row.tool << " " << row.arguments;
  }
}

}  // namespace
}  // namespace zarn::tools::builtin
