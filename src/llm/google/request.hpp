#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/records.hpp"
#include "llm/message.hpp"
#include "platform/json/json.hpp"
#include "tools/definition.hpp"

// The Gemini streamGenerateContent body, the same for AI Studio and Vertex AI.
//
//   GeminiRequestOptions options{.model = "gemini-2.5-flash", .agent_name = "alice"};
//   std::string wire = write_gemini_body(options, history, tools, agent.sampling);
namespace zarn::llm::google {

// What the body depends on besides the call's arguments.
struct GeminiRequestOptions {
  std::string model;
  std::string agent_name;  // tells this agent's own turns from the others'
  // The root speaks v1beta: tool results carry their call id, and images travel inside them.
  bool base_has_v1beta = true;
  bool enable_thinking = false;
  bool enable_web_search = false;
  config::OtherAgentRole other_agent_role = config::OtherAgentRole::User;
  std::optional<config::ThinkingEffort> thinking_effort{};
};

// Writes the "user"/"model" contents array: plain turns labelled ("[user] …", "[bob] …") and merged per role,
// the results of tool calls answered in a row gathered into one user content. System messages
// are left out (they go to systemInstruction).
void convert_contents_gemini(platform::json::JsonWriter& out, std::span<const ChatMessage> messages,
                             const GeminiRequestOptions& options);

// {"includeThoughts": true} with thinkingBudget for gemini-2.5 models, else thinkingLevel.
nlohmann::json gemini_thinking_config(std::string_view model, std::optional<config::ThinkingEffort> effort);

// The configured sampling values (and thinkingConfig when thinking is on); absent when empty.
std::optional<nlohmann::json> gemini_generation_config(const config::SamplingConfig& sampling,
                                                       const GeminiRequestOptions& options);

// functionDeclarations, then google_search; absent when there is neither.
std::optional<nlohmann::json> gemini_tools(std::span<const tools::ToolDefinition> tools, bool enable_web_search);

// The body as compact JSON with sorted keys, images encoded straight into the text.
std::string write_gemini_body(const GeminiRequestOptions& options, std::span<const ChatMessage> messages,
                              std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling);

}  // namespace zarn::llm::google
