#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "llm/image_body.hpp"
#include "platform/text/shared_text.hpp"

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
  platform::text::SharedText text;
  std::string label{};  // stands before the text on the wire ("[user] "), kept apart so a long text is not copied
  bool operator==(const PendingTurn&) const = default;
};

// Joins each run of consecutive turns whose role words are byte-equal with "\n\n"; the merged
// turns carry their labels in their text.
std::vector<PendingTurn> merge_same_role_turns(const std::vector<PendingTurn>& turns);

struct BodySink;

struct MergedTurn {
  std::string role;
  TextPieces text;
};

// merge_same_role_turns for a body written through a sink: the texts are shared, not joined.
std::vector<MergedTurn> merge_turn_pieces(std::vector<PendingTurn> turns);

// Empties `pending` into `out` as merged {"role", "content"} objects; nothing when it is empty.
// With a sink, long contents are moved into it rather than copied into the tree.
void flush_pending_turns(std::vector<PendingTurn>& pending, std::vector<nlohmann::json>& out);
void flush_pending_turns(std::vector<PendingTurn>& pending, std::vector<nlohmann::json>& out, BodySink* sink);

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);

// A configured base URL without its trailing "/" characters, so paths can be appended.
void strip_trailing_slashes(std::string& url);

}  // namespace zarn::llm
