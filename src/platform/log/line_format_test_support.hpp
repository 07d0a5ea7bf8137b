#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/log/line_format.hpp"

namespace zarn::platform::log {

// A whole line as the log file's writer puts it together: the time, a space, the body.
inline std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                               std::string_view message, Fields fields) {
  std::string line;
  append_timestamp(line, time);
  line.push_back(' ');
  line.append(format_body(level, target, message, fields));
  return line;
}

}  // namespace zarn::platform::log
