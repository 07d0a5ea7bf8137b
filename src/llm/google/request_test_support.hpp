#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "llm/google/request.hpp"
#include "llm/request_test_support.hpp"

namespace zarn::llm::google {

// The written body read back as a tree, for tests that look at a part of it.
inline nlohmann::json gemini_body(const GeminiRequestOptions& options, std::span<const ChatMessage> messages,
                                  std::span<const tools::ToolDefinition> tools,
                                  const config::SamplingConfig& sampling) {
  return body_tree(write_gemini_body(options, messages, tools, sampling));
}

}  // namespace zarn::llm::google
