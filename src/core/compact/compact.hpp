#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/persistence/error.hpp"
#include "core/persistence/session_file.hpp"
#include "llm/message.hpp"
#include "llm/provider.hpp"

// Shortening a long conversation: one model-written summary stands in for the older rounds, the
// newest rounds stay word for word, and what a summary cannot replace (skill activations still
// needed, whispers) is carried over as it was.
//
//   auto outcome = compact_history(provider, conversation, sessions_dir, id, backup, 3);
//   if (!outcome) notice("Compact failed: " + outcome.error().message());
//   else if (auto* done = std::get_if<Compacted>(&*outcome)) conversation = std::move(done->conversation);
namespace zarn::core::compact {

inline constexpr std::string_view COMPACTION_SYSTEM_PROMPT =
    "Compress the following conversation history into a concise summary. Preserve:\n"
    "- Key decisions and conclusions\n"
    "- Important context and constraints\n"
    "- Action items and their status\n"
    "- Technical details that would be needed for continuation\n"
    "\n"
    "Be concise but comprehensive. The summary will replace the original messages.";

inline constexpr std::size_t kTranscriptContentLimit = 2000;

// The one failure value of compaction; its message is the text shown after "Compact failed: ".
class CompactError {
 public:
  explicit CompactError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

struct NothingToCompact {
  bool operator==(const NothingToCompact&) const = default;
};

struct Compacted {
  std::vector<llm::ChatMessage> conversation;
  std::filesystem::path backup_path;
  std::size_t messages_before = 0;
};

using CompactionOutcome = std::variant<NothingToCompact, Compacted>;

// Runs from one user message up to the next; what precedes the first user message is a round of
// its own. Views into `messages`.
std::vector<std::span<const llm::ChatMessage>> split_rounds(std::span<const llm::ChatMessage> messages);

// "[Role]" or "[Role (agent)]", a line feed, the content cut to 2000 bytes on a character
// boundary (then "... (truncated)"), two line feeds; per message, in order.
std::string build_transcript(std::span<const llm::ChatMessage> messages);

// What survives of the compressed part besides the summary. Every carried assistant message
// carries only calls whose results are carried right after it, and every carried tool message
// follows the call it answers; no message is carried twice.
struct CarriedMessages {
  // Per activation: the assistant message with only its answered `activate_skill` calls, then
  // the tool messages answering them (found by call id wherever they stand). Dropped when no
  // result holds "<skill_content", or when the kept rounds hold that skill's content already.
  std::vector<llm::ChatMessage> activations;
  // Whispered messages in order; a whispered assistant message brings every tool message that
  // answers it (denied results carry no whisper targets). A whispered tool message whose call is
  // not carried is left out.
  std::vector<llm::ChatMessage> whispers;
};

CarriedMessages carry_over(std::span<const llm::ChatMessage> compressed, std::span<const llm::ChatMessage> kept);

// "<id>.pre-compact.<secs>.toml", or with "-<n>" after the seconds for n >= 2.
std::string backup_file_name(std::string_view session_id, std::int64_t unix_seconds, std::uint32_t n = 1);

// Writes the backup under the first free name of backup_file_name (n = 1, 2, ...), never
// replacing an existing file, through a temporary file so that a backup is whole or absent.
// Returns the path written.
[[nodiscard]] std::expected<std::filesystem::path, persistence::PersistenceError> write_backup(
                    const std::filesystem::path& sessions_dir, std::string_view session_id, std::int64_t unix_seconds,
                    const persistence::SessionFile& file);

struct CompactOptions {
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::stop_token stop{};  // abandons the summary request: the error is then "cancelled"
};

// Blocking. Nothing is written when there are no more rounds than `keep_rounds`; otherwise the
// backup is written first and stays even when a later step fails.
[[nodiscard]] std::expected<CompactionOutcome, CompactError> compact_history(
                    const llm::LlmProvider& provider, std::span<const llm::ChatMessage> conversation,
                    const std::filesystem::path& sessions_dir, std::string_view session_id,
                    const persistence::SessionFile& backup, std::uint64_t keep_rounds, const CompactOptions& options = {});

}  // namespace zarn::core::compact
