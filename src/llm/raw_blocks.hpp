#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

// A message's own content blocks from its provider, replayed verbatim on its later turns. The
// copies of a message share them, and the session saver writes them out on its own thread, so
// they never change where they stand: changing a message's blocks gives it blocks of its own
// first. An answer's text block is as long as the answer.
//
//   message.raw_content_blocks = std::move(blocks);          // a std::vector<nlohmann::json>
//   auto for_the_saver = message.raw_content_blocks.share();  // read on another thread
namespace zarn::llm {

class RawBlocks {
 public:
  using Blocks = std::vector<nlohmann::json>;

  RawBlocks() = default;
  RawBlocks(Blocks blocks);                               // NOLINT(google-explicit-constructor)
  RawBlocks(std::initializer_list<nlohmann::json> blocks);  // NOLINT(google-explicit-constructor)
  explicit RawBlocks(std::shared_ptr<const Blocks> shared);

  bool empty() const { return !blocks_ || blocks_->empty(); }
  std::size_t size() const { return blocks_ ? blocks_->size() : 0; }
  const Blocks& items() const;
  Blocks::const_iterator begin() const { return items().begin(); }
  Blocks::const_iterator end() const { return items().end(); }
  const nlohmann::json& operator[](std::size_t index) const { return items()[index]; }
  nlohmann::json& operator[](std::size_t index) { return own()[index]; }
  void push_back(nlohmann::json block) { own().push_back(std::move(block)); }
  void clear() { blocks_.reset(); }

  // The blocks as they stand, for a reader on another thread; they do not change after.
  std::shared_ptr<const Blocks> share() const { return blocks_; }

  friend bool operator==(const RawBlocks& a, const RawBlocks& b) { return a.items() == b.items(); }

 private:
  Blocks& own();

  std::shared_ptr<const Blocks> blocks_;  // none when empty
};

}  // namespace zarn::llm
