#pragma once

#include <expected>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/json/lenient.hpp"

// The data of one event as JSON, read the same way by every protocol: as parse_json_lenient
// reads it, so that a lone surrogate or a number past a double's range costs no text. Data that
// still cannot be read is logged under the protocol's target, with the event's name and why;
// what its loss means for the answer is the caller's to say.
//
//   auto data = read_event_json(kLogTarget, event.event, event.data);
//   if (!data) return;  // dropped, and the log says so
//   const nlohmann::json& chunk = data->value;
namespace zarn::llm {

std::expected<platform::json::LenientJson, platform::json::JsonError> read_event_json(std::string_view log_target,
                                                                                      std::string_view event_name,
                                                                                      std::string_view data);

}  // namespace zarn::llm
