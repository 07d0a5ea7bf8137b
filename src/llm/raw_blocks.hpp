#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/shared_text.hpp"

namespace zarn::platform::json {
class JsonWriter;
}

// A message's own content blocks from its provider, replayed verbatim on its later turns. The
// copies of a message share them, and the session saver writes them out on its own thread, so
// they never change where they stand: changing a message's blocks gives it blocks of its own
// first. An answer's text block is as long as the answer, so a text block made from the streamed
// text keeps its text there, in the message's content, rather than a second time.
//
//   message.raw_content_blocks = std::move(blocks);          // a std::vector<nlohmann::json>
//   message.raw_content_blocks = RawBlocks(std::move(blocks), {{.block = 0, .offset = 0, .size = n}},
//                                          message.content);  // block 0's "text" is content[0, n)
//   nlohmann::json whole(message.raw_content_blocks.items());  // every text in place, a copy
namespace zarn::llm {

class RawBlocks {
 public:
  using Blocks = std::vector<nlohmann::json>;
  // A text block whose "text" is the stretch [offset, offset + size) of the text it was streamed as.
  struct StreamedText {
    std::size_t block = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
  };

  RawBlocks() = default;
  RawBlocks(Blocks blocks);                               // NOLINT(google-explicit-constructor)
  RawBlocks(std::initializer_list<nlohmann::json> blocks);  // NOLINT(google-explicit-constructor)
  // A stretch outside `text` or a block that is not an object is a fault of the caller's: that
  // block gets an empty text.
  RawBlocks(Blocks blocks, const std::vector<StreamedText>& streamed, platform::text::SharedText text);

  bool empty() const { return !state_ || state_->blocks.empty(); }
  std::size_t size() const { return state_ ? state_->blocks.size() : 0; }
  // The blocks whole, every text in place: a copy.
  Blocks items() const;
  // Their compact JSON array, texts in place, into the writer: a long text is never copied whole.
  void write(platform::json::JsonWriter& writer) const;
  // The same handed to `put` a piece of about `piece` bytes at a time.
  void write_json(std::size_t piece, const std::function<void(std::string_view)>& put) const;
  // About how many bytes write_json writes.
  std::size_t json_size_hint() const;

  nlohmann::json& operator[](std::size_t index) { return own()[index]; }
  void push_back(nlohmann::json block) { own().push_back(std::move(block)); }
  void clear() { state_.reset(); }

  // The same blocks and texts, however they are held.
  friend bool operator==(const RawBlocks& a, const RawBlocks& b);

 private:
  struct State {
    Blocks blocks;  // a streamed text's block without its "text"
    std::vector<StreamedText> streamed;  // one at most per block, in the blocks' order
    platform::text::SharedText text;
  };

  std::string_view text_of(const StreamedText& stretch) const;
  Blocks& own();

  std::shared_ptr<const State> state_;  // none when empty
};

}  // namespace zarn::llm
