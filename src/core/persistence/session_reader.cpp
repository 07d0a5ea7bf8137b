#include "core/persistence/session_reader.hpp"

#include <limits>
#include <type_traits>

#include "platform/fs/read_file.hpp"
#include "platform/text/utf8.hpp"
#include "platform/toml/reader.hpp"

namespace zarn::core::persistence {

namespace toml = platform::toml;

namespace {

constexpr std::string_view kTimestampExpected = "an RFC 3339 formatted date and time string";

// Date-times come only from strings; an unquoted TOML date-time is taken for a table.
toml::Read<Timestamp> read_timestamp(const toml::Value& value) {
  if (value.kind() != toml::Kind::string) return std::unexpected(toml::mismatch(value, kTimestampExpected));
  auto time = parse_timestamp(value.string());
  if (!time) return std::unexpected(toml::Failure{value.span, std::move(time.error())});
  return *time;
}

}  // namespace

// Found by argument-dependent lookup from the generic reader.
const toml::RecordReader<UsageEntry>& toml_reader(std::type_identity<UsageEntry>) {
  static const auto reader = toml::RecordReader<UsageEntry>("UsageEntry")
      .field("prompt_tokens", &UsageEntry::prompt_tokens)
      .field("completion_tokens", &UsageEntry::completion_tokens)
      .field("total_tokens", &UsageEntry::total_tokens);
  return reader;
}

const toml::RecordReader<ToolCallEntry>& toml_reader(std::type_identity<ToolCallEntry>) {
  static const auto reader = toml::RecordReader<ToolCallEntry>("ToolCallEntry")
      .field("id", &ToolCallEntry::id)
      .field("name", &ToolCallEntry::name)
      .field("arguments", &ToolCallEntry::arguments)
      .field("thought_signature", &ToolCallEntry::thought_signature);
  return reader;
}

const toml::RecordReader<ServerToolUseEntry>& toml_reader(std::type_identity<ServerToolUseEntry>) {
  static const auto reader = toml::RecordReader<ServerToolUseEntry>("ServerToolUseEntry")
      .field("name", &ServerToolUseEntry::name)
      .field("query", &ServerToolUseEntry::query);
  return reader;
}

// The block's variant is named by its `block_type` key.
const toml::TaggedReader<ThinkingBlockEntry>& toml_reader(std::type_identity<ThinkingBlockEntry>) {
  static const auto reader = toml::TaggedReader<ThinkingBlockEntry>("ThinkingBlockEntry", "block_type")
      .variant("thinking", toml::RecordReader<ThinkingEntry>::variant("ThinkingBlockEntry", "Thinking")
                               .field("text", &ThinkingEntry::text)
                               .field("signature", &ThinkingEntry::signature))
      .variant("redacted_thinking",
               toml::RecordReader<RedactedThinkingEntry>::variant("ThinkingBlockEntry", "RedactedThinking")
                   .field("data", &RedactedThinkingEntry::data));
  return reader;
}

const toml::RecordReader<MessageEntry>& toml_reader(std::type_identity<MessageEntry>) {
  using toml::defaulted;
  static const auto reader = toml::RecordReader<MessageEntry>("MessageEntry")
      .field("role", &MessageEntry::role)
      .field("agent_name", &MessageEntry::agent_name)
      .field("addressee", &MessageEntry::addressee)
      .field("content", &MessageEntry::content)
      .field("usage", &MessageEntry::usage, defaulted)
      .field("tool_calls", &MessageEntry::tool_calls)
      .field("tool_call_id", &MessageEntry::tool_call_id)
      .field("server_tool_uses", &MessageEntry::server_tool_uses, defaulted)
      .field("whisper_targets", &MessageEntry::whisper_targets, defaulted)
      .field("thinking_blocks", &MessageEntry::thinking_blocks, defaulted)
      .field("raw_content_blocks_json", &MessageEntry::raw_content_blocks_json, defaulted)
      .field("created_at", &MessageEntry::created_at, read_timestamp);
  return reader;
}

const toml::RecordReader<SessionMeta>& toml_reader(std::type_identity<SessionMeta>) {
  static const auto reader = toml::RecordReader<SessionMeta>("SessionMeta")
      .field("id", &SessionMeta::id)
      .field("cwd", &SessionMeta::cwd)
      .field("agents", &SessionMeta::agents)
      .field("total_tokens_used", &SessionMeta::total_tokens_used, toml::defaulted)
      .field("created_at", &SessionMeta::created_at, read_timestamp)
      .field("updated_at", &SessionMeta::updated_at, read_timestamp);
  return reader;
}

const toml::RecordReader<SessionFile>& toml_reader(std::type_identity<SessionFile>) {
  static const auto reader = toml::RecordReader<SessionFile>("SessionFile")
      .field("session", &SessionFile::session)
      .field("messages", &SessionFile::messages, toml::defaulted);
  return reader;
}

[[nodiscard]] std::expected<SessionFile, PersistenceError> parse_session_text(std::string text) {
  auto file = toml::parse_and_read<SessionFile>(std::move(text), toml::ReadOptions{.key_order = toml::KeyOrder::sorted});
  if (!file) return std::unexpected(PersistenceError::toml(std::move(file.error())));
  return std::move(*file);
}

[[nodiscard]] std::expected<SessionFile, PersistenceError> load_session_file(const std::filesystem::path& path) {
  auto read = platform::fs::read_file_bounded(path, std::numeric_limits<std::size_t>::max());
  if (!read) {
    return std::unexpected(PersistenceError::from_fs(read.error()));
  }
  if (!platform::text::is_valid_utf8(read->bytes)) {
    return std::unexpected(PersistenceError::io("stream did not contain valid UTF-8"));
  }
  return parse_session_text(std::move(read->bytes));
}

}  // namespace zarn::core::persistence
