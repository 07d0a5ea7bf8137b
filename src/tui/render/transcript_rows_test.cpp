#include "tui/render/transcript_rows.hpp"

#include <gtest/gtest.h>


#include <nlohmann/json.hpp>

namespace zarn::tui::render {
namespace {

std::string row_text(std::string_view tool, std::string_view arguments) {
  auto [name, args] = format_tool_call(tool, arguments);
  return name.content + args.content;
}

TEST(FormatToolCall, SummarisesArgumentsInKeyOrder) {
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string_view expected;
  };
  const Case cases[] = {
      {"shell", R"({"timeout_seconds":30,"command":"ls -la"})", R"(shell(command="ls -la", timeout_seconds=30))"},
      {"read_file", R"({"b":1,"a":[1,{"x":null}]})", R"(read_file(a=[1,{"x":null}], b=1))"},
      {"edit_file", R"({"file_path":"a.txt","old_string":"x","new_string":"y"})", R"(edit_file(file_path="a.txt"))"},
      {"write_file", R"({"file_path":"a.txt","content":"secret body"})", R"(write_file(file_path="a.txt"))"},
      // Strings are shown as they are: quotes and line breaks are not escaped.
      {"shell", R"({"command":"echo \"hi\"\nls"})", "shell(command=\"echo \"hi\"\nls\")"},
      {"shell", "[1,2]", "shell()"},
      {"shell", "42", "shell()"},
      {"shell", "{broken", "shell()"},
      {"mcp__github_create_issue", "{}", "mcp:github/create_issue()"},
      {"mcp__nounderscore", "{}", "mcp__nounderscore()"},
      {"mcp:github/create_issue", "{}", "mcp:github/create_issue()"},
  };
  for (const auto& c : cases) EXPECT_EQ(row_text(c.tool, c.arguments), c.expected) << c.arguments;
}

TEST(FormatToolCall, NameIsBoldAndArgumentsPlain) {
  auto [name, args] = format_tool_call("glob", R"({"pattern":"*.cpp"})");
  EXPECT_EQ(name.style, TextStyle{}.add(Modifiers::BOLD));
  EXPECT_EQ(args.style, TextStyle{});
}

TEST(AgentHeaderLine, HasTheWhisperLockOnlyForAWhisper) {
  const StyledLine plain = agent_header_line("alice", "Alice", "cyan", false);
  ASSERT_EQ(plain.spans.size(), 2u);
  EXPECT_EQ(plain.spans[0].content, "[alice] ");
  EXPECT_EQ(plain.spans[0].style, TextStyle{}.with_fg(TermColor::Cyan).add(Modifiers::BOLD));
  EXPECT_EQ(plain.spans[1].content, "Alice:");
  EXPECT_EQ(plain.spans[1].style, TextStyle{}.add(Modifiers::BOLD));

  const StyledLine whisper = agent_header_line("bob", "Bob", "nonsense", true);
  ASSERT_EQ(whisper.spans.size(), 3u);
  EXPECT_EQ(whisper.text(), "[bob] 🔒 Bob:");
  EXPECT_EQ(whisper.spans[0].style.fg, TermColor::White);
}

TEST(IndentLines, AnswerKeepsSpansAndThinkingTurnsDarkGray) {
  StyledLine heading;
  heading.push("Title", TextStyle{}.with_fg(TermColor::Magenta).add(Modifiers::BOLD | Modifiers::ITALIC));
  heading.style = TextStyle{}.with_bg(TermColor::Blue);
  heading.alignment = Alignment::Center;

  const auto answer = indent_lines({heading});
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].text(), "  Title");
  EXPECT_EQ(answer[0].spans[0].style, TextStyle{});
  EXPECT_EQ(answer[0].spans[1].style, heading.spans[0].style);
  EXPECT_EQ(answer[0].style, TextStyle{});
  EXPECT_FALSE(answer[0].alignment);

  const auto thinking = indent_dim_lines({heading});
  ASSERT_EQ(thinking.size(), 1u);
  EXPECT_EQ(thinking[0].text(), "  Title");
  EXPECT_EQ(thinking[0].spans[1].style, TextStyle{}.with_fg(TermColor::DarkGray));
  EXPECT_FALSE(thinking[0].alignment);
}

TEST(PrefixedLine, IndentsThePrefixAndKeepsTheSpans) {
  const StyledLine line = prefixed_line("   ⎿  ", TextStyle{}.with_fg(TermColor::DarkGray), {{"3 files", TextStyle{}}});
  ASSERT_EQ(line.spans.size(), 3u);
  EXPECT_EQ(line.text(), "     ⎿  3 files");
  EXPECT_EQ(line.spans[1].style.fg, TermColor::DarkGray);
}

TEST(NoticeLines, CarryOnlyAForeground) {
  EXPECT_EQ(notice_line(NoticeKind::WarningLine, "x"),
            StyledLine({{"⚠ x", TextStyle{}.with_fg(TermColor::Yellow)}}));
  EXPECT_EQ(notice_line(NoticeKind::Warning, "w"), StyledLine({{"w", TextStyle{}.with_fg(TermColor::Yellow)}}));
  EXPECT_EQ(notice_line(NoticeKind::Error, ""), StyledLine({{"", TextStyle{}.with_fg(TermColor::Red)}}));
  EXPECT_EQ(error_line("boom"),
            StyledLine({{"  ✗ boom", TextStyle{}.with_fg(TermColor::Red).add(Modifiers::BOLD)}}));
}

}  // namespace
}  // namespace zarn::tui::render
