#include "core/persistence/session_file.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/fs/atomic_write.hpp"
#include "platform/json/json.hpp"
#include "platform/text/utf8.hpp"
#include "platform/toml/writer.hpp"

namespace zarn::core::persistence {

namespace toml = platform::toml;

void add_usage(UsageByAgent& usage, std::string_view agent, const llm::TokenUsage& run) {
  auto it = usage.find(agent);
  if (it == usage.end()) it = usage.emplace(std::string(agent), AgentTokens{}).first;
  // Unsigned addition wraps, as the counts are meant to.
  it->second.prompt_tokens += run.prompt_tokens;
  it->second.completion_tokens += run.completion_tokens;
}

namespace {

std::optional<UsageEntry> usage_entry(const llm::ChatMessage& message, const UsageByAgent& usage_by_agent) {
  if (message.role != llm::MessageRole::Assistant) return std::nullopt;
  if (message.usage) {
    return UsageEntry{message.usage->prompt_tokens, message.usage->completion_tokens,
                      message.usage->total_tokens};
  }
  if (!message.agent_name) return std::nullopt;
  const auto it = usage_by_agent.find(*message.agent_name);
  if (it == usage_by_agent.end()) return std::nullopt;
  const AgentTokens& tokens = it->second;
  return UsageEntry{tokens.prompt_tokens, tokens.completion_tokens,
                    static_cast<std::uint32_t>(tokens.prompt_tokens + tokens.completion_tokens)};
}

std::optional<std::string> raw_blocks_json(const std::vector<nlohmann::json>& blocks) {
  if (blocks.empty()) return std::nullopt;
  std::string out = "[";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += ',';
    out += platform::json::dump_json(blocks[i]);
  }
  out += ']';
  return out;
}

}  // namespace

MessageEntry message_entry(const llm::ChatMessage& message, const UsageByAgent& usage_by_agent) {
  MessageEntry entry;
  entry.role = std::string(llm::role_word(message.role));
  entry.agent_name = message.agent_name;
  entry.addressee = message.addressee;
  entry.content = message.content;
  entry.usage = usage_entry(message, usage_by_agent);
  if (message.tool_calls) {
    entry.tool_calls.emplace();
    for (const llm::ToolCall& call : *message.tool_calls) {
      entry.tool_calls->push_back(ToolCallEntry{call.id, call.name, call.arguments, call.thought_signature});
    }
  }
  entry.tool_call_id = message.tool_call_id;
  for (const llm::ServerToolUse& use : message.server_tool_uses) {
    entry.server_tool_uses.push_back(ServerToolUseEntry{use.name, use.query});
  }
  entry.whisper_targets = message.whisper_targets;
  if (!message.thinking_blocks.empty()) {
    entry.thinking_blocks.emplace();
    for (const llm::ThinkingBlock& block : message.thinking_blocks) {
      if (const auto* thinking = std::get_if<llm::Thinking>(&block)) {
        entry.thinking_blocks->push_back(ThinkingEntry{thinking->thinking, thinking->signature});
      } else {
        entry.thinking_blocks->push_back(RedactedThinkingEntry{std::get<llm::RedactedThinking>(block).data});
      }
    }
  }
  entry.raw_content_blocks_json = raw_blocks_json(message.raw_content_blocks);
  entry.created_at = message.created_at;
  return entry;
}

SessionFile build_session_file(const std::vector<std::string>& agents, std::string_view session_id,
                               const std::filesystem::path& cwd,
                               std::span<const llm::ChatMessage> conversation, Timestamp created_at,
                               const UsageByAgent& usage_by_agent) {
  SessionFile file;
  file.session.id = std::string(session_id);
  file.session.cwd = platform::text::decode_lossy(cwd.native());
  file.session.agents = agents;
  for (const auto& [name, tokens] : usage_by_agent) {
    file.session.total_tokens_used += std::uint64_t{tokens.prompt_tokens} + tokens.completion_tokens;
  }
  file.session.created_at = created_at;
  file.session.updated_at = std::chrono::system_clock::now();
  file.messages.reserve(conversation.size());
  for (const llm::ChatMessage& message : conversation) {
    file.messages.push_back(message_entry(message, usage_by_agent));
  }
  return file;
}

namespace {

std::string names_text(const std::vector<std::string>& names) {
  std::vector<std::string> items;
  items.reserve(names.size());
  for (const std::string& name : names) items.push_back(toml::string_text(name));
  return toml::array_text(items, toml::ArrayLayout::one_per_line);
}

std::string time_text(Timestamp time) { return toml::basic_string_text(format_timestamp(time)); }

void write_optional(toml::DocumentBuilder& out, std::string_view key, const std::optional<std::string>& text) {
  if (text) out.entry(key, toml::string_text(*text));
}

void write_session(toml::DocumentBuilder& out, const SessionMeta& meta) {
  out.table({"session"})
      .entry("id", toml::string_text(meta.id))
      .entry("cwd", toml::string_text(meta.cwd))
      .entry("agents", names_text(meta.agents))
      .entry("total_tokens_used", toml::integer_text(meta.total_tokens_used))
      .entry("created_at", time_text(meta.created_at))
      .entry("updated_at", time_text(meta.updated_at));
}

// Scalars and inline arrays stay in the message's own table; the records follow as sub-tables.
void write_message_table(toml::DocumentBuilder& out, const MessageEntry& message) {
  out.array_table({"messages"}).entry("role", toml::string_text(message.role));
  write_optional(out, "agent_name", message.agent_name);
  write_optional(out, "addressee", message.addressee);
  out.entry("content", toml::string_text(message.content));
  if (message.tool_calls && message.tool_calls->empty()) out.entry("tool_calls", "[]");
  write_optional(out, "tool_call_id", message.tool_call_id);
  if (message.whisper_targets) out.entry("whisper_targets", names_text(*message.whisper_targets));
  if (message.thinking_blocks && message.thinking_blocks->empty()) out.entry("thinking_blocks", "[]");
  write_optional(out, "raw_content_blocks_json", message.raw_content_blocks_json);
  out.entry("created_at", time_text(message.created_at));
}

void write_thinking_block(toml::DocumentBuilder& out, const ThinkingBlockEntry& block) {
  out.array_table({"messages", "thinking_blocks"});
  if (const auto* thinking = std::get_if<ThinkingEntry>(&block)) {
    out.entry("block_type", "\"thinking\"")
        .entry("text", toml::string_text(thinking->text))
        .entry("signature", toml::string_text(thinking->signature));
  } else {
    out.entry("block_type", "\"redacted_thinking\"")
        .entry("data", toml::string_text(std::get<RedactedThinkingEntry>(block).data));
  }
}

void write_message(toml::DocumentBuilder& out, const MessageEntry& message) {
  write_message_table(out, message);
  if (message.usage) {
    out.table({"messages", "usage"})
        .entry("prompt_tokens", toml::integer_text(message.usage->prompt_tokens))
        .entry("completion_tokens", toml::integer_text(message.usage->completion_tokens))
        .entry("total_tokens", toml::integer_text(message.usage->total_tokens));
  }
  if (message.tool_calls) {
    for (const ToolCallEntry& call : *message.tool_calls) {
      out.array_table({"messages", "tool_calls"})
          .entry("id", toml::string_text(call.id))
          .entry("name", toml::string_text(call.name))
          .entry("arguments", toml::string_text(call.arguments));
      write_optional(out, "thought_signature", call.thought_signature);
    }
  }
  for (const ServerToolUseEntry& use : message.server_tool_uses) {
    out.array_table({"messages", "server_tool_uses"}).entry("name", toml::string_text(use.name));
    write_optional(out, "query", use.query);
  }
  if (message.thinking_blocks) {
    for (const ThinkingBlockEntry& block : *message.thinking_blocks) write_thinking_block(out, block);
  }
}

}  // namespace

std::string session_file_text(const SessionFile& file) {
  toml::DocumentBuilder out;
  if (file.messages.empty()) out.entry("messages", "[]");
  write_session(out, file.session);
  for (const MessageEntry& message : file.messages) write_message(out, message);
  return std::move(out).finish();
}

[[nodiscard]] std::expected<void, PersistenceError> write_session_file(const std::filesystem::path& path,
                                                                       const SessionFile& file) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return std::unexpected(PersistenceError::io(error.message()));
  }
  const std::string text = session_file_text(file);
  auto written = platform::fs::atomic_write(path, text);
  if (!written) {
    return std::unexpected(PersistenceError::from_fs(written.error()));
  }
  return {};
}

namespace {

std::optional<llm::MessageRole> role_from(std::string_view word) {
  for (const auto role : {llm::MessageRole::System, llm::MessageRole::User, llm::MessageRole::Assistant,
                          llm::MessageRole::Tool}) {
    if (llm::role_word(role) == word) return role;
  }
  return std::nullopt;
}

std::vector<nlohmann::json> raw_blocks_from(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = platform::json::parse_json(*text);
  if (!parsed || !parsed->is_array()) return {};
  return parsed->get<std::vector<nlohmann::json>>();
}

llm::ChatMessage chat_message(llm::MessageRole role, const MessageEntry& entry) {
  llm::ChatMessage message;
  message.role = role;
  message.content = entry.content;
  message.agent_name = entry.agent_name;
  message.addressee = entry.addressee;
  if (entry.tool_calls) {
    message.tool_calls.emplace();
    for (const ToolCallEntry& call : *entry.tool_calls) {
      message.tool_calls->push_back(llm::ToolCall{call.id, call.name, call.arguments, call.thought_signature});
    }
  }
  message.tool_call_id = entry.tool_call_id;
  for (const ServerToolUseEntry& use : entry.server_tool_uses) {
    message.server_tool_uses.push_back(llm::ServerToolUse{use.name, use.query});
  }
  message.whisper_targets = entry.whisper_targets;
  if (entry.thinking_blocks) {
    for (const ThinkingBlockEntry& block : *entry.thinking_blocks) {
      if (const auto* thinking = std::get_if<ThinkingEntry>(&block)) {
        message.thinking_blocks.emplace_back(llm::Thinking{thinking->text, thinking->signature});
      } else {
        message.thinking_blocks.emplace_back(llm::RedactedThinking{std::get<RedactedThinkingEntry>(block).data});
      }
    }
  }
  message.raw_content_blocks = raw_blocks_from(entry.raw_content_blocks_json);
  if (entry.usage) {
    message.usage = llm::TokenUsage{entry.usage->prompt_tokens, entry.usage->completion_tokens,
                                    entry.usage->total_tokens};
  }
  message.created_at = entry.created_at;
  return message;
}

}  // namespace

std::vector<llm::ChatMessage> conversation_from(const SessionFile& file) {
  std::vector<llm::ChatMessage> conversation;
  conversation.reserve(file.messages.size());
  for (const MessageEntry& entry : file.messages) {
    if (const auto role = role_from(entry.role)) conversation.push_back(chat_message(*role, entry));
  }
  return conversation;
}

}  // namespace zarn::core::persistence
