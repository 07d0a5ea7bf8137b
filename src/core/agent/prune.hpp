#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "llm/message.hpp"

// Drops tool calls that a later call made obsolete from one agent's prepared view, with their
// results: a repeated glob, grep or fetch_url; a read_file covered by a later read of the same
// path; any read of a path written or edited afterwards. Other tools are never touched.
//
//   messages = prune_superseded_tool_calls(std::move(messages));
namespace zarn::core::agent {

// A call is identified by its assistant message and its id together, and only the tool messages
// answering that message are dropped with it: providers reuse ids across requests.
std::vector<llm::ChatMessage> prune_superseded_tool_calls(std::vector<llm::ChatMessage> messages);

// Backslashes become slashes and one leading "./" goes; nothing else is normalised, so an
// absolute path and a relative one to the same file stay different keys.
std::string normalize_path_key(std::string_view path);

}  // namespace zarn::core::agent
