#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"

// The log line: "2025-12-14T09:03:07.123456Z  INFO zarn: message key=\"v\" n=3\n".
// The caller formats the body (level onwards); the writer puts the time in front.
namespace zarn::platform::log {

// Exactly five characters: "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
std::string_view level_name(Level level);

// Text in double quotes with \" \\ \n \r \t and \u{hex} for other control characters.
void append_quoted(std::string& out, std::string_view text);

// Text as is but kept on one line: control characters escaped as in append_quoted.
void append_unquoted(std::string& out, std::string_view text);

// "LEVEL target: message name=value ...\n"
void append_body(std::string& out, Level level, std::string_view target, std::string_view message, Fields fields);
std::string format_body(Level level, std::string_view target, std::string_view message, Fields fields);

// YYYY-MM-DDTHH:MM:SS.ffffffZ in UTC.
void append_timestamp(std::string& out, std::chrono::system_clock::time_point time);

}  // namespace zarn::platform::log
