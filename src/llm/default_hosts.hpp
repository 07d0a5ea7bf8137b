#pragma once

#include <string_view>

// Where the providers live when the settings name no base_url. Every client and the model
// listing take these as defaults of their options, so tests point them at loopback.
namespace zarn::llm::hosts {

inline constexpr std::string_view kOpenAiRoot = "https://api.openai.com";
// A base_url holding this host name is the official API, not a compatible service.
inline constexpr std::string_view kOpenAiHost = "api.openai.com";
inline constexpr std::string_view kAnthropicRoot = "https://api.anthropic.com";
// The Gemini API (AI Studio), reached over https.
inline constexpr std::string_view kGeminiHost = "generativelanguage.googleapis.com";
// Vertex AI's regional hosts are "{location}-" in front of this one.
inline constexpr std::string_view kVertexServiceHost = "aiplatform.googleapis.com";

}  // namespace zarn::llm::hosts
