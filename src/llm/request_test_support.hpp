#pragma once

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"

namespace zarn::llm {

// A written request body read back as a tree, for tests that look at a part of it; null when it
// does not parse.
inline nlohmann::json body_tree(std::string_view body) {
  auto parsed = platform::json::parse_json(body);
  return parsed ? std::move(*parsed) : nlohmann::json();
}

}  // namespace zarn::llm
