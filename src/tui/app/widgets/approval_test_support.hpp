#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tui/render/styled_line.hpp"

// What the tests of the approval prompt share: those of the widget beside it and those that
// drive it through the App (app/approval_test.cpp).
namespace zarn::tui::app::test_support {

inline std::vector<std::string> texts(const std::vector<render::StyledLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.text());
  return out;
}

// 300 characters of shell over two lines, as a model may well send them.
inline std::string long_command() {
  std::string command = "cd /srv/build\n";
  for (int step = 1; step <= 17; ++step) command += fmt::format("make step_{:02} && ", step);
  command += "make the-end-1";
  EXPECT_EQ(command.size(), 300u);
  return command;
}

}  // namespace zarn::tui::app::test_support
