/*
 * Types slash commands into a scripted session and compares the text that comes out with what the
 * user should see. Agents, tools and MCP servers are set up first, then open() starts the session,
 * then run() sends one line at a time. Listings with a fixed layout are compared whole, so spacing
 * and blank lines count; figures that vary are matched by pattern. Some tests change the
 * configuration after open() to show that the next command reads it afresh.
 */
#include "tui/app/slash_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/agent/scripted_run_test_support.hpp"
#include "core/persistence/store.hpp"
#include "core/persistence/store_test_support.hpp"
#include "tools/tool_set.hpp"
#include "tui/app/app_test_support.hpp"
#include "tui/app/keys.hpp"

namespace zarn::tui::app {
namespace {

using platform::terminal::char_event;
using platform::terminal::Key;
using platform::terminal::key_event;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class SlashCommandTest : public ::testing::Test, protected test_support::SessionFixture {
 protected:
  // Types the line, sends it, and gives back what it wrote.
  std::string run(std::string_view line) {
    type(line);
    press(Key::Enter);
    return screen();
  }
  // The tool answers with empty text, as these tests only list it and look at its name and
  // description. The agent must have been seated before, since the tool goes into that agent's
  // tool set.
  void add_tool(const std::string& agent, const std::string& name, const std::string& description) {
    auto tool = std::make_unique<core::agent::testing::ScriptedTool>(
        name, false, [](const nlohmann::json&, const tools::ToolCallContext&) { return core::agent::testing::respond(""); });
    tools::register_tool(*agents().agents[agent].tool_set, {.name = name, .description = description, .parameters = {}},
                         std::move(tool));
  }
};

TEST(SlashCommandFigures, ThousandsAndMemorySizes) {
  EXPECT_EQ(format_thousands(0), "0");
  EXPECT_EQ(format_thousands(999), "999");
  EXPECT_EQ(format_thousands(1000), "1,000");
  EXPECT_EQ(format_thousands(1234567), "1,234,567");
  // The largest 32-bit value, so the longest text the function can be asked for.
  EXPECT_EQ(format_thousands(4294967295u), "4,294,967,295");
  EXPECT_EQ(memory_text(1023), "1023 B");
  EXPECT_EQ(memory_text(1024), "1.00 KB");
  // The unit is chosen before rounding: 1048575 is below 1048576 and stays in KB, and 1048575 /
  // 1024 = 1023.999 is rounded to 1024.00 at two decimals.
  EXPECT_EQ(memory_text(1048575), "1024.00 KB");
  EXPECT_EQ(memory_text(1048576), "1.00 MB");
  EXPECT_EQ(memory_text(1073741824), "1.00 GB");
}

TEST_F(SlashCommandTest, AgentsListsUsageAndATotalOnlyWhenThereIsOne) {
  seat("alice", {test_support::says("hi", 1234, 56)});
  seat("bob", {test_support::says("hi")});
  // Configured but not seated, carol has neither provider nor model to show, which leaves the bare
  // slash in her row.
  configure_only("carol");
  open();
  // Nobody has used a token yet, so the listing ends after the last agent, without rule or total.
  EXPECT_EQ(run("/agents"),
            "Agents:\n"
            "  [alice]  Agent alice      scripted/m  0 tokens\n"
            "  [bob]  Agent bob        scripted/m  0 tokens\n"
            "  [carol]  Agent carol      /  0 tokens\n\n");
  run("@alice hi");
  run_until_idle();
  // Reads away the output of alice's answer, so that the next read starts at the command.
  screen();
  const std::string after = run("/agents");
  // The sum is input plus output, 1,234 + 56 = 1,290. It equals the total below because bob has
  // not been asked anything.
  EXPECT_THAT(after, HasSubstr("  [alice]  Agent alice      scripted/m  1,290 tokens (1,234 in / 56 out)\n"));
  EXPECT_THAT(after, HasSubstr("  ──────────────────────────────────────────────────\n  Total: 1,290 tokens\n\n"));
}

TEST_F(SlashCommandTest, ToolsPerAgentWithoutTheirMcpTools) {
  seat("alice", {});
  seat("bob", {});
  configure_only("carol");
  add_tool("alice", "deploy", "Ships the build");
  // The mcp__ prefix keeps this tool out of the listing, so bob counts as having no tools although
  // one is registered.
  add_tool("bob", "mcp__files_read", "Reads a file");
  // Index 1 is bob, the second agent set up. With web search off nothing but his MCP tool is left.
  app().config.agents[1].enable_web_search = false;
  open();
  EXPECT_EQ(run("/tools"),
            "Tools:\n"
            "  [alice]  Agent alice ─── 1 tool(s)\n"
            "    deploy          Ships the build\n"
            "\n"
            "  [bob]  Agent bob ─── no tool(s)\n"
            "\n"
            "  [carol]  Agent carol ─── unavailable\n\n");
  // Web search counts as a tool of the agent although nothing was registered for it, and switching
  // it on needs no new session.
  app().config.agents[1].enable_web_search = true;
  EXPECT_THAT(run("/tools"), HasSubstr("  [bob]  Agent bob ─── 1 tool(s)\n    web_search      Provider-native web search\n"));
}

TEST_F(SlashCommandTest, NoticesForWhatIsNotThere) {
  seat("alice", {});
  open();
  EXPECT_EQ(run("/mcp"), "No MCP servers configured\n\n");
  {
    // A session of its own, because the MCP set-up has to be in place before open() and the outer
    // session is already running without one.
    test_support::SessionFixture none_connected;
    none_connected.seat("alice", {});
    // Present but without servers, which reads as "connected" in the notice; with no set-up at all
    // the notice says "configured".
    none_connected.set_up().mcp.emplace();
    none_connected.open();
    none_connected.type("/mcp");
    none_connected.press(Key::Enter);
    EXPECT_EQ(none_connected.screen(), "No MCP servers connected\n\n");
  }
  EXPECT_EQ(run("/skills"), "No skills available\n\n");
  app().config.skills.enabled = false;
  EXPECT_EQ(run("/skills"), "Skills feature is disabled\n\n");
  EXPECT_EQ(run("/rewind"), "Nothing to rewind — no messages yet\n\n");
  EXPECT_EQ(run("/resume"), "No saved sessions found\n\n");
}

// A tool whose model-facing name an earlier one took is not callable: /mcp counts only what the
// agents can call and marks the others with the tool that holds their name.
TEST_F(SlashCommandTest, McpMarksTheToolsSkippedAsDuplicates) {
  seat("alice", {});
  auto& mcp = set_up().mcp.emplace();
  const auto server = [](std::string name, std::vector<std::string> tools) {
    tools::mcp::ConnectedMcpServer out{.name = std::move(name)};
    for (auto& tool : tools) out.tools.push_back({.name = std::move(tool)});
    return out;
  };
  // Dots and spaces become underscores in the model-facing name, so dotted.name and dotted_name
  // both give mcp__my_files_dotted_name. The first keeps it, which leaves 2 callable tools and 1
  // skipped.
  mcp.servers.push_back(server("my.files", {"dotted.name", "dotted_name", "read"}));
  // This server's name also turns into my_files, so its read meets the mcp__my_files_read of the
  // server before it. Duplicates are thus found across servers, not just within one.
  mcp.servers.push_back(server("my files", {"read"}));
  mcp.servers.push_back(server("web", {"fetch"}));
  open();
  EXPECT_EQ(run("/mcp"),
            "MCP Servers:\n"
            "  [my.files]  2 tool(s), 1 skipped\n"
            "    dotted.name\n"
            "    dotted_name  skipped: mcp__my_files_dotted_name is already mcp:my.files/dotted.name\n"
            "    read\n"
            "  [my files]  0 tool(s), 1 skipped\n"
            "    read  skipped: mcp__my_files_read is already mcp:my.files/read\n"
            "  [web]  1 tool(s)\n"
            "    fetch\n\n");
}

TEST_F(SlashCommandTest, HelpStatsAndExit) {
  seat("alice", {});
  open();
  const std::string help = run("/help");
  EXPECT_THAT(help, ::testing::StartsWith("Available commands:\n  /clear      Clear the screen (/new)\n"));
  EXPECT_THAT(help, ::testing::EndsWith("  /exit       Exit the program (/quit)\n"
                                        "Keys:\n"
                                        "  Alt+Enter   Line break in every terminal, as Ctrl+J\n"
                                        "  Shift+Enter Line break where the terminal tells it from Enter, else it sends\n\n"));
  // Two headings, two key lines and the closing blank line make 5, which leaves 12 lines for the
  // commands. A command added to the help changes this count.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 17);

  const std::string stats = run("/stats");
  // Memory and thread count differ from run to run, so only the shape is checked; the pattern has
  // to match the whole text.
  EXPECT_THAT(stats, MatchesRegex("Process Stats:\n  Memory    [0-9.]+ (B|KB|MB|GB)\n  Threads   [0-9]+\n\n"));

  run("/quit");
  EXPECT_TRUE(app().should_quit);
}

TEST_F(SlashCommandTest, ClearStartsANewSessionAndKeepsTheOldOneOnDisk) {
  seat("alice", {test_support::says("hi", 3, 4)});
  open();
  app().version = "9.9.9";
  run("@alice hello");
  run_until_idle();
  const std::string old_id = app().meeting->session_id();
  // The user's message and the answer; the same two are looked for on disk after the clear.
  ASSERT_EQ(app().history().size(), 2u);
  screen();

  const std::string shown = run("/clear");
  const std::string new_id = app().meeting->session_id();
  EXPECT_NE(new_id, old_id);
  EXPECT_THAT(new_id, MatchesRegex("[0-9a-f]{8}"));
  EXPECT_TRUE(app().history().empty());
  EXPECT_TRUE(app().meeting->usage_by_agent().empty());
  EXPECT_THAT(shown, HasSubstr("Zarn CLI (v9.9.9) — " + new_id));
  EXPECT_THAT(shown, HasSubstr("New session started: " + new_id + "\n"));
  // Read back from disk under the old id, as the meeting in memory has already moved on to the new
  // session.
  auto kept = core::persistence::load_session(app().meeting->sessions_dir(), old_id);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->messages.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(core::persistence::session_file_path(app().meeting->sessions_dir(), new_id)))
      << "nothing is written for the new session before its first message";

  // The alias has to start yet another session, even though the current one is still empty.
  run("/new");
  EXPECT_NE(app().meeting->session_id(), new_id);
  run("@alice again");  // the new meeting answers into the new session
  run_until_idle();
  // Saving may still be under way once the agents are idle, so the file is read only after the
  // writes are done.
  app().meeting->wait_for_saves();
  auto next = core::persistence::load_session(app().meeting->sessions_dir(), app().meeting->session_id());
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->messages.size(), 2u);
}

}  // namespace
}  // namespace zarn::tui::app
