/*
 * Compaction cuts a conversation into rounds, has the model summarise the older ones, and builds a
 * new message list from the summary, the carried messages and the kept rounds. compact_history
 * drives this and calls the other public functions: splitting, backup, transcript, request,
 * carry-over, assembly. The backup precedes the request, so the old session is on disk before the
 * model is asked. The conversation is only read through spans, so a failure at any step leaves the
 * caller's messages as they were. The helpers refer to messages by index and by string views into
 * them, so the messages must stay in place while they run.
 */
#include "core/compact/compact.hpp"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/persistence/store.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/text/code_points.hpp"
#include "platform/text/whitespace.hpp"
#include "tools/builtin/activate_skill.hpp"
#include "tools/builtin/catalogue.hpp"

namespace zarn::core::compact {
namespace {

namespace stdfs = std::filesystem;
using llm::ChatMessage;
using llm::MessageRole;
using tools::builtin::kActivateSkill;

// The error of a compaction stopped through CompactOptions::stop.
constexpr std::string_view kStopped = "cancelled";

// Left without a closing bracket so that an opening tag with attributes matches too, such as
// <skill_content name="git">.
constexpr std::string_view kSkillContentMarker = "<skill_content";
constexpr std::string_view kSummaryHeading = "[Session History Summary]\n";
// Far beyond any real clash within one second; only bounds a directory full of our names.
constexpr std::uint32_t kMaxBackupAttempts = 100000;

// The presence of the target list decides, so even an empty list makes a whisper.
bool is_whisper(const ChatMessage& message) { return message.whisper_targets.has_value(); }

bool holds_skill_content(const ChatMessage& message) {
  return message.content.find(kSkillContentMarker) != std::string::npos;
}

std::string_view role_label(MessageRole role) {
  switch (role) {
    case MessageRole::System: return "System";
    case MessageRole::User: return "User";
    case MessageRole::Assistant: return "Assistant";
    case MessageRole::Tool: return "Tool";
  }
  // Reached only by a value outside the four roles above.
  return "User";
}

std::optional<std::string> skill_name_argument(const llm::ToolCall& call) {
  // With exceptions switched off, malformed JSON gives a discarded value. That is not an object,
  // so bad arguments end as "no name" on the next line.
  const auto arguments = nlohmann::json::parse(call.arguments, nullptr, false);
  if (!arguments.is_object()) return std::nullopt;
  const auto name = arguments.find("name");
  if (name == arguments.end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

// For each assistant message, the tool messages answering its calls, in order. A result belongs
// to the latest earlier message that issued its call id, so reused ids stay apart.
std::vector<std::vector<std::size_t>> results_by_issuer(std::span<const ChatMessage> messages) {
  std::vector<std::vector<std::size_t>> results(messages.size());
  std::unordered_map<std::string_view, std::size_t> latest_issuer;
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const ChatMessage& message = messages[m];
    if (message.role == MessageRole::Assistant && message.tool_calls) {
      // A repeated id overwrites the earlier issuer. With call "c" at 1, its result at 2, call "c"
      // again at 3 and a result at 4, message 1 gets {2} and message 3 gets {4}. The keys are
      // views into the messages' own ids.
      for (const llm::ToolCall& call : *message.tool_calls) latest_issuer[call.id] = m;
    } else if (message.role == MessageRole::Tool && message.tool_call_id) {
      const auto issuer = latest_issuer.find(*message.tool_call_id);
      // A result whose id no earlier message issued lands in no list, so carry_over never reaches
      // it through a call.
      if (issuer != latest_issuer.end()) results[issuer->second].push_back(m);
    }
  }
  return results;
}

// The message with only the calls whose ids are in `answered`. Raw blocks would replay the
// dropped calls, so they go whenever a call goes.
ChatMessage with_calls_answered(const ChatMessage& message, const std::unordered_set<std::string_view>& answered,
                                bool only_activations) {
  ChatMessage copy = message;
  if (!copy.tool_calls) return copy;
  std::vector<llm::ToolCall> calls;
  for (const llm::ToolCall& call : *copy.tool_calls) {
    // An answered call to another tool is dropped here too, since the activation pass leaves its
    // result behind.
    if (only_activations && call.name != kActivateSkill) continue;
    if (answered.contains(call.id)) calls.push_back(call);
  }
  // The filtered calls are a subset of the original ones, so equal counts mean that none was
  // dropped and the raw blocks still match.
  if (calls.size() == copy.tool_calls->size()) return copy;
  copy.raw_content_blocks.clear();
  if (calls.empty()) {
    // An empty list becomes an absent one, which leaves an ordinary assistant message with its
    // text.
    copy.tool_calls.reset();
  } else {
    copy.tool_calls = std::move(calls);
  }
  return copy;
}

// Each index in `results` must name a message with a call id; the lists from results_by_issuer
// hold no others. The returned views point into `messages`.
std::unordered_set<std::string_view> answered_ids(std::span<const ChatMessage> messages,
                                                  const std::vector<std::size_t>& results) {
  std::unordered_set<std::string_view> ids;
  for (const std::size_t r : results) ids.insert(*messages[r].tool_call_id);
  return ids;
}

std::string refusal_category_suffix(const std::optional<std::string>& category) {
  return category ? ", category: " + *category : std::string();
}

}  // namespace

std::vector<std::span<const ChatMessage>> split_rounds(std::span<const ChatMessage> messages) {
  std::vector<std::span<const ChatMessage>> rounds;
  std::size_t start = 0;
  // Starting at 1 keeps a leading user message from closing an empty round. Roles system,
  // assistant, user, assistant, user give rounds of 2, 2 and 1 messages.
  for (std::size_t m = 1; m < messages.size(); ++m) {
    if (messages[m].role == MessageRole::User) {
      rounds.push_back(messages.subspan(start, m - start));
      start = m;
    }
  }
  // Closes the last round, which no later user message ends. The condition fails only for an empty
  // input, which has no rounds.
  if (start < messages.size()) rounds.push_back(messages.subspan(start));
  return rounds;
}

std::string build_transcript(std::span<const ChatMessage> messages) {
  constexpr std::string_view kTruncated = "... (truncated)";
  std::size_t size = 0;
  for (const ChatMessage& message : messages) {
    // An upper bound for each message, so that the string does not grow again while it is filled.
    // The brackets, the longest role name and the line feeds need 17 bytes, within the 32 allowed.
    size += std::min(message.content.size(), kTranscriptContentLimit) + kTruncated.size() + 32 +
            (message.agent_name ? message.agent_name->size() : 0);
  }
  std::string out;
  out.reserve(size);
  for (const ChatMessage& message : messages) {
    out += '[';
    out += role_label(message.role);
    if (message.agent_name) {
      out += " (";
      out += *message.agent_name;
      out += ')';
    }
    out += "]\n";
    if (message.content.size() <= kTranscriptContentLimit) {
      out += message.content;
    } else {
      // The cut can fall short of the limit: 1999 one-byte characters followed by a three-byte one
      // leave 1999 bytes.
      out += platform::text::truncate_bytes_at_char_boundary(message.content, kTranscriptContentLimit);
      out += kTruncated;
    }
    out += "\n\n";
  }
  return out;
}

// Works in two passes over the compressed part, activations first and whispers second, with
// `taken` shared between them so that what the first pass places is not placed again by the
// second.
CarriedMessages carry_over(std::span<const ChatMessage> compressed, std::span<const ChatMessage> kept) {
  CarriedMessages carried;
  const std::vector<std::vector<std::size_t>> results = results_by_issuer(compressed);
  std::vector<bool> taken(compressed.size(), false);

  std::unordered_set<std::string_view> kept_skills;
  for (const ChatMessage& message : kept) {
    // Only a tool result counts as delivery; a user or assistant message that quotes the block
    // does not stop an activation from being carried.
    if (message.role != MessageRole::Tool) continue;
    if (const auto name = tools::builtin::delivered_skill(message.content.view())) kept_skills.insert(*name);
  }

  // A whispered activation is carried whole with the whispers, so it is not looked at here.
  for (std::size_t m = 0; m < compressed.size(); ++m) {
    const ChatMessage& message = compressed[m];
    if (message.role != MessageRole::Assistant || !message.tool_calls || is_whisper(message)) continue;
    std::unordered_set<std::string_view> activation_ids;
    for (const llm::ToolCall& call : *message.tool_calls) {
      if (call.name == kActivateSkill) activation_ids.insert(call.id);
    }
    if (activation_ids.empty()) continue;
    std::vector<std::size_t> answers;
    bool has_content = false;
    for (const std::size_t r : results[m]) {
      if (!activation_ids.contains(*compressed[r].tool_call_id)) continue;
      answers.push_back(r);
      // One answer with the marker is enough to carry the whole group, denied answers included, so
      // that each call left in the copy keeps its result.
      has_content = has_content || holds_skill_content(compressed[r]);
    }
    if (!has_content) continue;
    // At least one answer exists here, and each answers an activation of this message, so the copy
    // keeps at least one call and front() below is valid.
    ChatMessage copy = with_calls_answered(message, answered_ids(compressed, answers), true);
    if (const auto name = skill_name_argument(copy.tool_calls->front()); name && kept_skills.contains(*name)) {
      continue;
    }
    taken[m] = true;
    carried.activations.push_back(std::move(copy));
    // Answers follow in their original order, which need not be the order of the calls: a denied
    // second call may come before the first call's content.
    for (const std::size_t r : answers) {
      taken[r] = true;
      carried.activations.push_back(compressed[r]);
    }
  }

  for (std::size_t m = 0; m < compressed.size(); ++m) {
    const ChatMessage& message = compressed[m];
    if (taken[m] || !is_whisper(message)) continue;
    // Its call was either carried (and took it along) or stays behind.
    if (message.role == MessageRole::Tool) continue;
    taken[m] = true;
    // Without calls there are no results to bring along, so the message goes alone.
    if (message.role != MessageRole::Assistant || !message.tool_calls) {
      carried.whispers.push_back(message);
      continue;
    }
    std::vector<std::size_t> answers;
    for (const std::size_t r : results[m]) {
      if (!taken[r]) answers.push_back(r);
    }
    // Calls without a result are dropped from the copy, but its text is kept even when no call
    // remains. The flag is false because a whispered message keeps its answered calls to other
    // tools as well.
    carried.whispers.push_back(with_calls_answered(message, answered_ids(compressed, answers), false));
    for (const std::size_t r : answers) {
      taken[r] = true;
      carried.whispers.push_back(compressed[r]);
    }
  }
  return carried;
}

std::string backup_file_name(std::string_view session_id, std::int64_t unix_seconds, std::uint32_t n) {
  std::string name(session_id);
  name += persistence::kCompactionBackupMarker;
  name += std::to_string(unix_seconds);
  // The first attempt has no number: seconds 100 gives "100" for n = 1 and "100-2" for n = 2.
  if (n >= 2) {
    name += '-';
    name += std::to_string(n);
  }
  name += ".toml";
  return name;
}

[[nodiscard]] std::expected<stdfs::path, persistence::PersistenceError> write_backup(
                    const stdfs::path& sessions_dir, std::string_view session_id, std::int64_t unix_seconds,
                    const persistence::SessionFile& file) {
  std::error_code made;
  // An existing directory is no error here, so the first backup and later ones take the same path.
  stdfs::create_directories(sessions_dir, made);
  if (made) return std::unexpected(persistence::PersistenceError::io(made.message()));
  const std::string text = persistence::session_file_text(file);
  auto written = platform::fs::atomic_create(text, [&](std::uint32_t n) -> std::optional<stdfs::path> {
    // An empty result offers no further name, which bounds the search for a free one.
    if (n > kMaxBackupAttempts) return std::nullopt;
    return sessions_dir / backup_file_name(session_id, unix_seconds, n);
  });
  if (!written) return std::unexpected(persistence::PersistenceError::from_fs(written.error()));
  return *std::move(written);
}

[[nodiscard]] std::expected<CompactionOutcome, CompactError> compact_history(
                    const llm::LlmProvider& provider, std::span<const ChatMessage> conversation,
                    const stdfs::path& sessions_dir, std::string_view session_id,
                    const persistence::SessionFile& backup, std::uint64_t keep_rounds, const CompactOptions& options) {
  const auto rounds = split_rounds(conversation);
  // This also covers an empty conversation, which has zero rounds even when none are to be kept.
  // Past this line at least one round is compressed, so the subtraction cannot wrap and the index
  // below is valid.
  if (rounds.size() <= keep_rounds) return NothingToCompact{};
  const std::size_t compressed_rounds = rounds.size() - static_cast<std::size_t>(keep_rounds);
  // The rounds lie back to back in one array, so the end of the last compressed round, measured
  // from the start, is the number of messages to compress. Rounds of 2, 2 and 1 with one kept give
  // 4.
  const std::size_t compressed_count = static_cast<std::size_t>(rounds[compressed_rounds - 1].data() +
                                                                rounds[compressed_rounds - 1].size() - conversation.data());
  const std::span<const ChatMessage> compressed = conversation.first(compressed_count);
  const std::span<const ChatMessage> kept = conversation.subspan(compressed_count);

  const auto now = options.now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto backup_path = write_backup(sessions_dir, session_id, seconds, backup);
  if (!backup_path) return std::unexpected(CompactError(backup_path.error().message()));

  std::vector<ChatMessage> summarised;
  summarised.reserve(compressed.size());
  for (const ChatMessage& message : compressed) {
    // Whispers stay out of the request, so their text does not flow into a summary that carries no
    // whisper targets. carry_over keeps them separately.
    if (!is_whisper(message)) summarised.push_back(message);
  }
  const std::vector<ChatMessage> request = {
      ChatMessage{.role = MessageRole::System, .content = std::string(COMPACTION_SYSTEM_PROMPT), .created_at = now},
      ChatMessage{.role = MessageRole::User, .content = build_transcript(summarised), .created_at = now},
  };
  // Once stopped, whatever the request came to reads as the stop.
  const auto failed = [&options](std::string message) {
    return std::unexpected(CompactError(options.stop.stop_requested() ? std::string(kStopped) : std::move(message)));
  };
  // No tools and default sampling are passed, so the request does not depend on the settings of
  // the agent whose history is compacted.
  auto stream = provider.chat(request, {}, config::SamplingConfig{}, llm::RetryCallback{}, options.stop);
  if (!stream) return failed("Compact LLM call failed: " + stream.error().message());

  std::string summary;
  // Items matching none of the branches, such as tool calls and thinking, add nothing to the
  // summary.
  while (auto item = (*stream)->next()) {
    if (const auto* delta = std::get_if<llm::stream::TextDelta>(&*item)) {
      summary += delta->text;
    } else if (const auto* refusal = std::get_if<llm::stream::Refusal>(&*item)) {
      return std::unexpected(CompactError("LLM refused the compaction request (safety refusal" +
                                          refusal_category_suffix(refusal->category) + ")"));
    } else if (const auto* error = std::get_if<llm::stream::Error>(&*item)) {
      return failed("LLM stream error: " + error->text);
    } else if (std::holds_alternative<llm::stream::Usage>(*item)) {
      // Usage is taken as the end of the answer; nothing after it is read. A stream that ends
      // without it is accepted too.
      break;
    }
  }
  // A summary the caller stopped waiting for, whole or not, replaces nothing.
  if (options.stop.stop_requested()) return std::unexpected(CompactError(std::string(kStopped)));
  // Trimming serves only this check; the summary is stored with its surrounding whitespace.
  if (platform::text::trim(summary).empty()) return std::unexpected(CompactError("Compact produced empty summary"));

  CarriedMessages carried = carry_over(compressed, kept);
  std::vector<ChatMessage> next;
  next.reserve(1 + carried.activations.size() + carried.whispers.size() + kept.size());
  // With the user role, the summary opens a round in split_rounds, so a later compaction can
  // compress it like any other.
  next.push_back(ChatMessage{.role = MessageRole::User,
                             .content = std::string(kSummaryHeading) + summary,
                             .created_at = std::chrono::system_clock::now()});
  // Activations and whispers go between the summary and the kept rounds as whole blocks, so no
  // call is parted from its results.
  for (ChatMessage& message : carried.activations) next.push_back(std::move(message));
  for (ChatMessage& message : carried.whispers) next.push_back(std::move(message));
  next.insert(next.end(), kept.begin(), kept.end());
  return Compacted{.conversation = std::move(next), .backup_path = std::move(*backup_path),
                   .messages_before = conversation.size()};
}

}  // namespace zarn::core::compact
