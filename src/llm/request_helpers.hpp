#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// Pieces several providers use while turning a conversation into a request body.
//
//   std::vector<PendingTurn> pending;           // plain turns collected while walking the history
//   std::vector<nlohmann::json> messages;
//   pending.push_back({"user", "hi"});
//   flush_pending_turns(pending, messages);     // before anything structured, and at the end
//
// Bodies are serialised with platform::json::dump_json: compact, keys sorted.
namespace zarn::llm {

struct PendingTurn {
  std::string role;  // the role word on the wire
  std::string text;
  bool operator==(const PendingTurn&) const = default;
};

// Joins each run of consecutive turns whose role words are byte-equal with "\n\n".
std::vector<PendingTurn> merge_same_role_turns(const std::vector<PendingTurn>& turns);

struct BodySink;

// Empties `pending` into `out` as merged {"role", "content"} objects; nothing when it is empty.
// With a sink, long contents are moved into it rather than copied into the tree.
void flush_pending_turns(std::vector<PendingTurn>& pending, std::vector<nlohmann::json>& out);
void flush_pending_turns(std::vector<PendingTurn>& pending, std::vector<nlohmann::json>& out, BodySink* sink);

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);

// A configured base URL without its trailing "/" characters, so paths can be appended.
void strip_trailing_slashes(std::string& url);

}  // namespace zarn::llm
