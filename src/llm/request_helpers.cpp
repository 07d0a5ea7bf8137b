/*
 * Builds request bodies straight into one string through a JsonWriter. write_request_body reserves
 * the room, writes the head's members around the conversation and calls back for the conversation
 * itself; such a callback can collect plain turns and flush them as merged objects, and write
 * images as Base64 in pieces. Keys have to be written in sorted order, as the writer is driven by
 * hand.
 */
#include "llm/request_helpers.hpp"

#include <cstdint>
#include <utility>

#include "platform/text/huge_page_growth.hpp"

namespace zarn::llm {

void TextPieces::add(std::string text) {
  if (!text.empty()) parts_.emplace_back(std::move(text));
}

void TextPieces::add(platform::text::SharedText text) {
  if (!text.empty()) parts_.emplace_back(std::move(text));
}

void TextPieces::add_view(std::string_view text) {
  if (!text.empty()) parts_.emplace_back(text);
}

// Several parts become one JSON string. Empty texts were never stored, so without parts this
// writes "".
void TextPieces::write(platform::json::JsonWriter& out) const {
  out.begin_string();
  for (const auto& part : parts_) std::visit([&](const auto& text) { out.string_part(std::string_view(text)); }, part);
  out.end_string();
}

std::vector<MergedTurn> merge_turn_pieces(std::vector<PendingTurn> turns) {
  std::vector<MergedTurn> merged;
  for (auto& turn : turns) {
    if (merged.empty() || merged.back().role != turn.role) {
      merged.push_back({std::move(turn.role), {}});
    } else {
      // The separator goes in even when a text is empty: the user turns "", "" and "x" become
      // "\n\n\n\nx". Viewing it is fine, as a literal outlives the writing.
      merged.back().text.add_view("\n\n");
    }
    merged.back().text.add(std::move(turn.label));
    merged.back().text.add(std::move(turn.text));
  }
  return merged;
}

void flush_pending_turns(std::vector<PendingTurn>& pending, platform::json::JsonWriter& out) {
  // The exchange leaves `pending` empty before anything is written, ready for the next run of
  // turns.
  for (const auto& turn : merge_turn_pieces(std::exchange(pending, {}))) {
    out.begin_object().key("content");
    turn.text.write(out);
    out.key("role").string(turn.role).end_object();
  }
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Without the cast through unsigned char, a byte such as 0xFF could be sign-extended and set
  // bits of its neighbours in the group.
  const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += kAlphabet[group >> 6 & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One or two bytes are left, and the missing ones count as zero. "fo" gives 0x666F00, whose
  // first three groups of six bits are 25, 38 and 60: "Zm8", then one "=".
  const std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  out += kAlphabet[group >> 18 & 63];
  out += kAlphabet[group >> 12 & 63];
  out += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
  out += '=';
  return out;
}

// The caller opens and closes the string; empty input adds nothing to it.
void write_base64(platform::json::JsonWriter& out, std::string_view bytes) {
  constexpr std::size_t kPiece = 3 * 16 * 1024;  // a multiple of 3: padding only at the very end
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) out.string_part(base64_encode(bytes.substr(at, kPiece)));
}

// An eighth more than the texts for escapes and something for each message's surroundings.
// Should that fall short, the string grows.
std::size_t body_size_hint(std::span<const ChatMessage> messages) {
  std::size_t size = 4096;
  for (const ChatMessage& message : messages) {
    size += 256 + message.content.size() + message.content.size() / 8 + message.raw_content_blocks.json_size_hint();
    for (const auto& image : message.images) size += (image.data.size() + 2) / 3 * 4 + 256;
  }
  return size;
}

std::string write_request_body(const nlohmann::json& head, std::span<const ChatMessage> messages,
                               std::string_view messages_key, const ConversationWriter& write_conversation) {
  std::string body;
  // Reserved before the first write, so that a body within the estimate is not moved while it
  // grows.
  platform::text::reserve_on_huge_pages(body, body_size_hint(messages));
  platform::json::JsonWriter out(body);
  out.begin_object();
  platform::json::TreeMembers rest(out, head);
  rest.up_to(messages_key);
  out.key(messages_key);
  write_conversation(out, rest);
  rest.up_to_end();
  out.end_object();
  return body;
}

// An address made up of slashes alone ends up empty.
void strip_trailing_slashes(std::string& url) {
  while (url.ends_with('/')) url.pop_back();
}

}  // namespace zarn::llm
