/*
 * Decodes tool arguments in which chosen fields may be null, then reads a limit or a pattern from
 * the decoded values. decode_with_nullable() hides the nulls from decode_arguments() and puts them
 * back as std::monostate. search_limit() takes that, like anything but an unsigned integer, as no
 * limit given.
 */
#include "tools/search_arguments.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/text/whitespace.hpp"

namespace zarn::tools {
namespace {

constexpr std::uint64_t kMaxLimit = 2000;

bool is_nullable(std::string_view name, std::span<const std::string_view> nullable) {
  return std::find(nullable.begin(), nullable.end(), name) != nullable.end();
}

}  // namespace

[[nodiscard]] std::expected<std::vector<ArgValue>, ToolError> decode_with_nullable(const nlohmann::json& arguments,
                                                                                   std::string_view record_name,
                                                                                   std::span<const ArgField> fields,
                                                                                   std::span<const std::string_view> nullable) {
  // Nulls are swapped for a valid stand-in so the decoder's other checks still run, then undone.
  nlohmann::json copy = arguments;
  // Indexed like `fields`; the last loop relies on the decoded values having that same order.
  std::vector<bool> was_null(fields.size(), false);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!is_nullable(fields[i].name, nullable)) continue;
    nlohmann::json* slot = nullptr;
    // Arguments may come as an object, looked up by name, or as an array, by position. A missing
    // field is not filled in, so the decoder still sees it as missing.
    if (copy.is_object()) {
      const auto member = copy.find(std::string(fields[i].name));
      if (member != copy.end()) slot = &*member;
    } else if (copy.is_array() && i < copy.size()) {
      slot = &copy[i];
    }
    if (slot && slot->is_null()) {
      *slot = "";
      was_null[i] = true;
    }
  }
  auto values = decode_arguments(copy, record_name, fields);
  if (!values) return values;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Done only after decoding succeeds. It keeps an explicit null distinct from an empty string
    // the caller really sent.
    if (was_null[i]) (*values)[i] = std::monostate{};
  }
  return values;
}

// A given 0 becomes 1 and 5000 becomes 2000; the fallback is returned as it is, without clamping.
std::uint64_t search_limit(const ArgValue& value, std::uint64_t fallback) {
  const auto* given = std::get_if<std::uint64_t>(&value);
  if (!given) return fallback;
  return std::clamp<std::uint64_t>(*given, 1, kMaxLimit);
}

[[nodiscard]] std::expected<std::string, ToolError> trimmed_pattern(const ArgValue& value) {
  // std::get throws unless the value holds a string, so the field must be decoded as one and not
  // be nullable. A pattern of nothing but whitespace is refused like an empty one.
  const std::string_view trimmed = platform::text::trim(std::get<std::string>(value));
  if (trimmed.empty()) return std::unexpected(ToolError::invalid_arguments("pattern must not be empty"));
  return std::string(trimmed);
}

}  // namespace zarn::tools
