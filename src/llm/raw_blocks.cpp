#include "llm/raw_blocks.hpp"

#include <utility>

#include "platform/json/json.hpp"

namespace zarn::llm {

RawBlocks::RawBlocks(Blocks blocks)
    : state_(blocks.empty() ? nullptr : std::make_shared<const State>(State{std::move(blocks), {}, {}})) {}

RawBlocks::RawBlocks(std::initializer_list<nlohmann::json> blocks) : RawBlocks(Blocks(blocks)) {}

RawBlocks::RawBlocks(Blocks blocks, const std::vector<StreamedText>& streamed, platform::text::SharedText text) {
  if (blocks.empty()) return;
  State state{std::move(blocks), {}, std::move(text)};
  for (const StreamedText& stretch : streamed) {
    if (stretch.block >= state.blocks.size() || !state.blocks[stretch.block].is_object()) continue;
    nlohmann::json& member = state.blocks[stretch.block]["text"];
    if (stretch.offset > state.text.size() || stretch.size > state.text.size() - stretch.offset) {
      member = "";
      continue;
    }
    member = nlohmann::json::binary({}, state.streamed.size());
    state.streamed.push_back(stretch);
  }
  state_ = std::make_shared<const State>(std::move(state));
}

std::string_view RawBlocks::text_of(const StreamedText& stretch) const {
  return state_->text.view().substr(stretch.offset, stretch.size);
}

std::string_view RawBlocks::streamed_text(const nlohmann::json& stand_in) const {
  const auto& binary = stand_in.get_binary();
  if (!binary.has_subtype() || binary.subtype() >= state_->streamed.size()) return {};
  return text_of(state_->streamed[binary.subtype()]);
}

RawBlocks::Blocks RawBlocks::items() const {
  if (!state_) return {};
  Blocks blocks = state_->blocks;
  for (const StreamedText& stretch : state_->streamed) blocks[stretch.block]["text"] = std::string(text_of(stretch));
  return blocks;
}

void RawBlocks::write_json(std::size_t piece, const std::function<void(std::string_view)>& put) const {
  static const Blocks kNone;
  const platform::json::TextStandIn text_of = [this](const nlohmann::json& stand_in) { return streamed_text(stand_in); };
  platform::json::write_json_array(state_ ? state_->blocks : kNone, piece, put, text_of);
}

std::size_t RawBlocks::json_size_hint() const {
  std::size_t hint = 2;
  if (!state_) return hint;
  for (const nlohmann::json& block : state_->blocks) hint += platform::json::json_size_hint(block) + 1;
  for (const StreamedText& stretch : state_->streamed) hint += stretch.size;
  return hint;
}

bool operator==(const RawBlocks& a, const RawBlocks& b) { return a.state_ == b.state_ || a.items() == b.items(); }

RawBlocks::Blocks& RawBlocks::own() {
  // Always a copy of its own, texts in place: another holder, on any thread, keeps the blocks it
  // was given. Blocks are changed only while a message is made, so this costs nothing that matters.
  auto state = std::make_shared<State>(State{items(), {}, {}});
  Blocks& mine = state->blocks;
  state_ = std::move(state);
  return mine;
}

}  // namespace zarn::llm
