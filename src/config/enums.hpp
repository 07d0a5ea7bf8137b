/*
 * Converts the configuration enums to and from their texts by position. Each EnumTexts
 * specialization holds an array whose index is the enumerator's value; enum_from_text searches it
 * and casts the index back, and to_text indexes it directly. The enumerators have no explicit
 * values and so count from 0, which makes order the whole link: AutoEdit is 1 and so is
 * "auto-edit". Reordering or inserting on one side alone silently changes meanings.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::config {

enum class ApprovalMode { Suggest, AutoEdit, FullAuto };
enum class ProviderType { OpenAi, Anthropic, Google, VertexAnthropic };
enum class ApiType { Responses, Chat };
enum class ThinkingEffort { Low, Medium, High, Xhigh, Max };
enum class TrustLevel { Auto, Confirm };
enum class OtherAgentRole { User, Assistant };
enum class AgentRouting { Immediate, Queued };

// The texts of each enum, in variant order: the order also lists the accepted values in messages.
template <typename E>
struct EnumTexts;

template <>
struct EnumTexts<ApprovalMode> {
  static constexpr std::array<std::string_view, 3> texts{"suggest", "auto-edit", "full-auto"};
};
template <>
struct EnumTexts<ProviderType> {
  static constexpr std::array<std::string_view, 4> texts{"openai", "anthropic", "google",
                                                         "vertex-anthropic"};
};
template <>
struct EnumTexts<ApiType> {
  static constexpr std::array<std::string_view, 2> texts{"responses", "chat"};
};
template <>
struct EnumTexts<ThinkingEffort> {
  static constexpr std::array<std::string_view, 5> texts{"low", "medium", "high", "xhigh", "max"};
};
template <>
struct EnumTexts<TrustLevel> {
  static constexpr std::array<std::string_view, 2> texts{"auto", "confirm"};
};
template <>
struct EnumTexts<OtherAgentRole> {
  static constexpr std::array<std::string_view, 2> texts{"user", "assistant"};
};
template <>
struct EnumTexts<AgentRouting> {
  static constexpr std::array<std::string_view, 2> texts{"immediate", "queued"};
};

// Exact, case-sensitive match; no aliases, no trimming.
template <typename E>
std::optional<E> enum_from_text(std::string_view text) {
  const auto& texts = EnumTexts<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  // Unknown text, such as "Suggest" with a capital, ends here and leaves the caller to report it.
  return std::nullopt;
}

template <typename E>
std::string_view to_text(E value) {
  // Unchecked indexing: the value must be one of the declared enumerators.
  return EnumTexts<E>::texts[static_cast<std::size_t>(value)];
}

}  // namespace zarn::config
