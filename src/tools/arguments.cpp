/*
 * Turns a JSON argument value into a vector of typed values, one slot per field descriptor and in
 * descriptor order. decode_arguments picks the path by JSON type: objects are searched by member
 * name, arrays are paired with the fields by index, and both paths hand each value they find to
 * decode_field. The first problem ends decoding with an InvalidArguments error, so a caller gets a
 * full record or one message, not a partly filled vector. Nothing is kept between calls.
 */
#include "tools/arguments.hpp"

#include <nlohmann/json.hpp>

#include <optional>

#include "platform/json/json.hpp"

namespace zarn::tools {
namespace {

using nlohmann::json;

// How the reader names what it found, as in "invalid type: string \"2\", expected ...".
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + platform::json::dump_json(value) + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + platform::json::dump_json(value) + "`";
    case json::value_t::number_float:
      return "floating point `" + platform::json::dump_json(value) + "`";
    case json::value_t::string:
      return "string " + platform::json::dump_json(value);
    // Containers are named by type alone, which keeps their contents out of the message.
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string_view expected_text(ArgKind kind) {
  switch (kind) {
    case ArgKind::String:
      return "a string";
    case ArgKind::PathString:
      return "a string without NUL bytes";
    case ArgKind::Unsigned:
      break;
  }
  return "a non-negative integer";
}

ToolError wrong_value(std::string_view what, const json& value, const ArgField& field) {
  return ToolError::invalid_arguments(std::string(what) + ": " + describe(value) + ", expected " +
                                      std::string(expected_text(field.kind)) + " for `" + std::string(field.name) +
                                      "`");
}

// Fills `out`, or returns why the value does not fit the field.
std::optional<ToolError> decode_field(const json& value, const ArgField& field, ArgValue& out) {
  if (field.kind != ArgKind::Unsigned) {
    if (!value.is_string()) return wrong_value("invalid type", value, field);
    const auto& text = value.get_ref<const std::string&>();
    // A JSON string can carry a NUL through an escape. The type is right in that case, so the
    // message says invalid value rather than invalid type.
    if (field.kind == ArgKind::PathString && text.find('\0') != std::string::npos) {
      return wrong_value("invalid value", value, field);
    }
    out.emplace<std::string>(text);
    return std::nullopt;
  }
  // Has to come before the signed test, because is_number_integer is also true for unsigned
  // numbers: 18446744073709551615 read as int64_t would turn into -1 and be refused.
  if (value.is_number_unsigned()) {
    out.emplace<std::uint64_t>(value.get<std::uint64_t>());
    return std::nullopt;
  }
  // Reached by negative numbers such as -1, and by non-negative ones built in code from a signed
  // int, which fit after the cast.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0) return wrong_value("invalid value", value, field);
    out.emplace<std::uint64_t>(static_cast<std::uint64_t>(number));
    return std::nullopt;
  }
  // Floats end here whatever their value, so 2.0 is refused just as 2.5 is.
  return wrong_value("invalid type", value, field);
}

[[nodiscard]] std::expected<std::vector<ArgValue>, ToolError> decode_object(const json& object,
                                                                            std::span<const ArgField> fields) {
  std::vector<ArgValue> values;
  values.reserve(fields.size());
  // Walking the fields rather than the members is what lets unknown members pass unnoticed.
  for (const ArgField& field : fields) {
    const auto member = object.find(std::string(field.name));
    if (member == object.end()) {
      if (field.required) {
        return std::unexpected(ToolError::invalid_arguments("missing field `" + std::string(field.name) + "`"));
      }
      // An empty slot holds monostate and keeps later values at the index of their field.
      values.emplace_back();
      continue;
    }
    // A member that is present but null is decoded like any other value and fails; only an absent
    // one counts as not given.
    if (auto error = decode_field(*member, field, values.emplace_back())) return std::unexpected(std::move(*error));
  }
  return values;
}

[[nodiscard]] std::expected<std::vector<ArgValue>, ToolError> decode_array(const json& array, std::string_view record_name,
                                                                           std::span<const ArgField> fields) {
  // Extra elements have no name to be ignored by, so four elements for three fields fail before
  // any is decoded.
  if (array.size() > fields.size()) {
    return std::unexpected(ToolError::invalid_arguments("invalid length " + std::to_string(array.size()) +
                                                        ", expected fewer elements in array"));
  }
  std::vector<ArgValue> values;
  values.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Only trailing fields can be left out: with three fields and one element, indexes 1 and 2
    // become empty slots if optional.
    if (i >= array.size()) {
      if (fields[i].required) {
        return std::unexpected(ToolError::invalid_arguments(
            "invalid length " + std::to_string(array.size()) + ", expected struct " + std::string(record_name) +
            " with " + std::to_string(fields.size()) + " elements"));
      }
      values.emplace_back();
      continue;
    }
    if (auto error = decode_field(array[i], fields[i], values.emplace_back())) {
      return std::unexpected(std::move(*error));
    }
  }
  return values;
}

}  // namespace

[[nodiscard]] std::expected<std::vector<ArgValue>, ToolError> decode_arguments(const json& arguments,
                                                                               std::string_view record_name,
                                                                               std::span<const ArgField> fields) {
  if (arguments.is_object()) return decode_object(arguments, fields);
  if (arguments.is_array()) return decode_array(arguments, record_name, fields);
  return std::unexpected(ToolError::invalid_arguments("invalid type: " + describe(arguments) +
                                                      ", expected struct " + std::string(record_name)));
}

}  // namespace zarn::tools
