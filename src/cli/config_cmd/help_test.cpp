/*
 * Checks the manual's text against the values and tables the program itself uses, so the two
 * cannot drift apart unnoticed. Small parsers cut defaults and rule-pattern entries out of the
 * manual by their indentation and punctuation, and the tests compare the results with
 * default-constructed records and with the facts of the built-in tools. When something is not
 * found, the parsers return a marker text or an empty list instead of throwing, so the failure
 * shows up in an ordinary comparison. Rewrapping or re-indenting the manual can break these tests
 * even when its meaning stays the same.
 */
#include "cli/config_cmd/help.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "config/enums.hpp"
#include "platform/text/code_points.hpp"
#include "config/records.hpp"
#include "tools/builtin/catalogue.hpp"

namespace zarn::cli::config_cmd {
namespace {

// The manual states each default as "key = value ... (type, default value)".
std::string stated_default(std::string_view key) {
  // The leading newline and two spaces tie the match to the start of an entry, so "enabled" does
  // not match inside "sub_agent_enabled". find returns the first hit, which is the reference entry
  // and not the later example files.
  const std::string start = "\n  " + std::string(key) + " = ";
  const auto at = CONFIG_MANUAL.find(start);
  if (at == std::string_view::npos) return "<missing>";
  // The match itself begins with a newline, so the search for the end of the line has to start one
  // character further on.
  const auto line_end = CONFIG_MANUAL.find('\n', at + 1);
  const std::string_view line = CONFIG_MANUAL.substr(at + 1, line_end - at - 1);
  const auto marker = line.find("default");
  if (marker == std::string_view::npos) return "<no default>";
  // 7 is the length of "default". For "(integer, default 3)" this leaves " 3)", the next step
  // drops the space, and cutting at the parenthesis gives "3". For "(tokens, default: none)" there
  // is no space to drop, and the result is ": none".
  std::string_view value = line.substr(marker + 7);
  if (value.starts_with(' ')) value.remove_prefix(1);
  value = value.substr(0, value.find(')'));
  return std::string(value);
}

// Text defaults stand in the manual with their TOML quotes, so the expected value needs them too.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
std::string boolean(bool value) { return value ? "true" : "false"; }

TEST(Manual, StatesTheDefaultsTheSettingsApply) {
  // Default-constructed records hold the values that apply when no file sets a key.
  const config::Settings settings;
  const config::SkillsConfig skills;
  // Values are compared as text, so their format has to match the manual's: one decimal gives
  // "2.0", where std::to_string would give "2.000000". The last three rows, for agent options, are
  // literals and are not read from a record.
  const std::vector<std::pair<std::string, std::string>> rows{
      {"approval_mode", quoted(config::to_text(settings.approval_mode))},
      {"compact_keep_rounds", std::to_string(settings.compact_keep_rounds)},
      {"input_history_limit", std::to_string(settings.input_history_limit)},
      {"paste_burst_detection", boolean(settings.paste_burst_detection)},
      {"worker_threads", std::to_string(settings.worker_threads)},
      {"other_agent_role", quoted(config::to_text(settings.other_agent_role))},
      {"agent_to_agent_routing", quoted(config::to_text(settings.agent_to_agent_routing))},
      {"agent_to_agent_max_rounds", std::to_string(settings.agent_to_agent_max_rounds)},
      {"restrict_workspace", boolean(settings.restrict_workspace)},
      {"sub_agent_enabled", boolean(settings.sub_agent_enabled)},
      {"update_check", boolean(settings.update_check)},
      {"max_retries_rate_limit", std::to_string(settings.retry.max_retries_rate_limit)},
      {"max_retries_server_error", std::to_string(settings.retry.max_retries_server_error)},
      {"backoff_base_secs", fmt::format("{:.1f}", settings.retry.backoff_base_secs)},
      {"backoff_multiplier", fmt::format("{:.1f}", settings.retry.backoff_multiplier)},
      {"server_error_interval_secs", fmt::format("{:.1f}", settings.retry.server_error_interval_secs)},
      {"request_timeout_secs", std::to_string(settings.retry.request_timeout_secs)},
      {"enabled", boolean(skills.enabled)},
      {"tools", "true"},
      {"enable_web_search", "false"},
      {"enable_thinking", "false"},
  };
  // EXPECT keeps the loop going after a mismatch, so one run reports every stale default, with the
  // key printed beside it.
  for (const auto& [key, value] : rows) EXPECT_EQ(stated_default(key), value) << key;
  // A setting with no default has no value to print; the manual writes "default: none" for it, and
  // the parser keeps the colon.
  EXPECT_FALSE(settings.auto_compact_threshold.has_value());
  EXPECT_EQ(stated_default("auto_compact_threshold"), ": none");
  EXPECT_EQ(stated_default("language"), ": none");
}

// The setting bounds what the program runs at once; the manual names each of those.
TEST(Manual, SaysWhatWorkerThreadsGoverns) {
  const auto at = CONFIG_MANUAL.find("\n  worker_threads = ");
  // ASSERT ends the test here, because substr with npos as its start would throw.
  ASSERT_NE(at, std::string_view::npos);
  // The entry runs up to the next blank line, so an empty line inside it would hide whatever
  // follows from the checks below.
  const std::string_view entry = CONFIG_MANUAL.substr(at, CONFIG_MANUAL.find("\n\n", at) - at);
  // The first phrase includes the manual's line break and six-space indent, so rewrapping that
  // paragraph means changing this text too.
  for (const char* named : {"tool\n      calls of one round", "grep"}) {
    EXPECT_NE(entry.find(named), std::string_view::npos) << named << " in " << entry;
  }
}

// The entries under "Pattern syntax by tool:", each with its continuation lines, by first word(s).
std::vector<std::string> pattern_entries() {
  const auto start = CONFIG_MANUAL.find("  Pattern syntax by tool:\n");
  if (start == std::string_view::npos) return {};
  std::string_view rest = CONFIG_MANUAL.substr(CONFIG_MANUAL.find('\n', start) + 1);
  std::vector<std::string> entries;
  // Entries are indented by at least four spaces; the blank line after the list does not match and
  // ends the loop.
  while (!rest.empty() && rest.starts_with("    ")) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    // A fifth space marks a continuation line, as an entry's own first line has exactly four. The
    // check for an empty list keeps back() from being called before there is an entry.
    if (line.starts_with("     ") && !entries.empty()) {
      // Trimming the indent and joining with one space lets a parenthesised list broken after a
      // comma still read as ", " between names.
      entries.back() += " " + std::string(line.substr(line.find_first_not_of(' ')));
    } else {
      entries.emplace_back(line.substr(4));
    }
    // The extra 1 drops the newline; the minimum covers a last line without one, where removing
    // more than is left would be undefined.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
  }
  return entries;
}

// The entry that names the tool: its own, or the one whose list in parentheses holds it.
std::string entry_naming(const std::vector<std::string>& entries, std::string_view tool) {
  for (const std::string& entry : entries) {
    // Two spaces separate the key from its description, so a key may itself contain a single
    // space: "file tools   a glob over" gives "file tools".
    const std::string key = entry.substr(0, entry.find("  "));
    if (key == tool) return key;
    const auto open = entry.find('(');
    if (open == std::string::npos) continue;
    std::string_view list(entry);
    // Both arguments are worked out on the whole entry before the assignment narrows the view, so
    // open is still a valid offset in each.
    list = list.substr(open + 1, list.find(')', open) - open - 1);
    // Compares whole names, so a tool whose name is only part of a listed one does not match. In
    // "read_file, write_file, edit_file" (32 characters) the names start at 0, 11 and 23; for the
    // last, find returns npos, the minimum makes that 32, and the next start of 34 ends the loop.
    // Since the loop stops once at passes the size, substr never gets a start out of range.
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t comma = std::min(list.find(", ", at), list.size());
      if (list.substr(at, comma - at) == tool) return key;
      at = comma + 2;
    }
  }
  return "<not named>";
}

// What each tool's pattern matches, as the rules read it: a path glob for the file tools only.
TEST(Manual, SaysWhatEachToolsRulePatternMatches) {
  using tools::builtin::RuleArgument;
  const auto entries = pattern_entries();
  // Without this, a renamed heading would show up as one "<not named>" failure per tool instead of
  // a single clear one.
  ASSERT_FALSE(entries.empty());
  // The loop follows the tool table, so a tool added there fails this test until the manual names
  // it under the right entry.
  for (const auto& facts : tools::builtin::builtin_tool_facts()) {
    // Path tools must be listed under "file tools" and tools without a rule argument under "other
    // tools"; any other kind needs an entry of its own, with the tool's name as the key.
    const std::string expected = facts.rule_argument == RuleArgument::Path   ? "file tools"
                                 : facts.rule_argument == RuleArgument::None ? "other tools"
                                                                             : std::string(facts.name);
    EXPECT_EQ(entry_naming(entries, facts.name), expected) << facts.name;
  }
  // The manual names MCP tools as a group and not one by one, so that wording is checked as a
  // literal.
  EXPECT_EQ(entry_naming(entries, "MCP tools"), "other tools");
}

// Pins the outer shape of the text: its length, its first and last lines and its four section
// headings.
TEST(Manual, OpensWithTheTitleAndEndsWithAnEmptyLine) {
  // An exact count, so an edit that changes the manual's length has to update this number as well.
  EXPECT_EQ(platform::text::char_count(CONFIG_MANUAL), 16909u);
  EXPECT_TRUE(CONFIG_MANUAL.starts_with("\n=== zarn Configuration Manual ===\n"));
  EXPECT_TRUE(CONFIG_MANUAL.ends_with("\n\n"));
  for (const char* heading : {"1. FILE LOCATIONS & MERGE RULES", "2. CONFIGURATION REFERENCE",
                              "3. EXAMPLE CONFIGURATIONS", "4. CLI COMMANDS"}) {
    std::string framed;
    // The rule character takes several bytes in UTF-8, so it is appended as a string 80 times; the
    // std::string constructor that repeats a single char could not build it.
    for (int i = 0; i < 80; ++i) framed += "─";
    // The heading must sit directly between two full rules. A rule of another width, or a blank
    // line in between, fails the match.
    EXPECT_NE(CONFIG_MANUAL.find(framed + "\n" + heading + "\n" + framed + "\n"), std::string_view::npos) << heading;
  }
}

}  // namespace
}  // namespace zarn::cli::config_cmd
