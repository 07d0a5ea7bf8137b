/*
 * Feeds lines to parse_slash_command and compares the parsed fields, and checks that
 * kBuiltinCommands agrees with both the parser and builtin_command. The table check counts on
 * NotBuiltin being the last enumerator of Kind.
 */
#include "core/slash_command.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

namespace zarn::core {
namespace {

using Kind = SlashCommand::Kind;

// Covers the words and aliases of the table, then the edges of the match: outer spaces and
// trailing text do not matter, while case, a missing slash or extra letters do. A tab or no-break
// space stays part of the word, so "/clear\tmore" matches nothing.
TEST(ParseSlashCommand, WordsAndAliases) {
  const std::vector<std::pair<std::string, Kind>> cases{
      {"/resume", Kind::Resume},   {"/agents", Kind::Agents}, {"/clear", Kind::Clear},
      {"/new", Kind::Clear},       {"/compact", Kind::Compact}, {"/mcp", Kind::Mcp},
      {"/skills", Kind::Skills},   {"/tools", Kind::Tools},   {"/stats", Kind::Stats},
      {"/help", Kind::Help},       {"/rewind", Kind::Rewind}, {"/dream", Kind::Dream},
      {"/exit", Kind::Exit},       {"/quit", Kind::Exit},
      {"   /help  ", Kind::Help},  {"/help me", Kind::Help},  {"/exit now please", Kind::Exit},
      {"/HELP", Kind::NotBuiltin}, {"/status", Kind::NotBuiltin}, {"help", Kind::NotBuiltin},
      {"/", Kind::NotBuiltin},     {"", Kind::NotBuiltin},    {"/helpme", Kind::NotBuiltin},
      // Only U+0020 ends the word.
      {"/clear\tmore", Kind::NotBuiltin}, {"/clear\xC2\xA0now", Kind::NotBuiltin},
  };
  for (const auto& [line, kind] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_slash_command(line).kind, kind);
  }
}

// The one table both front ends read: each command has one row, and every word and alias in it
// starts that row's command, none shadowed by another row.
TEST(BuiltinCommands, EachKindHasOneRowWhoseWordsStartIt) {
  // Both sets collect over all rows; an insert whose `second` is false reveals a duplicate, even
  // between one row's word and another's alias.
  std::set<std::string_view> words;
  std::set<Kind> kinds;
  for (const BuiltinCommand& command : kBuiltinCommands) {
    SCOPED_TRACE(command.word);
    EXPECT_TRUE(kinds.insert(command.kind).second) << "a second row for the same command";
    EXPECT_NE(command.kind, Kind::NotBuiltin);
    EXPECT_FALSE(command.description.empty());
    for (const std::string_view word : {command.word, command.alias}) {
      // An empty alias means none and occurs in many rows, so it would count as a duplicate.
      if (word.empty()) continue;
      EXPECT_TRUE(words.insert(word).second) << word << " is in two rows";
      EXPECT_EQ(parse_slash_command(word).kind, command.kind) << word;
    }
    EXPECT_EQ(builtin_command(command.kind)->word, command.word);
  }
  // The enumerators count up from 0, so the value of NotBuiltin is the number of commands before
  // it, 12. A kind added after it would escape this check.
  EXPECT_EQ(kinds.size(), static_cast<std::size_t>(Kind::NotBuiltin)) << "a command without a row";
  EXPECT_FALSE(builtin_command(Kind::NotBuiltin).has_value());
}

TEST(ParseSlashCommand, CompactKeepsTheTrimmedArgument) {
  EXPECT_EQ(parse_slash_command("/compact keep the API notes  ").argument, "keep the API notes");
  EXPECT_EQ(parse_slash_command("/compact").argument, "");
  EXPECT_EQ(parse_slash_command("/compact    ").argument, "");
  // Only the ends are trimmed; double spaces and tabs inside the argument survive.
  EXPECT_EQ(parse_slash_command("/compact   two  spaces\tkept").argument, "two  spaces\tkept");
  // Other commands drop their argument.
  EXPECT_EQ(parse_slash_command("/help me").argument, "");
}

TEST(ParseSlashCommand, DreamScopeAndAgent) {
  struct Case {
    std::string line;
    MemoryScope scope;
    std::string agent;
  };
  // An unknown scope word gives Global and no agent, even with "@bob" after it. That includes
  // "Global", as case matters, and "@bob" in first place, where it is read as a scope. The words
  // of the argument may be separated by a tab, unlike "/dream" and its argument.
  const std::vector<Case> cases{
      {"/dream", MemoryScope::Global, ""},
      {"/dream global", MemoryScope::Global, ""},
      {"/dream agent @bob", MemoryScope::Agent, "bob"},
      {"/dream all", MemoryScope::All, ""},
      {"/dream all @bob extra words", MemoryScope::All, "bob"},
      {"/dream @bob", MemoryScope::Global, ""},
      {"/dream agent bob", MemoryScope::Agent, ""},
      {"/dream Global", MemoryScope::Global, ""},
      {"/dream nonsense @bob", MemoryScope::Global, ""},
      {"/dream agent @", MemoryScope::Agent, ""},
      {"/dream agent\t@bob", MemoryScope::Agent, "bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const SlashCommand command = parse_slash_command(c.line);
    EXPECT_EQ(command.kind, Kind::Dream);
    EXPECT_EQ(command.scope, c.scope);
    EXPECT_EQ(command.agent, c.agent);
  }
}

}  // namespace
}  // namespace zarn::core
