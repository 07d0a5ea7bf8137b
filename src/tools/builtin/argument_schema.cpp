/*
 * Decodes arguments by schema and finds a built-in tool's schema or argument check by the tool's
 * name. decode_with_schema picks the plain or the null-tolerant decoder, and the two lookups scan
 * small fixed tables. Both tables must cover the same tools: one left out of the second would have
 * its arguments reported as fitting without a check.
 */
#include "tools/builtin/argument_schema.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/search_arguments.hpp"

namespace zarn::tools::builtin {

[[nodiscard]] std::expected<std::vector<ArgValue>, ToolError> decode_with_schema(const nlohmann::json& arguments,
                                                                                 const ArgumentSchema& schema) {
  // The nullable path copies the arguments; most tools have no nullable field and skip it.
  if (schema.nullable.empty()) return decode_arguments(arguments, schema.record, schema.fields);
  return decode_with_nullable(arguments, schema.record, schema.fields, schema.nullable);
}

const ArgumentSchema* argument_schema(std::string_view tool_name) {
  // Being local to the function, the table is filled on the first call, so it does not depend on
  // the order in which source files initialise their globals.
  static const std::array<const ArgumentSchema*, 8> kAll = {
      &read_file_schema(), &write_file_schema(), &edit_file_schema(),  &glob_schema(),
      &grep_schema(),      &shell_schema(),      &fetch_url_schema(), &activate_skill_schema(),
  };
  for (const ArgumentSchema* schema : kAll) {
    if (schema->tool == tool_name) return schema;
  }
  return nullptr;
}

std::optional<ToolError> argument_error(std::string_view tool_name, const nlohmann::json& arguments) {
  using Check = std::optional<ToolError> (*)(const nlohmann::json&);
  static const std::array<std::pair<const ArgumentSchema*, Check>, 8> kChecks = {{
      {&read_file_schema(), read_file_argument_error},
      {&write_file_schema(), write_file_argument_error},
      {&edit_file_schema(), edit_file_argument_error},
      {&glob_schema(), glob_argument_error},
      {&grep_schema(), grep_argument_error},
      {&shell_schema(), shell_argument_error},
      {&fetch_url_schema(), fetch_url_argument_error},
      {&activate_skill_schema(), activate_skill_argument_error},
  }};
  for (const auto& [schema, check] : kChecks) {
    if (schema->tool == tool_name) return check(arguments);
  }
  // An unknown name gives the same answer as arguments that fit, so callers cannot use this to
  // learn whether a tool exists.
  return std::nullopt;
}

}  // namespace zarn::tools::builtin
