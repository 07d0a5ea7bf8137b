/*
 * Converts a conversation to session records and back, and writes those records as TOML text. The
 * same writing functions fill either one string in memory or a buffer that is handed on in pieces
 * while a file is being replaced. Raw content blocks exist in two forms, as blocks or as JSON
 * text, and the blocks win wherever both could be used. The order of writing matters, because in
 * TOML a key belongs to the last header above it.
 */
#include "core/persistence/session_file.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <tuple>

#include <nlohmann/json.hpp>

#include "platform/fs/atomic_write.hpp"
#include "platform/json/json.hpp"
#include "platform/text/huge_page_growth.hpp"
#include "platform/text/utf8.hpp"
#include "platform/toml/writer.hpp"

namespace zarn::core::persistence {

// The name is copied into the map only the first time an agent is seen; later runs add to the same
// record.
void add_usage(UsageByAgent& usage, std::string_view agent, const llm::TokenUsage& run) {
  auto it = usage.find(agent);
  if (it == usage.end()) it = usage.emplace(std::string(agent), AgentTokens{}).first;
  // Unsigned addition wraps, as the counts are meant to.
  it->second.prompt_tokens += run.prompt_tokens;
  it->second.completion_tokens += run.completion_tokens;
}

namespace {

// An outcome missing from this list could be written but not read back, since the reverse lookup
// walks it.
constexpr std::array kToolOutcomes = {llm::ToolOutcome::DeniedByRule, llm::ToolOutcome::DeniedByUser,
                                      llm::ToolOutcome::Aborted, llm::ToolOutcome::Cancelled};

std::string_view tool_outcome_word(llm::ToolOutcome outcome) {
  switch (outcome) {
    case llm::ToolOutcome::DeniedByRule: return "denied_by_rule";
    case llm::ToolOutcome::DeniedByUser: return "denied_by_user";
    case llm::ToolOutcome::Aborted: return "aborted";
    // Leaves the switch for the return below, so the function has a result on every path.
    case llm::ToolOutcome::Cancelled: break;
  }
  return "cancelled";
}

// Searches by the words used for writing, so the two directions cannot drift apart.
std::optional<llm::ToolOutcome> tool_outcome_from(std::string_view word) {
  for (const auto outcome : kToolOutcomes) {
    if (tool_outcome_word(outcome) == word) return outcome;
  }
  return std::nullopt;
}

// Only assistant messages carry usage. The message's own counts come first; without them the
// agent's accumulated counts stand in, if the agent is named and known.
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
  // The sum is cut to 32 bits and wraps beyond that, unlike the session total, which is added in
  // 64 bits.
  return UsageEntry{tokens.prompt_tokens, tokens.completion_tokens,
                    static_cast<std::uint32_t>(tokens.prompt_tokens + tokens.completion_tokens)};
}


// The pieces the writer hands on while writing a long JSON text.
constexpr std::size_t kJsonPiece = std::size_t{1} << 20;

std::optional<std::string> raw_blocks_json(const llm::RawBlocks& blocks) {
  if (blocks.empty()) return std::nullopt;
  std::string out;
  // A sixteenth is added to the hint, so a hint of 16 MiB reserves 17 MiB and a slightly low hint
  // does not force the text to be copied.
  const std::size_t hint = blocks.json_size_hint();
  platform::text::reserve_on_huge_pages(out, hint + hint / 16);
  blocks.write_json(kJsonPiece, [&out](std::string_view piece) { out += piece; });
  return out;
}

}  // namespace

std::optional<std::string> raw_blocks_text(const MessageEntry& entry) {
  // Blocks are turned into JSON on each call; the stored text is used only when there are none.
  if (!entry.raw_content_blocks.empty()) return raw_blocks_json(entry.raw_content_blocks);
  return entry.raw_content_blocks_json;
}

// Entries are equal when their raw blocks mean the same JSON text, even if one holds blocks and
// the other the text read from a file. A new field must be added to the tie below, or differences
// in it go unnoticed.
bool operator==(const MessageEntry& a, const MessageEntry& b) {
  const auto fields = [](const MessageEntry& e) {
    return std::tie(e.role, e.agent_name, e.addressee, e.content, e.usage, e.tool_calls, e.tool_call_id,
                    e.tool_outcome, e.server_tool_uses, e.whisper_targets, e.thinking_blocks, e.created_at);
  };
  if (fields(a) != fields(b)) return false;
  // Tried first because it avoids building the JSON text of both entries, which can be large.
  if (a.raw_content_blocks_json == b.raw_content_blocks_json && a.raw_content_blocks == b.raw_content_blocks) return true;
  return raw_blocks_text(a) == raw_blocks_text(b);
}

MessageEntry message_entry(const llm::ChatMessage& message, const UsageByAgent& usage_by_agent) {
  MessageEntry entry;
  entry.role = std::string(llm::role_word(message.role));
  entry.agent_name = message.agent_name;
  entry.addressee = message.addressee;
  entry.content = message.content;
  entry.usage = usage_entry(message, usage_by_agent);
  // An empty list of calls stays present and is not the same as no list, so the writer can tell
  // the two apart.
  if (message.tool_calls) {
    entry.tool_calls.emplace();
    for (const llm::ToolCall& call : *message.tool_calls) {
      entry.tool_calls->push_back(ToolCallEntry{call.id, call.name, call.arguments, call.thought_signature});
    }
  }
  entry.tool_call_id = message.tool_call_id;
  if (message.tool_outcome) entry.tool_outcome = std::string(tool_outcome_word(*message.tool_outcome));
  for (const llm::ServerToolUse& use : message.server_tool_uses) {
    entry.server_tool_uses.push_back(ServerToolUseEntry{use.name, use.query});
  }
  entry.whisper_targets = message.whisper_targets;
  // Here an empty list becomes an absent one, because the message itself has no separate "absent"
  // state.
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
  // The blocks are taken over as blocks and the JSON text field stays unset; the text is made
  // during writing.
  entry.raw_content_blocks = message.raw_content_blocks;
  entry.created_at = message.created_at;
  return entry;
}

SessionFile build_session_file(const std::vector<std::string>& agents, std::string_view session_id,
                               const std::filesystem::path& cwd,
                               std::span<const llm::ChatMessage> conversation, Timestamp created_at,
                               const UsageByAgent& usage_by_agent) {
  SessionFile file;
  file.session.id = std::string(session_id);
  // A path need not be valid UTF-8, but the session text must be, so undecodable bytes are
  // replaced.
  file.session.cwd = platform::text::decode_lossy(cwd.native());
  file.session.agents = agents;
  for (const auto& [name, tokens] : usage_by_agent) {
    // Widened before adding, so two large 32-bit counts do not wrap.
    file.session.total_tokens_used += std::uint64_t{tokens.prompt_tokens} + tokens.completion_tokens;
  }
  file.session.created_at = created_at;
  // The time of building, not of the last message. A caller that needs fixed bytes sets it
  // afterwards.
  file.session.updated_at = std::chrono::system_clock::now();
  file.messages.reserve(conversation.size());
  for (const llm::ChatMessage& message : conversation) {
    file.messages.push_back(message_entry(message, usage_by_agent));
  }
  return file;
}

namespace {

// The session text is built straight into one buffer, in the layout and with the string forms of
// the TOML writer (golden tests hold the two together): a long meeting holds megabytes of text,
// and a small string per value and an append per character cost more than the disk.
using platform::toml::append_basic_string;
using platform::toml::append_string_text;

// Written to a file, the text goes out a piece at a time instead: a piped input of many megabytes
// would otherwise stand a third time in memory, beside the history and the request body.
constexpr std::size_t kSpillPiece = std::size_t{1} << 20;

// Appends TOML lines to one buffer. Built with a size, it keeps the whole text for finish(). Built
// with a sink, it passes the buffer on whenever a piece is full, and flush() must be called at the
// end or the rest is lost.
class SessionText {
 public:
  explicit SessionText(std::size_t expected) { platform::text::reserve_on_huge_pages(out_, expected); }
  // Twice the piece size, because the buffer is emptied only after it has passed one piece and
  // needs room for the overshoot.
  explicit SessionText(const platform::fs::ByteSink& spill) : spill_(&spill) { out_.reserve(2 * kSpillPiece); }

  // Every header but the file's first line has one empty line before it.
  SessionText& header(std::string_view path, bool array) {
    spill_when_full();
    // After a spill the buffer is empty again without being at the start of the file, so the flag
    // is needed to keep the empty line.
    if (!out_.empty() || spilled_) out_ += '\n';
    out_ += array ? "[[" : "[";
    out_ += path;
    out_ += array ? "]]\n" : "]\n";
    return *this;
  }
  // The value goes out unquoted and unescaped, so it must already be valid TOML, such as a number
  // or "[]".
  SessionText& raw(std::string_view key, std::string_view value) {
    begin(key);
    out_ += value;
    out_ += '\n';
    return *this;
  }
  SessionText& string(std::string_view key, std::string_view value) {
    begin(key);
    // A long value is spilled while it is being escaped, so the buffer does not grow by its full
    // size. Without a sink there is nowhere to spill and the plain form is used.
    if (spill_ != nullptr && value.size() > kSpillPiece) {
      append_string_text(out_, value, kSpillPiece, [this](std::string&) { spill(); });
    } else {
      append_string_text(out_, value);
    }
    out_ += '\n';
    return *this;
  }
  SessionText& optional(std::string_view key, const std::optional<std::string>& value) {
    // An absent value writes no key at all, which differs from a present but empty string.
    return value ? string(key, *value) : *this;
  }
  // JSON text written as it is made, a piece at a time: never whole in memory.
  SessionText& json_array(std::string_view key, const llm::RawBlocks& blocks) {
    begin(key);
    const auto produce = [&blocks](const std::function<void(std::string_view)>& put) {
      blocks.write_json(kSpillPiece, put);
    };
    // The JSON becomes the content of a TOML string, so it is escaped piece by piece on its way
    // into the buffer.
    platform::toml::append_string_pieces(out_, produce, [this](std::string&) { spill_when_full(); });
    out_ += '\n';
    return *this;
  }
  SessionText& integer(std::string_view key, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return raw(key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  SessionText& time(std::string_view key, Timestamp value) {
    begin(key);
    // Times are stored as quoted strings, not as TOML date values.
    append_basic_string(out_, format_timestamp(value));
    out_ += '\n';
    return *this;
  }
  // One name per line from two names on, as the writer's one-per-line array layout has it.
  SessionText& names(std::string_view key, const std::vector<std::string>& names) {
    begin(key);
    // No names give "[]" and one name stays on the key's line; from two on, each gets its own
    // indented line with a comma after it, the last included.
    if (names.size() >= 2) {
      out_ += "[\n";
      for (const std::string& name : names) {
        out_ += "    ";
        append_string_text(out_, name);
        out_ += ",\n";
      }
    } else {
      out_ += '[';
      if (!names.empty()) append_string_text(out_, names.front());
    }
    out_ += "]\n";
    return *this;
  }

  // Callable only on an expiring object, as it moves the buffer out. It is meant for the form
  // without a sink, where the buffer holds everything.
  std::string finish() && { return std::move(out_); }
  // Hands what stands to the spill (the file's end).
  void flush() { spill(); }

 private:
  // Checks the buffer before the key is added, so short values need no check of their own.
  void begin(std::string_view key) {
    spill_when_full();
    out_ += key;
    out_ += " = ";
  }
  void spill_when_full() {
    if (out_.size() >= kSpillPiece) spill();
  }
  void spill() {
    // In the form without a sink this does nothing, so the size checks before it let the buffer
    // grow freely.
    if (spill_ == nullptr || out_.empty()) return;
    (*spill_)(out_);
    out_.clear();
    spilled_ = true;
  }

  std::string out_;
  const platform::fs::ByteSink* spill_ = nullptr;
  bool spilled_ = false;
};

std::size_t optional_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// Enough for the usual text: escapes seldom add more than an eighth and the allowance per message.
// Falling short costs a copy of everything written so far, and room not written costs nothing.
std::size_t expected_size(const SessionFile& file) {
  // A name's 8 extra bytes cover four spaces, two quotes, a comma and a line feed.
  std::size_t size = 512 + file.session.cwd.size();
  for (const std::string& agent : file.session.agents) size += agent.size() + 8;
  for (const MessageEntry& message : file.messages) {
    // A message with 8000 bytes of content counts 256 + 8000 + 1000 = 9256 bytes before its
    // optional parts.
    size += 256 + message.content.size() + message.content.size() / 8 + optional_size(message.agent_name) + optional_size(message.addressee) +
            optional_size(message.tool_call_id) + optional_size(message.tool_outcome) +
            optional_size(message.raw_content_blocks_json) +
            (message.raw_content_blocks.empty() ? 0 : message.raw_content_blocks.json_size_hint());
    if (message.usage) size += 96;
    if (message.tool_calls) {
      for (const ToolCallEntry& call : *message.tool_calls) {
        size += 64 + call.id.size() + call.name.size() + call.arguments.size() + optional_size(call.thought_signature);
      }
    }
    for (const ServerToolUseEntry& use : message.server_tool_uses) size += 64 + use.name.size() + optional_size(use.query);
    if (message.whisper_targets) {
      for (const std::string& name : *message.whisper_targets) size += name.size() + 8;
    }
    if (message.thinking_blocks) {
      for (const ThinkingBlockEntry& block : *message.thinking_blocks) {
        if (const auto* thinking = std::get_if<ThinkingEntry>(&block)) {
          size += 64 + thinking->text.size() + thinking->signature.size();
        } else {
          size += 64 + std::get<RedactedThinkingEntry>(block).data.size();
        }
      }
    }
  }
  // A final margin of one part in 32 covers what the single allowances miss.
  return size + size / 32;
}

void write_session(SessionText& out, const SessionMeta& meta) {
  out.header("session", false)
      .string("id", meta.id)
      .string("cwd", meta.cwd)
      .names("agents", meta.agents)
      .integer("total_tokens_used", meta.total_tokens_used)
      .time("created_at", meta.created_at)
      .time("updated_at", meta.updated_at);
}

// Scalars and inline arrays stay in the message's own table; the records follow as sub-tables.
void write_message_table(SessionText& out, const MessageEntry& message) {
  out.header("messages", true).string("role", message.role);
  out.optional("agent_name", message.agent_name).optional("addressee", message.addressee);
  out.string("content", message.content);
  // An array of tables cannot show that it is empty, so an empty list is written inline. A filled
  // one follows later as sub-tables.
  if (message.tool_calls && message.tool_calls->empty()) out.raw("tool_calls", "[]");
  out.optional("tool_call_id", message.tool_call_id);
  out.optional("tool_outcome", message.tool_outcome);
  if (message.whisper_targets) out.names("whisper_targets", *message.whisper_targets);
  if (message.thinking_blocks && message.thinking_blocks->empty()) out.raw("thinking_blocks", "[]");
  // Both branches write the same key, so just one of them may run.
  if (!message.raw_content_blocks.empty()) {
    out.json_array("raw_content_blocks_json", message.raw_content_blocks);
  } else {
    out.optional("raw_content_blocks_json", message.raw_content_blocks_json);
  }
  // Still part of the message's own table, so it has to come before any sub-table header.
  out.time("created_at", message.created_at);
}

// The block_type word tells the two kinds apart, and each kind has its own keys after it.
void write_thinking_block(SessionText& out, const ThinkingBlockEntry& block) {
  out.header("messages.thinking_blocks", true);
  if (const auto* thinking = std::get_if<ThinkingEntry>(&block)) {
    out.raw("block_type", "\"thinking\"").string("text", thinking->text).string("signature", thinking->signature);
  } else {
    out.raw("block_type", "\"redacted_thinking\"").string("data", std::get<RedactedThinkingEntry>(block).data);
  }
}

// The message's own keys come first. The sub-tables after them attach to the latest "[[messages]]"
// header, so they must be finished before the next message starts.
void write_message(SessionText& out, const MessageEntry& message) {
  write_message_table(out, message);
  if (message.usage) {
    out.header("messages.usage", false)
        .integer("prompt_tokens", message.usage->prompt_tokens)
        .integer("completion_tokens", message.usage->completion_tokens)
        .integer("total_tokens", message.usage->total_tokens);
  }
  if (message.tool_calls) {
    for (const ToolCallEntry& call : *message.tool_calls) {
      out.header("messages.tool_calls", true)
          .string("id", call.id)
          .string("name", call.name)
          .string("arguments", call.arguments)
          .optional("thought_signature", call.thought_signature);
    }
  }
  for (const ServerToolUseEntry& use : message.server_tool_uses) {
    out.header("messages.server_tool_uses", true).string("name", use.name).optional("query", use.query);
  }
  if (message.thinking_blocks) {
    for (const ThinkingBlockEntry& block : *message.thinking_blocks) write_thinking_block(out, block);
  }
}

void write_session_text(SessionText& out, const SessionFile& file) {
  // Written before the session header, because below it the key would belong to the session table.
  // With messages present their own headers define the array.
  if (file.messages.empty()) out.raw("messages", "[]");
  write_session(out, file.session);
  for (const MessageEntry& message : file.messages) write_message(out, message);
}

}  // namespace

// Gives the whole text at once and leaves the disk alone; the file writer uses the same steps
// through a sink.
std::string session_file_text(const SessionFile& file) {
  SessionText out(expected_size(file));
  write_session_text(out, file);
  return std::move(out).finish();
}

// Creates the parent directory, then replaces the file atomically with text produced in pieces, so
// the full text is not held in memory.
[[nodiscard]] std::expected<void, PersistenceError> write_session_file(const std::filesystem::path& path,
                                                                       const SessionFile& file,
                                                                       platform::fs::FileStamp* written) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return std::unexpected(PersistenceError::io(error.message()));
  }
  // The message count goes along as a note on the file, in the form that message_count_in_note
  // reads.
  const std::string note = session_count_note(file.messages.size());
  const auto source = [&file](const platform::fs::ByteSink& put) {
    // Each call starts with a fresh SessionText, so the first header is again treated as the
    // file's first line.
    SessionText out(put);
    write_session_text(out, file);
    // Hands on the last part, which is usually smaller than a piece.
    out.flush();
  };
  auto replaced =
      platform::fs::atomic_write_pieces(path, source, platform::fs::FileNote{kSessionNoteName, note}, written);
  if (!replaced) {
    return std::unexpected(PersistenceError::from_fs(replaced.error()));
  }
  return {};
}

namespace {

constexpr std::string_view kCountKey = "messages=";

}  // namespace

std::string session_count_note(std::size_t message_count) { return std::string(kCountKey) + std::to_string(message_count); }

// Accepts the key followed by digits and nothing else: "messages=12" gives 12, while "messages=",
// "messages=12x" and a number too large for the type give none.
std::optional<std::size_t> message_count_in_note(std::string_view note) {
  if (!note.starts_with(kCountKey)) return std::nullopt;
  const std::string_view digits = note.substr(kCountKey.size());
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // The end check rejects text after the number, which from_chars alone would accept.
  if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return count;
}

namespace {

// Compares with the words used for writing; an unknown word gives no role.
std::optional<llm::MessageRole> role_from(std::string_view word) {
  for (const auto role : {llm::MessageRole::System, llm::MessageRole::User, llm::MessageRole::Assistant,
                          llm::MessageRole::Tool}) {
    if (llm::role_word(role) == word) return role;
  }
  return std::nullopt;
}

// Text that does not parse, or is not an array, gives no blocks instead of an error, so the rest
// of the message can still be used.
std::vector<nlohmann::json> raw_blocks_from(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = platform::json::parse_json(*text);
  if (!parsed || !parsed->is_array()) return {};
  return parsed->get<std::vector<nlohmann::json>>();
}

// The reverse of message_entry. The role is passed in already decoded, since an entry with an
// unknown role has no message to become.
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
  // A word a later version wrote reads as a result of the tool's own.
  if (entry.tool_outcome) message.tool_outcome = tool_outcome_from(*entry.tool_outcome);
  for (const ServerToolUseEntry& use : entry.server_tool_uses) {
    message.server_tool_uses.push_back(llm::ServerToolUse{use.name, use.query});
  }
  message.whisper_targets = entry.whisper_targets;
  // An absent and an empty list both leave the message without thinking blocks.
  if (entry.thinking_blocks) {
    for (const ThinkingBlockEntry& block : *entry.thinking_blocks) {
      if (const auto* thinking = std::get_if<ThinkingEntry>(&block)) {
        message.thinking_blocks.emplace_back(llm::Thinking{thinking->text, thinking->signature});
      } else {
        message.thinking_blocks.emplace_back(llm::RedactedThinking{std::get<RedactedThinkingEntry>(block).data});
      }
    }
  }
  // The JSON text is parsed only when the entry has no blocks, which spares the parsing for
  // entries built in this process.
  message.raw_content_blocks =
      entry.raw_content_blocks.empty() ? llm::RawBlocks(raw_blocks_from(entry.raw_content_blocks_json)) : entry.raw_content_blocks;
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
    // An entry with an unknown role is left out, so the conversation can be shorter than the
    // file's message list. The order of the others is kept.
    if (const auto role = role_from(entry.role)) conversation.push_back(chat_message(*role, entry));
  }
  return conversation;
}

}  // namespace zarn::core::persistence
