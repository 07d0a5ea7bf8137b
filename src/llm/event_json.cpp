#include "llm/event_json.hpp"

#include "platform/log/log.hpp"
#include "platform/text/whitespace.hpp"

namespace zarn::llm {

std::expected<platform::json::LenientJson, platform::json::JsonError> read_event_json(std::string_view log_target,
                                                                                      std::string_view event_name,
                                                                                      std::string_view data) {
  auto parsed = platform::json::parse_json_lenient(platform::text::trim(data));
  if (!parsed) {
    // Whatever it carried (text among it) is lost, so it is not lost in silence.
    platform::log::warn(log_target, "an event that could not be read was dropped",
                        {{"event", event_name}, {"error", platform::log::display(parsed.error().message())}});
  }
  return parsed;
}

}  // namespace zarn::llm
