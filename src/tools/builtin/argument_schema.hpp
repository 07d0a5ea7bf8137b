#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/arguments.hpp"

// How each built-in tool reads its arguments. The tool decodes its calls with its schema, and
// the approval chain reads a call's path, command or URL with the same one, so both always see
// the same value.
//
//   const ArgumentSchema* schema = argument_schema("grep");
//   auto values = decode_with_schema(arguments, *schema);  // (*values)[1] is the path
namespace zarn::tools::builtin {

struct ArgumentSchema {
  std::string_view tool;
  std::string_view record;                         // the name in the decoder's messages
  std::span<const ArgField> fields;                // in the order of the positional form
  std::span<const std::string_view> nullable{};    // fields for which a null reads as absent
};

[[nodiscard]] std::expected<std::vector<ArgValue>, ToolError> decode_with_schema(const nlohmann::json& arguments,
                                                                                 const ArgumentSchema& schema);

// Each defined beside its tool.
const ArgumentSchema& read_file_schema();
const ArgumentSchema& write_file_schema();
const ArgumentSchema& edit_file_schema();
const ArgumentSchema& glob_schema();
const ArgumentSchema& grep_schema();
const ArgumentSchema& shell_schema();
const ArgumentSchema& fetch_url_schema();
const ArgumentSchema& activate_skill_schema();

// The schema of the built-in tool of that name, or nullptr.
const ArgumentSchema* argument_schema(std::string_view tool_name);

// The error a call of the named built-in tool fails with before the tool does anything: a
// missing or misnamed field, a value of the wrong kind, a value the tool refuses as given. None
// when the arguments fit, and for any other name. The engine asks before a call is judged, so a
// call that could not run is answered with this and never put to a rule or the user.
[[nodiscard]] std::optional<ToolError> argument_error(std::string_view tool_name, const nlohmann::json& arguments);

// Each defined beside its tool, from the same first steps its calls take.
std::optional<ToolError> read_file_argument_error(const nlohmann::json& arguments);
std::optional<ToolError> write_file_argument_error(const nlohmann::json& arguments);
std::optional<ToolError> edit_file_argument_error(const nlohmann::json& arguments);
std::optional<ToolError> glob_argument_error(const nlohmann::json& arguments);
std::optional<ToolError> grep_argument_error(const nlohmann::json& arguments);
std::optional<ToolError> shell_argument_error(const nlohmann::json& arguments);
std::optional<ToolError> fetch_url_argument_error(const nlohmann::json& arguments);
std::optional<ToolError> activate_skill_argument_error(const nlohmann::json& arguments);

// The failure of one such step, if it failed.
template <typename T>
std::optional<ToolError> error_of(const std::expected<T, ToolError>& step) {
  if (step) return std::nullopt;
  return step.error();
}

}  // namespace zarn::tools::builtin
