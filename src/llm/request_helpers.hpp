#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "llm/message.hpp"
#include "platform/json/json.hpp"
#include "platform/text/shared_text.hpp"

// Pieces several providers use while writing a conversation as a request body. Long texts and
// images are written from where the conversation holds them, never copied into a tree first.
//
//   std::vector<PendingTurn> pending;           // plain turns collected while walking the history
//   pending.push_back({"user", message.content, "[user] "});
//   flush_pending_turns(pending, out);          // before anything structured, and at the end
//
// Bodies come out as platform::json::dump_json would write them: compact, keys sorted.
namespace zarn::llm {

struct PendingTurn {
  std::string role;  // the role word on the wire
  platform::text::SharedText text;
  std::string label{};  // stands before the text on the wire ("[user] "), kept apart so a long text is not copied
  bool operator==(const PendingTurn&) const = default;
};

// One string value written from several texts in a row, such as a label and a long message that
// is shared rather than copied into the value.
class TextPieces {
 public:
  void add(std::string text);
  void add(platform::text::SharedText text);
  void add_view(std::string_view text);  // the viewed text must outlive the writing
  void write(platform::json::JsonWriter& out) const;

 private:
  std::vector<std::variant<std::string_view, std::string, platform::text::SharedText>> parts_;
};

struct MergedTurn {
  std::string role;
  TextPieces text;
};

// Joins each run of consecutive turns whose role words are byte-equal with "\n\n"; the merged
// turns carry their labels in their text, shared rather than copied.
std::vector<MergedTurn> merge_turn_pieces(std::vector<PendingTurn> turns);

// Empties `pending` into the open array as merged {"content", "role"} objects; nothing when it is
// empty.
void flush_pending_turns(std::vector<PendingTurn>& pending, platform::json::JsonWriter& out);

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);

// The Base64 of `bytes` into the open string, encoded a piece at a time: megabytes of an image
// are never held twice.
void write_base64(platform::json::JsonWriter& out, std::string_view bytes);

// About how many bytes a body of `messages` takes, for reserving its room before writing it.
std::size_t body_size_hint(std::span<const ChatMessage> messages);

// Writes the conversation under the body's `messages_key` from where it stands, and after it
// any member it gives rise to (a system text), through `rest` in key order.
using ConversationWriter = std::function<void(platform::json::JsonWriter& out, platform::json::TreeMembers& rest)>;

// A request body: the members of `head` in key order with the conversation written by hand in
// its place, the room for all of it reserved first.
std::string write_request_body(const nlohmann::json& head, std::span<const ChatMessage> messages,
                               std::string_view messages_key, const ConversationWriter& write_conversation);

// A configured base URL without its trailing "/" characters, so paths can be appended.
void strip_trailing_slashes(std::string& url);

}  // namespace zarn::llm
