/*
 * Pins the exact text of the memory prompts and checks how a prompt and the index files on disk
 * are joined into one section. The prompt tests work on strings alone, with "opus" as the agent
 * name. The section tests build a workspace in a temporary directory and change its index files
 * step by step, so each expectation depends on the writes before it.
 */
#include "core/memory/prompts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/memory/section.hpp"
#include "support/temp_dir.hpp"

namespace zarn::core::memory {
namespace {

namespace stdfs = std::filesystem;
using zarn::test::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(MemoryPrompt, NamesTheAgentInBothPlaces) {
  EXPECT_EQ(kMemoryPromptTemplate.size(), 3452u);
  EXPECT_EQ(occurrences(kMemoryPromptTemplate, "{{agent_name}}"), 2u);
  const std::string prompt = memory_prompt("opus");
  // The placeholder has 14 characters and "opus" has 4, so each of the two replacements shortens
  // the text by 10: 3452 becomes 3432.
  EXPECT_EQ(prompt.size(), 3452u - 2 * (14 - 4));
  EXPECT_THAT(prompt, StartsWith("# Memory\n\nYou have a persistent, file-based memory system at `.zarn/memory/`."));
  EXPECT_THAT(prompt, HasSubstr("- **Personal** (`.zarn/memory/agents/opus/`): Private to you"));
  EXPECT_THAT(prompt, HasSubstr("| `feedback` | Personal | `.zarn/memory/agents/opus/` |"));
  EXPECT_THAT(prompt, EndsWith("trust what you observe now — update or remove the stale memory"));
}

TEST(DreamPrompt, ScopesChooseTheDirectoriesAndTheNote) {
  const std::string global_line = "- `.zarn/memory/` — Global memory (shared by all agents)";
  const std::string agent_line = "- `.zarn/memory/agents/opus/` — Your personal memory (private to you)";
  const std::string note = "\n\nNote: the two MEMORY.md files are independent indexes — do not merge them.";
  struct Case {
    MemoryScope scope;
    std::string word;
    std::string targets;
  };
  const Case cases[] = {
      {MemoryScope::Global, "global", global_line},
      {MemoryScope::Agent, "agent", agent_line},
      {MemoryScope::All, "all", global_line + "\n\n" + agent_line + note},
  };
  for (const auto& c : cases) {
    const std::string prompt = build_dream_prompt(c.scope, "opus");
    EXPECT_EQ(scope_word(c.scope), c.word);
    EXPECT_THAT(prompt, StartsWith("You are performing memory consolidation (dream) for scope \"" + c.word +
                                   "\".\n\nYour task is to review"));
    // The heading of the next phase closes the expected text, so an extra directory or a note in
    // the wrong scope fails the match.
    EXPECT_THAT(prompt, HasSubstr("Target directories:\n\n" + c.targets + "\n\n## Phase 2 — Consolidate\n\n"));
    EXPECT_THAT(prompt, EndsWith("- Remove entries that point to deleted files\n\nWhen you are done, provide a brief "
                                 "summary of what you changed."));
  }
  // The global scope must not mention the agent, even though a name is passed.
  EXPECT_THAT(build_dream_prompt(MemoryScope::Global, "opus"), Not(HasSubstr("opus")));
}

TEST(MemorySection, HoldsThePromptAndTheNonEmptyIndexes) {
  TempDir tree;
  const std::string root = tree.path().string();
  const auto dirs = memory_directories(root, "opus");
  EXPECT_EQ(dirs.global, tree / ".zarn/memory");
  EXPECT_EQ(dirs.personal, tree / ".zarn/memory/agents/opus");

  // Without the prompt and without indexes there is no section, yet the directories have been
  // created by the call.
  EXPECT_EQ(build_memory_section(root, "opus", false), std::nullopt);
  EXPECT_TRUE(stdfs::is_directory(dirs.personal));
  // An index that exists but is empty adds no heading either.
  tree.write(".zarn/memory/MEMORY.md", "");
  EXPECT_EQ(build_memory_section(root, "opus", false), std::nullopt);

  // The line feed at the end of the index does not reach the section.
  tree.write(".zarn/memory/MEMORY.md", "- [User](user.md) — role\n");
  EXPECT_EQ(build_memory_section(root, "opus", false), "## Global Memory\n\n- [User](user.md) — role");
  tree.write(".zarn/memory/agents/opus/MEMORY.md", "- [Tests](tests.md)\n");
  EXPECT_EQ(build_memory_section(root, "opus", true),
            memory_prompt("opus") +
                "\n\n## Global Memory\n\n- [User](user.md) — role\n\n## Your Memory\n\n- [Tests](tests.md)");
  // An agent with no index of its own still gets the shared one, and no empty "Your Memory"
  // heading.
  EXPECT_EQ(build_memory_section(root, "bob", true),
            memory_prompt("bob") + "\n\n## Global Memory\n\n- [User](user.md) — role");
}

TEST(MemorySection, NeedsAWorkspaceAndCreatableDirectories) {
  TempDir tree;
  EXPECT_EQ(build_memory_section("", "opus", true), std::nullopt);
  // A regular file in the directory's place makes the creation fail, and then even the requested
  // prompt is withheld.
  tree.write(".zarn/memory", "a file where the directory belongs");
  EXPECT_EQ(build_memory_section(tree.path().string(), "opus", true), std::nullopt);
}

}  // namespace
}  // namespace zarn::core::memory
