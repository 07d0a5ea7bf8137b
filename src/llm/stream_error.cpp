/*
 * Looks in one parsed chunk for a failure reported mid-answer, testing each JSON type before
 * reading it so that an unexpected shape does not throw.
 */
#include "llm/stream_error.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"

namespace zarn::llm {

std::optional<std::string> in_stream_error(const nlohmann::json& chunk) {
  if (!chunk.is_object()) return std::nullopt;
  const auto error = chunk.find("error");
  if (error == chunk.end()) return std::nullopt;
  // Some servers send "error": null (or "") beside every good chunk.
  if (error->is_string()) {
    const auto& text = error->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
  }
  if (!error->is_object()) return std::nullopt;
  const auto message = error->find("message");
  // An empty message still counts as an error: {"error":{"message":""}} returns an empty string,
  // not nullopt.
  if (message != error->end() && message->is_string()) return message->get<std::string>();
  return platform::json::dump_json(*error);
}

}  // namespace zarn::llm
