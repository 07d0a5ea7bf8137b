#include "llm/raw_blocks.hpp"

#include <algorithm>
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
    nlohmann::json& block = state.blocks[stretch.block];
    std::erase_if(state.streamed, [&](const StreamedText& held) { return held.block == stretch.block; });
    if (stretch.offset > state.text.size() || stretch.size > state.text.size() - stretch.offset) {
      block["text"] = "";
      continue;
    }
    block.erase("text");
    state.streamed.push_back(stretch);
  }
  std::ranges::sort(state.streamed, {}, &StreamedText::block);
  state_ = std::make_shared<const State>(std::move(state));
}

std::string_view RawBlocks::text_of(const StreamedText& stretch) const {
  return state_->text.view().substr(stretch.offset, stretch.size);
}

RawBlocks::Blocks RawBlocks::items() const {
  if (!state_) return {};
  Blocks blocks = state_->blocks;
  for (const StreamedText& stretch : state_->streamed) blocks[stretch.block]["text"] = std::string(text_of(stretch));
  return blocks;
}

void RawBlocks::write(platform::json::JsonWriter& writer) const {
  writer.begin_array();
  if (state_) {
    auto stretch = state_->streamed.begin();
    for (std::size_t i = 0; i < state_->blocks.size(); ++i) {
      const nlohmann::json& block = state_->blocks[i];
      if (stretch == state_->streamed.end() || stretch->block != i) {
        writer.value(block);
        continue;
      }
      writer.begin_object();
      platform::json::TreeMembers rest(writer, block);
      rest.up_to("text");
      writer.key("text").string(text_of(*stretch++));
      rest.up_to_end();
      writer.end_object();
    }
  }
  writer.end_array();
}

void RawBlocks::write_json(std::size_t piece, const std::function<void(std::string_view)>& put) const {
  std::string buffer;
  buffer.reserve(piece + piece / 4);
  platform::json::JsonWriter writer(buffer, piece, put);
  write(writer);
  writer.finish();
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
