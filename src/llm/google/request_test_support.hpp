#pragma once

#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "llm/google/request.hpp"
#include "platform/json/json.hpp"

namespace zarn::llm::google {

// The written body read back as a tree, for tests that look at a part of it.
inline nlohmann::json gemini_body(const GeminiRequestOptions& options, std::span<const ChatMessage> messages,
                                  std::span<const tools::ToolDefinition> tools,
                                  const config::SamplingConfig& sampling) {
  auto parsed = platform::json::parse_json(write_gemini_body(options, messages, tools, sampling));
  return parsed ? std::move(*parsed) : nlohmann::json();
}

}  // namespace zarn::llm::google
