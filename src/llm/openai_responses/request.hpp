#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/records.hpp"
#include "llm/message.hpp"
#include "llm/openai_request_options.hpp"
#include "platform/json/json.hpp"
#include "tools/definition.hpp"

// The Responses request body. The system text travels as a "developer" message in `input`.
//
//   ResponsesRequestOptions options{.model = "gpt-5.4", .agent_name = "alice"};
//   std::string wire = write_openai_responses_body(options, history, tools, agent.sampling);
namespace zarn::llm::openai_responses {

// What the body depends on besides the call's arguments.
using ResponsesRequestOptions = OpenAiRequestOptions;

// Writes the `input` array: the user's turns labelled "[user] text", other agents' plain turns
// "[name] text" under `other_agent_role`; consecutive plain turns of one role merge.
void convert_input_openai_responses(platform::json::JsonWriter& out, std::span<const ChatMessage> messages,
                                    std::string_view own_agent, config::OtherAgentRole other_agent_role);

// The `reasoning` object, absent when thinking is off. "xhigh" only for the listed model ids,
// compared exactly.
std::optional<nlohmann::json> openai_responses_reasoning(bool enable_thinking,
                                                         std::optional<config::ThinkingEffort> effort,
                                                         std::string_view model);

// The body as compact JSON with sorted keys: what goes on the wire.
std::string write_openai_responses_body(const ResponsesRequestOptions& options, std::span<const ChatMessage> messages,
                                        std::span<const tools::ToolDefinition> tools,
                                        const config::SamplingConfig& sampling);

}  // namespace zarn::llm::openai_responses
