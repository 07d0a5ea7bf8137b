/*
 * Compares rows built by the transcript functions with the exact text and style they must have.
 * Most tests build one row and check its joined text, then single spans where colour, bold or a
 * dropped style matters. The larger tests walk a table of cases, so a new glyph or row shape
 * usually means one more entry. No state is shared between tests.
 */
#include "tui/render/transcript_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>


#include <nlohmann/json.hpp>

#include "platform/terminal/styled_line_test_support.hpp"

namespace zarn::tui::render {
namespace {

// Joins the name and argument spans into one string so a case can be written as it reads on
// screen; their styles are lost here and are checked in a test of their own.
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
  // In the first two cases the keys arrive out of order and come out sorted, nested JSON is
  // printed compactly, and file bodies are left out. A list, a bare number and broken JSON all
  // give "()". An mcp name is rewritten only when an underscore separates server from tool, so
  // "mcp__nounderscore" stays, as does a name already in the colon form.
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

  // The lock is a span of its own between name and display name, hence three spans instead of two.
  // An unknown colour name falls back to white.
  const StyledLine whisper = agent_header_line("bob", "Bob", "nonsense", true);
  ASSERT_EQ(whisper.spans.size(), 3u);
  EXPECT_EQ(whisper.text(), "[bob] 🔒 Bob:");
  EXPECT_EQ(whisper.spans[0].style.fg, TermColor::White);
}

TEST(IndentLines, AnswerKeepsSpansAndThinkingTurnsDarkGray) {
  StyledLine heading;
  // The heading carries a span style, a line background and an alignment, so that each of the
  // three can be seen to survive or vanish below.
  heading.push("Title", TextStyle{}.with_fg(TermColor::Magenta).add(Modifiers::BOLD | Modifiers::ITALIC));
  heading.style = with_bg({}, TermColor::Blue);
  heading.alignment = Alignment::Center;

  const auto answer = indent_lines({heading});
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].text(), "  Title");
  EXPECT_EQ(answer[0].spans[0].style, TextStyle{});
  // Span 0 is the added indent, so the heading's own span has moved to index 1. The braces copied
  // the heading into the vector, which leaves it intact for this comparison and for the thinking
  // case.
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
  // The prefix brings three spaces of its own and the row adds two, which gives the five before
  // the glyph.
  const StyledLine line = prefixed_line("   ⎿  ", TextStyle{}.with_fg(TermColor::DarkGray), {{"3 files", TextStyle{}}});
  ASSERT_EQ(line.spans.size(), 3u);
  EXPECT_EQ(line.text(), "     ⎿  3 files");
  EXPECT_EQ(line.spans[1].style.fg, TermColor::DarkGray);
}

TEST(NoticeLines, CarryOnlyAForeground) {
  // Whole lines are compared, so an extra span, a background or a modifier would fail too. Empty
  // text still yields one span, and error_line is the one here that adds bold.
  EXPECT_EQ(notice_line(NoticeKind::WarningLine, "x"),
            StyledLine({{"⚠ x", TextStyle{}.with_fg(TermColor::Yellow)}}));
  EXPECT_EQ(notice_line(NoticeKind::Warning, "w"), StyledLine({{"w", TextStyle{}.with_fg(TermColor::Yellow)}}));
  EXPECT_EQ(notice_line(NoticeKind::Error, ""), StyledLine({{"", TextStyle{}.with_fg(TermColor::Red)}}));
  EXPECT_EQ(error_line("boom"),
            StyledLine({{"  ✗ boom", TextStyle{}.with_fg(TermColor::Red).add(Modifiers::BOLD)}}));
}

TEST(TranscriptRows, EachRowAsTheTranscriptShowsIt) {
  struct Case {
    StyledLine row;
    const char* text;
    TermColor first_colour;  // of the span that carries the glyph
  };
  const Case cases[] = {
      {tool_call_row("mcp__files_read", R"({"path":"a"})"), "  ⚡ mcp:files/read(path=\"a\")", TermColor::Yellow},
      {tool_result_row("3 files"), "     ⎿  3 files", TermColor::DarkGray},
      {tool_denied_row("shell", ""), "  ✗ Denied by rule: shell", TermColor::Red},
      {tool_denied_row("shell", "no network"), "  ✗ Denied: no network", TermColor::Red},
      {web_search_started_row("web_search"), "  🌐 web_search", TermColor::Cyan},
      {web_search_done_row("web_search", "zarn"), "  🌐 web_search_done(\"zarn\")", TermColor::Cyan},
      {web_search_query_row(std::nullopt), "     ⎿  ", TermColor::DarkGray},
      {approval_answer_row(core::ApprovalAnswer::Approve), "  ✓ Approved", TermColor::Green},
      {approval_answer_row(core::ApprovalAnswer::ApproveAlways), "  ✓ Approved (for session)", TermColor::Green},
      {approval_answer_row(core::ApprovalAnswer::Deny), "  ✗ Denied", TermColor::Red},
      {approval_answer_row(core::ApprovalAnswer::Abort), "  ✗ Aborted", TermColor::Red},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.row.text(), c.text);
    // The indent has no foreground, so the first span that has one is the glyph's. The assertion
    // has to come before the dereference, since a row without colour would give the end iterator.
    const auto coloured = std::find_if(c.row.spans.begin(), c.row.spans.end(),
                                       [](const StyledSpan& span) { return span.style.fg.has_value(); });
    ASSERT_NE(coloured, c.row.spans.end()) << c.text;
    EXPECT_EQ(coloured->style.fg, c.first_colour) << c.text;
  }
  // The rule around a tool's output: 6 columns short of the screen, 40 at most.
  EXPECT_EQ(tool_output_rule(20).text(), "    ──────────────");
  // The size is in bytes: four spaces, then 40 rules of three UTF-8 bytes each. At 3 columns the
  // subtraction of 6 must stop at zero, leaving just the indent.
  EXPECT_EQ(tool_output_rule(200).text().size(), 4u + 40u * 3u);
  EXPECT_EQ(tool_output_rule(3).text(), "    ");
}

TEST(TranscriptRows, TheEchoOfAMessage) {
  const TermColor colours[] = {TermColor::Green, TermColor::Magenta};
  // The carriage return goes with the line break, and the second row gets no prompt or indent.
  // Span 0 is the prompt, so span 2 is the second target's dot. A space follows the dots, but a
  // whisper without targets has its text right after the lock.
  const auto lines = user_message_lines(colours, "first\r\nsecond", false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text(), "> ●● first");
  EXPECT_EQ(lines[0].spans[2].style.fg, TermColor::Magenta);
  EXPECT_EQ(lines[1].text(), "second");
  EXPECT_EQ(user_message_lines({}, "quiet", true)[0].text(), "> 🔒quiet");
}

}  // namespace
}  // namespace zarn::tui::render
