#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "llm/openai_responses/request.hpp"
#include "llm/request_test_support.hpp"

namespace zarn::llm::openai_responses {

// The written body read back as a tree, for tests that look at a part of it.
inline nlohmann::json openai_responses_body(const ResponsesRequestOptions& options, std::span<const ChatMessage> messages,
                                            std::span<const tools::ToolDefinition> tools,
                                            const config::SamplingConfig& sampling) {
  return body_tree(write_openai_responses_body(options, messages, tools, sampling));
}

}  // namespace zarn::llm::openai_responses
