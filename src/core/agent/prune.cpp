/*
 * Walks the conversation to find reads and searches that a later call replaced, then builds a new
 * list without those calls and their results. Calls are flattened into records in conversation
 * order, and SupersededFinder must see them in that order because a visit compares a call only
 * with those before it. The positions it reports are turned by make_lookup into two indexes, one
 * for trimming assistant messages and one for dropping tool messages. When nothing is superseded,
 * the history goes back unchanged.
 */
#include "core/agent/prune.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/json/json.hpp"
#include "platform/text/whitespace.hpp"
#include "tools/builtin/catalogue.hpp"

namespace zarn::core::agent {
namespace {

using llm::ChatMessage;
using llm::MessageRole;
using nlohmann::json;

// The largest value stands for an open end, so a plain <= comparison treats such a read as
// reaching past any bounded one.
constexpr std::uint64_t kWholeFile = std::numeric_limits<std::uint64_t>::max();

struct CallPosition {
  std::size_t message_index = 0;
  std::size_t call_index = 0;
  std::string id;
};

struct ToolCallRecord {
  CallPosition position;
  std::string name;
  json arguments;  // null when the text was not JSON
};

// The range is half-open: offset 50 with limit 10 gives start 50 and end 60. The defaults describe
// a read of everything.
struct ReadRecord {
  CallPosition position;
  std::uint64_t start = 0;
  std::uint64_t end = kWholeFile;
};

std::vector<ToolCallRecord> collect_records(const std::vector<ChatMessage>& messages) {
  std::vector<ToolCallRecord> records;
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const ChatMessage& message = messages[m];
    if (message.role != MessageRole::Assistant || !message.tool_calls) continue;
    for (std::size_t c = 0; c < message.tool_calls->size(); ++c) {
      const llm::ToolCall& call = (*message.tool_calls)[c];
      // A call whose text fails to parse still gets a record; with null arguments, a read falls
      // back to the empty path and the full range.
      auto parsed = platform::json::parse_json(call.arguments);
      records.push_back({{m, c, call.id}, call.name, parsed ? std::move(*parsed) : json()});
    }
  }
  return records;
}

// Tries path only when file_path is absent; a file_path that is not a string gives the empty key
// at once. Calls without a usable path thus share one key and are compared with each other.
std::string path_key(const json& arguments) {
  if (!arguments.is_object()) return "";
  auto member = arguments.find("file_path");
  if (member == arguments.end()) member = arguments.find("path");
  if (member == arguments.end() || !member->is_string()) return "";
  return normalize_path_key(member->get_ref<const std::string&>());
}

// Only integers written as such count: nlohmann reads 5.0, 1e2 and anything past 2^64 as floats.
std::optional<std::uint64_t> plain_unsigned(const json& arguments, const char* name) {
  if (!arguments.is_object()) return std::nullopt;
  const auto member = arguments.find(name);
  if (member == arguments.end() || !member->is_number_unsigned()) return std::nullopt;
  return member->get<std::uint64_t>();
}

ReadRecord read_record(const ToolCallRecord& record) {
  ReadRecord read{record.position};
  read.start = plain_unsigned(record.arguments, "offset").value_or(0);
  if (const auto limit = plain_unsigned(record.arguments, "limit")) {
    // Subtracting first avoids wrap-around: with offset 10, a limit of 2^64-1 exceeds the room
    // left, so the end is capped at kWholeFile instead of wrapping to 9.
    read.end = *limit > kWholeFile - read.start ? kWholeFile : read.start + *limit;
  }
  return read;
}

// The two maps hold only calls that are still current. A superseded call leaves its map as it
// enters superseded_, so its position is reported once at most.
class SupersededFinder {
 public:
  void visit(const ToolCallRecord& record) {
    const tools::builtin::ToolFacts* facts = tools::builtin::builtin_tool_facts(record.name);
    // Names without built-in facts count as None and are left alone.
    switch (facts == nullptr ? tools::builtin::PruneKind::None : facts->prune) {
      case tools::builtin::PruneKind::Read:
        visit_read(record);
        break;
      case tools::builtin::PruneKind::Write:
        visit_write(record);
        break;
      case tools::builtin::PruneKind::Search:
        visit_search(record);
        break;
      case tools::builtin::PruneKind::None:
        break;
    }
  }

  // Moves the list out, so call it after the last visit.
  std::vector<CallPosition> take() { return std::move(superseded_); }

 private:
  void visit_read(const ToolCallRecord& record) {
    const ReadRecord read = read_record(record);
    std::vector<ReadRecord>& current = reads_[path_key(record.arguments)];
    std::vector<ReadRecord> still_current;
    for (ReadRecord& earlier : current) {
      // An earlier read goes only if the new range contains it wholly: 50 to 60 followed by 0 to
      // kWholeFile is dropped, while 1 to 101 followed by 50 to 60 stays. Several later reads are
      // not merged to cover one earlier read.
      if (earlier.start >= read.start && earlier.end <= read.end) {
        superseded_.push_back(std::move(earlier.position));
      } else {
        still_current.push_back(std::move(earlier));
      }
    }
    still_current.push_back(read);
    current = std::move(still_current);
  }

  void visit_write(const ToolCallRecord& record) {
    const auto found = reads_.find(path_key(record.arguments));
    if (found == reads_.end()) return;
    for (ReadRecord& earlier : found->second) superseded_.push_back(std::move(earlier.position));
    // Forgetting the path keeps a second write from reporting the same reads again.
    reads_.erase(found);
  }

  // json objects keep their members in key order, so the dump is already the sorted form.
  void visit_search(const ToolCallRecord& record) {
    // The tool name is part of the key so that a glob and a grep with equal arguments do not
    // replace each other.
    std::string key = record.name + ":" + platform::json::dump_json(record.arguments);
    auto [entry, inserted] = latest_searches_.try_emplace(std::move(key), record.position);
    if (!inserted) {
      // A failed insert leaves the previous position in the entry: that one is superseded, then
      // the newest takes its slot.
      superseded_.push_back(std::move(entry->second));
      entry->second = record.position;
    }
  }

  std::unordered_map<std::string, CallPosition> latest_searches_;
  std::unordered_map<std::string, std::vector<ReadRecord>> reads_;
  std::vector<CallPosition> superseded_;
};

// The call indexes are for cutting calls out of an assistant message; the ids are for matching
// tool messages, which carry an id but no index.
struct SupersededLookup {
  std::map<std::size_t, std::set<std::size_t>> calls_by_message;
  std::set<std::pair<std::size_t, std::string>> ids_by_message;
};

SupersededLookup make_lookup(const std::vector<CallPosition>& superseded) {
  SupersededLookup lookup;
  for (const CallPosition& call : superseded) {
    lookup.calls_by_message[call.message_index].insert(call.call_index);
    lookup.ids_by_message.emplace(call.message_index, call.id);
  }
  return lookup;
}

// For each tool message, the position of the assistant message it answers: the nearest earlier
// one that issued a call with its id.
std::vector<std::optional<std::size_t>> answered_messages(const std::vector<ChatMessage>& messages) {
  std::vector<std::optional<std::size_t>> answered(messages.size());
  std::unordered_map<std::string, std::size_t> latest_issuer;
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const ChatMessage& message = messages[m];
    if (message.role == MessageRole::Assistant && message.tool_calls) {
      // Overwriting makes the latest issuer win: with id "t" issued at 0 and again at 2, a result
      // at 1 maps to 0 and a result at 3 maps to 2.
      for (const llm::ToolCall& call : *message.tool_calls) latest_issuer[call.id] = m;
    } else if (message.role == MessageRole::Tool && message.tool_call_id) {
      const auto issuer = latest_issuer.find(*message.tool_call_id);
      if (issuer != latest_issuer.end()) answered[m] = issuer->second;
    }
  }
  return answered;
}

// The message without its superseded calls, or nothing when nothing is left worth sending.
std::optional<ChatMessage> without_calls(ChatMessage message, const std::set<std::size_t>& superseded) {
  // The caller must have checked that tool_calls is set.
  std::vector<llm::ToolCall>& calls = *message.tool_calls;
  // The indexes are unique and come from this message, so equal sizes mean that no call survives.
  if (superseded.size() == calls.size()) {
    if (platform::text::trim(message.content).empty()) return std::nullopt;
    message.tool_calls.reset();
    message.raw_content_blocks.clear();
    return message;
  }
  std::vector<llm::ToolCall> kept;
  for (std::size_t c = 0; c < calls.size(); ++c) {
    if (!superseded.contains(c)) kept.push_back(std::move(calls[c]));
  }
  calls = std::move(kept);
  message.raw_content_blocks.clear();
  message.images.clear();
  return message;
}

}  // namespace

std::string normalize_path_key(std::string_view path) {
  std::string key(path);
  // Slashes are converted before the prefix test, so a path written as dot, backslash, a also ends
  // up as "a".
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  if (key.starts_with("./")) key.erase(0, 2);
  return key;
}

std::vector<ChatMessage> prune_superseded_tool_calls(std::vector<ChatMessage> messages) {
  const std::vector<ToolCallRecord> records = collect_records(messages);
  if (records.empty()) return messages;
  SupersededFinder finder;
  for (const ToolCallRecord& record : records) finder.visit(record);
  const std::vector<CallPosition> superseded = finder.take();
  if (superseded.empty()) return messages;

  const SupersededLookup lookup = make_lookup(superseded);
  // Worked out before the loop below, which moves messages out of the list.
  const auto answered = answered_messages(messages);
  std::vector<ChatMessage> result;
  result.reserve(messages.size());
  for (std::size_t m = 0; m < messages.size(); ++m) {
    ChatMessage& message = messages[m];
    // answered[m] is set only for messages with a tool_call_id, so dereferencing the id here is
    // valid. Results with no known issuer are kept.
    if (message.role == MessageRole::Tool && answered[m] &&
        lookup.ids_by_message.contains({*answered[m], *message.tool_call_id})) {
      continue;
    }
    const auto calls = lookup.calls_by_message.find(m);
    if (calls != lookup.calls_by_message.end() && message.tool_calls) {
      if (auto kept = without_calls(std::move(message), calls->second)) result.push_back(std::move(*kept));
      continue;
    }
    result.push_back(std::move(message));
  }
  return result;
}

}  // namespace zarn::core::agent
