#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

// A server that fails mid-answer writes {"error": {...}} as a chunk of the stream.
//
//   if (auto text = in_stream_error(chunk)) return fail(std::move(*text), out);
namespace zarn::llm {

// The error's `message` when it is a string, else the error written as compact JSON; nothing when
// the chunk is no object or has no `error`.
std::optional<std::string> in_stream_error(const nlohmann::json& chunk);

}  // namespace zarn::llm
