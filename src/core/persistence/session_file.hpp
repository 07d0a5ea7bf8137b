#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/persistence/error.hpp"
#include "core/persistence/timestamp.hpp"
#include "llm/message.hpp"
#include "platform/fs/file_note.hpp"

// The saved form of a session: one TOML file holding its identity and whole conversation.
//
//   UsageByAgent usage;
//   add_usage(usage, "alice", answer_usage);
//   auto file = build_session_file(agents, id, cwd, conversation, created_at, usage);
//   if (auto saved = write_session_file(dir / "5c0e9a1b.toml", file); !saved) log(saved.error());
namespace zarn::core::persistence {

// Prompt and completion tokens that an agent's completed runs added up; each wraps at 32 bits.
struct AgentTokens {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  bool operator==(const AgentTokens&) const = default;
};
using UsageByAgent = std::map<std::string, AgentTokens, std::less<>>;

void add_usage(UsageByAgent& usage, std::string_view agent, const llm::TokenUsage& run);

struct SessionMeta {
  std::string id;
  std::string cwd;
  std::vector<std::string> agents;
  std::uint64_t total_tokens_used = 0;
  Timestamp created_at{};
  Timestamp updated_at{};
  bool operator==(const SessionMeta&) const = default;
};

struct UsageEntry {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
  bool operator==(const UsageEntry&) const = default;
};

struct ToolCallEntry {
  std::string id;
  std::string name;
  std::string arguments;
  std::optional<std::string> thought_signature;
  bool operator==(const ToolCallEntry&) const = default;
};

struct ServerToolUseEntry {
  std::string name;
  std::optional<std::string> query;
  bool operator==(const ServerToolUseEntry&) const = default;
};

struct ThinkingEntry {
  std::string text;
  std::string signature;
  bool operator==(const ThinkingEntry&) const = default;
};

struct RedactedThinkingEntry {
  std::string data;
  bool operator==(const RedactedThinkingEntry&) const = default;
};

// Tagged by `block_type`: "thinking" or "redacted_thinking".
using ThinkingBlockEntry = std::variant<ThinkingEntry, RedactedThinkingEntry>;

struct MessageEntry {
  std::string role;
  std::optional<std::string> agent_name;
  std::optional<std::string> addressee;
  platform::text::SharedText content;  // shared with the message it was built from
  std::optional<UsageEntry> usage;
  std::optional<std::vector<ToolCallEntry>> tool_calls;  // present-but-empty differs from absent
  std::optional<std::string> tool_call_id;
  // How the call ended when its tool gave no result: "denied_by_rule", "denied_by_user",
  // "aborted" or "cancelled". Files written before it was kept have none.
  std::optional<std::string> tool_outcome;
  std::vector<ServerToolUseEntry> server_tool_uses;
  std::optional<std::vector<std::string>> whisper_targets;
  std::optional<std::vector<ThinkingBlockEntry>> thinking_blocks;
  std::optional<std::string> raw_content_blocks_json;  // one compact JSON array, as read from a file
  // A message's own blocks, shared with it: written as that array straight into the file, so
  // that an answer's text block does not stand in memory a second time as text.
  llm::RawBlocks raw_content_blocks;
  Timestamp created_at{};
  // The blocks compare by the text they are written as.
  friend bool operator==(const MessageEntry& a, const MessageEntry& b);
};

// The entry's raw content blocks as the file holds them: one compact JSON array, or none.
std::optional<std::string> raw_blocks_text(const MessageEntry& entry);

struct SessionFile {
  SessionMeta session;
  std::vector<MessageEntry> messages;
  bool operator==(const SessionFile&) const = default;
};

// Stamps updated_at with the current time; cannot fail.
SessionFile build_session_file(const std::vector<std::string>& agents, std::string_view session_id,
                               const std::filesystem::path& cwd,
                               std::span<const llm::ChatMessage> conversation, Timestamp created_at,
                               const UsageByAgent& usage_by_agent);

MessageEntry message_entry(const llm::ChatMessage& message, const UsageByAgent& usage_by_agent);

// The exact file text: UTF-8, line feeds only, ending with one.
std::string session_file_text(const SessionFile& file);

// Creates missing parent directories, then replaces the file atomically (a unique temporary file
// beside it, synced, renamed over it, the directory synced), so a crash at any moment leaves
// either the old file or the new one. The file gets a note of its message count (see
// session_count_note), so that a listing need not read past its first user message. `written`,
// when given, receives the stamp of the file as written.
[[nodiscard]] std::expected<void, PersistenceError> write_session_file(const std::filesystem::path& path,
                                                                       const SessionFile& file,
                                                                       platform::fs::FileStamp* written = nullptr);

// The note a saved file carries: "messages=" and the count. It reads back only while the file is
// unchanged since the save (platform/fs/file_note.hpp).
inline constexpr std::string_view kSessionNoteName = "zarn.session";
std::string session_count_note(std::size_t message_count);
std::optional<std::size_t> message_count_in_note(std::string_view note);

// The conversation back from its saved form, for resuming: entries of an unknown role are
// skipped; raw content blocks that do not parse as a JSON array are dropped.
std::vector<llm::ChatMessage> conversation_from(const SessionFile& file);

}  // namespace zarn::core::persistence
