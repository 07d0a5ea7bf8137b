#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/log/logger.hpp"
#include "support/temp_dir.hpp"

// The process logger, installed into a scratch directory with a fixed clock while it lives.
// lines() stops it and returns what was written, each line without its time stamp and the
// level's padding:
//
//   test::LogCapture log;               // LogCapture log(/*verbose=*/true) for debug lines
//   run();
//   EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN zarn_llm::common: retrying once"});
namespace zarn::test {

class LogCapture {
 public:
  explicit LogCapture(bool verbose = false);
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines();

 private:
  TempDir directory_;
  std::optional<platform::log::LogGuard> guard_;
};

// Those of `lines` in which `needle` occurs, in their order.
std::vector<std::string> lines_containing(const std::vector<std::string>& lines, std::string_view needle);

// The lines `action` logged, each ended by a newline.
template <class Action>
std::string logged_lines(Action&& action) {
  LogCapture capture;
  std::forward<Action>(action)();
  std::string text;
  for (const std::string& line : capture.lines()) text += line + "\n";
  return text;
}

}  // namespace zarn::test
