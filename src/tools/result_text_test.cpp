#include "tools/result_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarn::tools {
namespace {

// What a tool writes with its note reads back as the output and the note, whatever the output
// holds: parentheses, blank lines, a note-like last line of its own. (An output that is itself
// in parentheses reads as a bare note.)
TEST(ResultNote, WhatIsWrittenReadsBack) {
  const std::string outputs[] = {"L1: a\nL2: b", "src/a.txt", "x (y)\n\nmore", "a\n\n(not the note)", "x\n", "  "};
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    const std::string written = with_result_note(output, "2 lines");
    EXPECT_EQ(written, output + "\n\n(2 lines)");
    EXPECT_EQ(output_before_note(written), output);
    EXPECT_EQ(result_note(written), "2 lines");
  }
}

// Results written without the helper: errors, bare notes, text ending in a parenthesis of its own.
TEST(ResultNote, ResultsWithoutAWrittenNote) {
  struct Case {
    std::string content;
    std::optional<std::string> output;
    std::string note;
  };
  const Case cases[] = {
      {"", std::nullopt, "done"},
      {"(no output)", std::nullopt, "no output"},
      {"\n\n(exit code 1)", std::nullopt, "exit code 1"},
      {"plain text", "plain text", "done"},
      {"ends (here)", "ends (here)", "here"},
      {"line\n(a)", "line\n(a)", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const auto output = output_before_note(c.content);
    EXPECT_EQ(output ? std::optional<std::string>(*output) : std::nullopt, c.output);
    EXPECT_EQ(result_note(c.content), c.note);
  }
}

}  // namespace
}  // namespace zarn::tools
