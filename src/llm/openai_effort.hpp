#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/enums.hpp"

// The reasoning-effort rules both OpenAI protocols share.
//
//   // Chat Completions compares the lowered id after its last "/"; Responses the id as it is.
//   supports_xhigh_effort(model_id_tail_lower("vendor/GPT-5.4-2026-01-01"));  // true
//   openai_effort_word(ThinkingEffort::Max, /*xhigh_supported=*/false);       // "high"
namespace zarn::llm {

// True when `id` is one of the models that take "xhigh", or a dated snapshot of one (the name,
// "-" and a digit). Exact and case-sensitive.
bool supports_xhigh_effort(std::string_view id);

// The part of a model id after its last "/", ASCII letters lowered.
std::string model_id_tail_lower(std::string_view model);

// True when the model's lowered tail is `family` or starts with `family` followed by "-".
bool model_matches_family(std::string_view model, std::string_view family);

// "low", "medium" (also for no effort), "high", or for xhigh and max "xhigh" when supported,
// else "high".
std::string_view openai_effort_word(std::optional<config::ThinkingEffort> effort, bool xhigh_supported);

}  // namespace zarn::llm
