#include "llm/request_helpers.hpp"

#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "llm/image_body.hpp"

namespace zarn::llm {

std::vector<PendingTurn> merge_same_role_turns(const std::vector<PendingTurn>& turns) {
  std::vector<PendingTurn> merged;
  for (const auto& turn : turns) {
    if (!merged.empty() && merged.back().role == turn.role) {
      std::string& text = merged.back().text.edit();
      text += "\n\n";
      text += turn.label;
      text += turn.text;
    } else if (turn.label.empty()) {
      merged.push_back(turn);
    } else {
      merged.push_back({turn.role, turn.label + turn.text});
    }
  }
  return merged;
}

std::vector<MergedTurn> merge_turn_pieces(std::vector<PendingTurn> turns) {
  std::vector<MergedTurn> merged;
  for (auto& turn : turns) {
    if (merged.empty() || merged.back().role != turn.role) {
      merged.push_back({std::move(turn.role), {}});
    } else {
      merged.back().text.add_view("\n\n");
    }
    merged.back().text.add(std::move(turn.label));
    merged.back().text.add(std::move(turn.text));
  }
  return merged;
}

void flush_pending_turns(std::vector<PendingTurn>& pending, std::vector<nlohmann::json>& out) {
  if (pending.empty()) return;
  const auto merged = merge_same_role_turns(std::exchange(pending, {}));
  for (const auto& turn : merged) out.push_back({{"role", turn.role}, {"content", turn.text}});
}

void flush_pending_turns(std::vector<PendingTurn>& pending, std::vector<nlohmann::json>& out, BodySink* sink) {
  if (pending.empty()) return;
  for (auto& turn : merge_turn_pieces(std::exchange(pending, {}))) {
    out.push_back({{"role", std::move(turn.role)}, {"content", text_data(std::move(turn.text), sink)}});
  }
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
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
  const std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  out += kAlphabet[group >> 18 & 63];
  out += kAlphabet[group >> 12 & 63];
  out += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
  out += '=';
  return out;
}

void strip_trailing_slashes(std::string& url) {
  while (url.ends_with('/')) url.pop_back();
}

}  // namespace zarn::llm
