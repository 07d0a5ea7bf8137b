#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/shared_text.hpp"
#include "tools/definition.hpp"

// Request bodies that carry images or long texts: megabytes of Base64 and of message text are
// written straight into the body text instead of being copied into the JSON tree first.
//
//   BodySink sink;
//   json body = build(..., &sink);   // an image stands in as image_data(image, &sink),
//                                    // a long text as text_data(message.content, &sink)
//   std::string wire = write_body_with_images(body, sink);
namespace zarn::llm {

// One string value written from several texts in a row, such as a label and a long message that
// is shared rather than copied into the value.
class TextPieces {
 public:
  void add(std::string text);
  void add(platform::text::SharedText text);
  void add_view(std::string_view text);  // the viewed text must outlive the writing
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::string joined() const;
  template <class F>
  void for_each(F&& write) const {
    for (const auto& part : parts_) std::visit([&](const auto& text) { write(std::string_view(text)); }, part);
  }

 private:
  std::vector<std::variant<std::string_view, std::string, platform::text::SharedText>> parts_;
  std::size_t size_ = 0;
};

// Where image data and long texts go while a body is built: into the tree (null sink), or
// collected so the writer can write them straight into the output. A collected piece stands in
// the tree as a binary value whose subtype names it; parsed JSON never holds binary values, so
// none can be forged. Referenced texts must outlive the writing.
struct BodySink {
  std::vector<const tools::ToolImage*> images;
  std::vector<TextPieces> texts;
  std::size_t text_bytes = 0;     // for sizing the output without a pass over the tree
};

nlohmann::json image_data(const tools::ToolImage& image, BodySink* sink);

// A string value; `text` must outlive the writing when a sink is given.
nlohmann::json text_data(std::string_view text, BodySink* sink);
nlohmann::json text_data(std::string&& text, BodySink* sink);
nlohmann::json text_data(TextPieces&& text, BodySink* sink);
nlohmann::json shared_text_data(const platform::text::SharedText& text, BodySink* sink);  // shared, not copied

// What dump_json writes for the same tree with its images and texts inline, allocated about once.
std::string write_body_with_images(const nlohmann::json& body, const BodySink& sink);

}  // namespace zarn::llm
