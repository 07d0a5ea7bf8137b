#include "llm/raw_blocks.hpp"

#include <atomic>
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
  if (!blocks_ || blocks_.use_count() > 1) {
    blocks_ = std::make_shared<const Blocks>(items());
  } else {
    // The last other holder let go on its own thread; what it read happened before this.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  // Held by this copy alone, and made here as a vector that may change.
  return const_cast<Blocks&>(*blocks_);
}

}  // namespace zarn::llm
