#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

// A server that fails mid-answer writes {"error": {...}} as a chunk of the stream.
//
//   if (auto text = in_stream_error(chunk)) return fail(std::move(*text), out);
namespace zarn::llm {

// For an `error` object, its `message` when that is a string, else the object written as compact
// JSON; for a non-empty text, the text. Nothing for any other `error` (null, "", a number), when
// the chunk has none, or when it is no object.
std::optional<std::string> in_stream_error(const nlohmann::json& chunk);

}  // namespace zarn::llm
