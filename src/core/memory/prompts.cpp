/*
 * Builds two texts for the model: the memory instructions of an agent and the task of a
 * consolidation run. The first fills the agent's name into a fixed template by plain search and
 * replace, the second goes through fmt::format, so braces mean different things in the two. Both
 * describe behaviour coded elsewhere: the directory layout and the index limits, and for the
 * consolidation run also the removal of empty files. A change to that behaviour needs the wording
 * here changed too.
 */
#include "core/memory/prompts.hpp"

#include <fmt/format.h>

namespace zarn::core::memory {
namespace {

// Searched for literally, double braces included. The template does not pass through fmt::format,
// which would read "{{" as an escaped "{".
constexpr std::string_view kAgentNamePlaceholder = "{{agent_name}}";

constexpr std::string_view kGlobalDirectoryLine = "- `.zarn/memory/` — Global memory (shared by all agents)";
// Opens with its own blank line because the format string puts it right behind the directories;
// the other scopes pass an empty note and leave no gap.
constexpr std::string_view kAllScopesNote =
    "\n\nNote: the two MEMORY.md files are independent indexes — do not merge them.";

// For "alice" this names `.zarn/memory/agents/alice/`, the same path memory_prompt gives that
// agent, so both texts send it to one directory. The name goes in unchanged.
std::string agent_directory_line(std::string_view agent_name) {
  return fmt::format("- `.zarn/memory/agents/{}/` — Your personal memory (private to you)", agent_name);
}

}  // namespace

// Holds the placeholder twice, in the Personal storage line and in the `feedback` row. The 200
// lines it mentions are kMaxIndexLines written out as text, so the two have to be changed
// together. It also tells the model not to create or check for the directory, so that must exist
// before an agent acts on this.
const std::string_view kMemoryPromptTemplate =
    "# Memory\n\n"
    "You have a persistent, file-based memory system at `.zarn/memory/`. This directory already exists — write to it directly with `write_file` (do not run mkdir or check for its existence).\n\n"
    "You should build up this memory system over time so that future conversations can have a complete picture of who the user is, how they'd like to collaborate with you, what behaviors to avoid or repeat, and the context behind the work the user gives you.\n\n"
    "If the user explicitly asks you to remember something, save it immediately as whichever type fits best. If they ask you to forget something, find and remove the relevant entry.\n\n"
    "## Storage Structure\n\n"
    "There are two layers of memory storage:\n\n"
    "- **Global** (`.zarn/memory/`): Shared by all agents — for facts about the user, project, and external references\n"
    "- **Personal** (`.zarn/memory/agents/{{agent_name}}/`): Private to you — for behavioral feedback specific to you\n\n"
    "## Types of memory\n\n"
    "| Type | Scope | Where to save | Description |\n"
    "|------|-------|---------------|-------------|\n"
    "| `user` | Global | `.zarn/memory/` | Information about the user's role, goals, preferences, and knowledge |\n"
    "| `project` | Global | `.zarn/memory/` | Ongoing work, goals, initiatives, bugs, or incidents not derivable from code/git |\n"
    "| `reference` | Global | `.zarn/memory/` | Pointers to external resources (issue trackers, dashboards, docs) |\n"
    "| `feedback` | Personal | `.zarn/memory/agents/{{agent_name}}/` | Guidance the user has given YOU about how to approach work |\n\n"
    "### When to save each type\n\n"
    "- **user**: When you learn details about the user's role, preferences, responsibilities, or knowledge\n"
    "- **project**: When you learn who is doing what, why, or by when. Convert relative dates to absolute dates\n"
    "- **reference**: When you learn about resources in external systems and their purpose\n"
    "- **feedback**: When the user corrects your approach OR confirms a non-obvious approach worked\n\n"
    "## What NOT to save\n\n"
    "- Code patterns, conventions, architecture, file paths, or project structure — derivable from code\n"
    "- Git history or recent changes — use `git log` / `git blame`\n"
    "- Debugging solutions — the fix is in the code\n"
    "- Anything already documented in project config files\n"
    "- Ephemeral task details or current conversation context\n\n"
    "## How to save memories\n\n"
    "Saving a memory is a two-step process:\n\n"
    "**Step 1** — Write the memory to its own file (e.g., `user_role.md`, `feedback_testing.md`) as plain Markdown in the appropriate directory.\n\n"
    "**Step 2** — Add a pointer to that file in the corresponding `MEMORY.md` index. Each entry should be one line, under ~150 characters: `- [Title](file.md) — one-line hook`.\n\n"
    "- Keep `MEMORY.md` concise — lines after 200 will be truncated\n"
    "- Organize memory semantically by topic, not chronologically\n"
    "- Update or remove memories that turn out to be wrong or outdated\n"
    "- Do not write duplicate memories — check if there is an existing memory you can update\n\n"
    "## When to access memories\n\n"
    "- When memories seem relevant, or the user references prior-conversation work\n"
    "- You MUST access memory when the user explicitly asks you to check, recall, or remember\n"
    "- Use `read_file` to read specific topic files when you need their full content\n\n"
    "## Important notes\n\n"
    "- Memory records can become stale. Verify against current state before acting on them\n"
    "- If a recalled memory conflicts with current information, trust what you observe now — update or remove the stale memory";

// The switch has no default, so a compiler can warn when a new MemoryScope is not handled; the
// return after it covers a value outside the enumerators.
std::string_view scope_word(MemoryScope scope) {
  switch (scope) {
    case MemoryScope::Global:
      return "global";
    case MemoryScope::Agent:
      return "agent";
    case MemoryScope::All:
      return "all";
  }
  return "global";
}

std::string memory_prompt(std::string_view agent_name) {
  std::string text;
  std::string_view rest = kMemoryPromptTemplate;
  // Copies the text before each placeholder, then the name, and moves rest past it. The name goes
  // into text and is not searched again, so even one that holds the placeholder cannot make this
  // loop forever.
  for (std::size_t at; (at = rest.find(kAgentNamePlaceholder)) != std::string_view::npos;) {
    text.append(rest.substr(0, at)).append(agent_name);
    rest.remove_prefix(at + kAgentNamePlaceholder.size());
  }
  text.append(rest);
  return text;
}

// The scope decides which directories the run is pointed at: the shared one for Global, where
// agent_name is not used, the agent's own for Agent, and both with a blank line between them for
// All.
std::string build_dream_prompt(MemoryScope scope, std::string_view agent_name) {
  std::string directories;
  switch (scope) {
    case MemoryScope::Global:
      directories = kGlobalDirectoryLine;
      break;
    case MemoryScope::Agent:
      directories = agent_directory_line(agent_name);
      break;
    case MemoryScope::All:
      directories = fmt::format("{}\n\n{}", kGlobalDirectoryLine, agent_directory_line(agent_name));
      break;
  }
  const std::string_view note = scope == MemoryScope::All ? kAllScopesNote : std::string_view{};
  // The three "{}" take the scope word, the directories and the note in this order; a literal
  // brace added to this text must be doubled. Writing zero bytes works as deletion because
  // clean_memory_after_dream unlinks topic files of size 0; even a single newline would keep the
  // file. The 200 lines and 25KB repeat kMaxIndexLines and kMaxIndexBytes.
  return fmt::format(
    "You are performing memory consolidation (dream) for scope \"{}\".\n\n"
    "Your task is to review, consolidate, and prune memory files. Work through 3 phases:\n\n"
    "## Phase 1 — Orient\n\n"
    "Use the `glob` tool to list directory contents, then `read_file` to read MEMORY.md and browse topic files.\n\n"
    "Target directories:\n\n"
    "{}{}\n\n"
    "## Phase 2 — Consolidate\n\n"
    "- Merge duplicate or near-duplicate memory files (same topic, overlapping content).\n"
    "- Delete files with stale or outdated facts that are no longer true.\n"
    "- Fix contradictory entries — keep the most recent or most accurate version.\n"
    "- Convert relative dates (e.g., \"yesterday\", \"last week\") to absolute dates.\n"
    "- Remove entries that duplicate information already in the codebase (git history, README, etc.).\n"
    "- To delete a file, use `write_file` to write an empty string (zero bytes). The system will automatically clean up empty files after consolidation. Do NOT write comments or markers into files you want to delete.\n\n"
    "## Phase 3 — Prune index\n\n"
    "Update MEMORY.md so that:\n"
    "- Each entry is one line, under ~150 characters: `- [Title](file.md) — one-line hook`\n"
    "- Total stays under 200 lines and 25KB\n"
    "- Entries are organized semantically by topic, not chronologically\n"
    "- Remove entries that point to deleted files\n\n"
    "When you are done, provide a brief summary of what you changed.",
      scope_word(scope), directories, note);
}

}  // namespace zarn::core::memory
