/*
 * Decides from a model id which effort word a request may carry. Ids are compared as plain text,
 * and a hyphen after the name separates a variant from a different model.
 */
#include "llm/openai_effort.hpp"

#include "platform/text/letter_case.hpp"

namespace zarn::llm {

bool supports_xhigh_effort(std::string_view id) {
  for (const std::string_view name : {"gpt-5.5", "gpt-5.5-pro", "gpt-5.4", "gpt-5.4-pro", "gpt-5.3-codex", "gpt-5.2"}) {
    if (id == name) return true;
    // The length check makes both index reads valid: "gpt-5.4-" is too short, and "gpt-5.4-mini"
    // fails on the letter.
    if (id.size() > name.size() + 1 && id.starts_with(name) && id[name.size()] == '-' &&
        id[name.size() + 1] >= '0' && id[name.size() + 1] <= '9') {
      return true;
    }
  }
  return false;
}

std::string model_id_tail_lower(std::string_view model) {
  // An id without a slash stays whole; one ending in a slash becomes empty.
  if (const auto slash = model.rfind('/'); slash != std::string_view::npos) model.remove_prefix(slash + 1);
  return platform::text::to_ascii_lower(model);
}

bool model_matches_family(std::string_view model, std::string_view family) {
  const std::string tail = model_id_tail_lower(model);
  // Only the model is lowered, so the family must be given in lower case.
  return tail == family || (tail.size() > family.size() && tail.starts_with(family) && tail[family.size()] == '-');
}

std::string_view openai_effort_word(std::optional<config::ThinkingEffort> effort, bool xhigh_supported) {
  if (!effort) return "medium";
  switch (*effort) {
    case config::ThinkingEffort::Low: return "low";
    case config::ThinkingEffort::Medium: return "medium";
    case config::ThinkingEffort::High: return "high";
    case config::ThinkingEffort::Xhigh:
    case config::ThinkingEffort::Max: return xhigh_supported ? "xhigh" : "high";
  }
  // Reached only by a value outside the enumerators.
  return "medium";
}

}  // namespace zarn::llm
