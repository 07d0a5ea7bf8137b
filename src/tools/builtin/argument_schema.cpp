#include "tools/builtin/argument_schema.hpp"

#include <array>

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
  static const std::array<const ArgumentSchema*, 8> kAll = {
      &read_file_schema(), &write_file_schema(), &edit_file_schema(),  &glob_schema(),
      &grep_schema(),      &shell_schema(),      &fetch_url_schema(), &activate_skill_schema(),
  };
  for (const ArgumentSchema* schema : kAll) {
    if (schema->tool == tool_name) return schema;
  }
  return nullptr;
}

}  // namespace zarn::tools::builtin
