#include "llm/raw_blocks.hpp"

#include <utility>

namespace zarn::llm {

RawBlocks::RawBlocks(Blocks blocks)
    : blocks_(blocks.empty() ? nullptr : std::make_shared<const Blocks>(std::move(blocks))) {}

RawBlocks::RawBlocks(std::initializer_list<nlohmann::json> blocks) : RawBlocks(Blocks(blocks)) {}

RawBlocks::RawBlocks(std::shared_ptr<const Blocks> shared) : blocks_(std::move(shared)) {}

const RawBlocks::Blocks& RawBlocks::items() const {
  static const Blocks kNone;
  return blocks_ ? *blocks_ : kNone;
}

RawBlocks::Blocks& RawBlocks::own() {
  // Always a copy of its own: another holder, on any thread, keeps the blocks it was given.
  // Blocks are changed only while a message is made, so this costs nothing that matters.
  auto blocks = std::make_shared<Blocks>(items());
  Blocks& mine = *blocks;
  blocks_ = std::move(blocks);
  return mine;
}

}  // namespace zarn::llm
