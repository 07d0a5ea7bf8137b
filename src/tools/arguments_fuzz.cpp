// libFuzzer target for decoding a model's tool arguments against every built-in tool's schema:
// `scripts/fuzz arguments_fuzz`.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/fuzz/check.hpp"
#include "platform/json/json.hpp"
#include "tools/builtin/argument_schema.hpp"

namespace {

namespace builtin = zarn::tools::builtin;
using zarn::tools::ArgKind;
using zarn::tools::ArgValue;

using zarn::platform::fuzz::require;

// Decodes one value with one schema and accepts just two outcomes: an error that has a message, or
// a complete record that matches the schema.
void check(const nlohmann::json& arguments, const builtin::ArgumentSchema& schema) {
  // Compares addresses, so looking up the schema's tool name must lead back to this very object,
  // not to an equal one.
  require(builtin::argument_schema(schema.tool) == &schema);
  auto values = builtin::decode_with_schema(arguments, schema);
  if (!values) {
    require(!values.error().message().empty());
    return;
  }
  // One value per field, of the field's kind; only optional fields may be missing.
  require(values->size() == schema.fields.size());
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const auto& field = schema.fields[i];
    const ArgValue& value = (*values)[i];
    if (std::holds_alternative<std::monostate>(value)) {
      require(!field.required);
    } else if (field.kind == ArgKind::Unsigned) {
      require(std::holds_alternative<std::uint64_t>(value));
    } else {
      require(std::holds_alternative<std::string>(value));
      // The variant only proves that the value is a string, so the rule against NUL bytes is
      // checked on the decoded content.
      if (field.kind == ArgKind::PathString) require(std::get<std::string>(value).find('\0') == std::string::npos);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fuzzer's buffer has no terminator, so the view carries the length.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto arguments = zarn::platform::json::parse_json(text);
  // Input that is not JSON never reaches the decoder and ends the run normally.
  if (!arguments) return 0;
  // A tool missing from this list is not fuzzed, even if argument_schema knows it.
  for (const auto* schema : {&builtin::read_file_schema(), &builtin::write_file_schema(), &builtin::edit_file_schema(),
                             &builtin::glob_schema(), &builtin::grep_schema(), &builtin::shell_schema(),
                             &builtin::fetch_url_schema(), &builtin::activate_skill_schema()}) {
    check(*arguments, *schema);
  }
  return 0;
}
