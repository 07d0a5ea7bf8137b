// The tools an agent really has, as a Gemini request carries them in both modes of the provider:
// each schema whole under parametersJsonSchema, so nothing Gemini's `parameters` refuses (the
// built-in tools' additionalProperties, an MCP server's $schema, $defs, $ref, const) is there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm/google/provider.hpp"
#include "tools/builtin/builtin_definitions.hpp"

namespace zarn::core::agent {
namespace {

TEST(GeminiToolSchemas, TheAgentsToolsGoUnderParametersJsonSchemaInBothModes) {
  std::vector<tools::ToolDefinition> definitions = tools::builtin::builtin_definitions({"pdf"});
  definitions.push_back({.name = "mcp__srv_lookup",
                         .description = "[mcp:srv/lookup] Looks a thing up.",
                         .parameters = nlohmann::json::parse(R"({
                           "$schema": "http://json-schema.org/draft-07/schema#", "type": "object",
                           "properties": {"kind": {"const": "thing"}, "where": {"$ref": "#/$defs/place"}},
                           "$defs": {"place": {"type": "string"}}, "additionalProperties": false})")});
  ASSERT_TRUE(definitions.front().parameters.contains("additionalProperties"));

  llm::google::GoogleProviderOptions studio{.agent_name = "alice", .model = "gemini-2.5-flash", .api_key = "k"};
  llm::google::GoogleProviderOptions vertex = studio;
  vertex.vertex_project = "project";
  vertex.vertex_location = "us-central1";
  const std::vector<llm::ChatMessage> messages = {{.role = llm::MessageRole::User, .content = "hi"}};
  for (const auto& options : {studio, vertex}) {
    const llm::google::GoogleProvider provider(options);
    SCOPED_TRACE(provider.vertex_mode() ? "vertex" : "studio");
    const auto body = nlohmann::json::parse(provider.request_body(messages, definitions, {}));
    const auto& declarations = body.at("tools").at(0).at("functionDeclarations");
    ASSERT_EQ(declarations.size(), definitions.size());
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      EXPECT_FALSE(declarations[i].contains("parameters")) << definitions[i].name;
      EXPECT_EQ(declarations[i].at("parametersJsonSchema"), definitions[i].parameters) << definitions[i].name;
    }
  }
}

}  // namespace
}  // namespace zarn::core::agent
