#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/arguments.hpp"

// Argument helpers shared by glob and grep.
namespace zarn::tools {

// decode_arguments, except that a null given for a field listed in `nullable` reads as absent.
[[nodiscard]] std::expected<std::vector<ArgValue>, ToolError> decode_with_nullable(const nlohmann::json& arguments,
                                                                                   std::string_view record_name,
                                                                                   std::span<const ArgField> fields,
                                                                                   std::span<const std::string_view> nullable);

// 0 counts as 1 and anything above 2000 as 2000; `value` absent gives `fallback`.
std::uint64_t search_limit(const ArgValue& value, std::uint64_t fallback);

// The pattern trimmed of Unicode white space, or "pattern must not be empty".
[[nodiscard]] std::expected<std::string, ToolError> trimmed_pattern(const ArgValue& value);

}  // namespace zarn::tools
