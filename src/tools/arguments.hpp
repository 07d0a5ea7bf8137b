#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool.hpp"

// Decodes a model's argument value into a fixed record: a JSON object (unknown members ignored)
// or a JSON array holding the members in declaration order. Failures are InvalidArguments with
// the reader's message, e.g. "missing field `file_path`".
//
//   constexpr ArgField kFields[] = {{"file_path", ArgKind::String, true},
//                                   {"offset", ArgKind::Unsigned, false}};
//   auto values = decode_arguments(args, "ReadFileArgs", kFields);
//   std::string path = std::get<std::string>((*values)[0]);
namespace zarn::tools {

// PathString is a string that names a file, pattern, URL or command: a NUL byte in it would cut
// it short at the system call, so that something other than what was judged gets opened or run.
enum class ArgKind { String, PathString, Unsigned };

struct ArgField {
  std::string_view name;
  ArgKind kind;
  bool required;
};

// One decoded member; monostate for an optional member that was not given.
using ArgValue = std::variant<std::monostate, std::string, std::uint64_t>;

[[nodiscard]] std::expected<std::vector<ArgValue>, ToolError> decode_arguments(const nlohmann::json& arguments,
                                                                               std::string_view record_name,
                                                                               std::span<const ArgField> fields);

}  // namespace zarn::tools
