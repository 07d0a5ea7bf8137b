#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/definition.hpp"

// Request bodies that carry images or long texts: megabytes of Base64 and of message text are
// written straight into the body text instead of being copied into the JSON tree first.
//
//   BodySink sink;
//   json body = build(..., &sink);   // an image stands in as image_data(image, &sink),
//                                    // a long text as text_data(message.content, &sink)
//   std::string wire = write_body_with_images(body, sink);
namespace zarn::llm {

// Where image data and long texts go while a body is built: into the tree (null sink), or
// collected so the writer can write them straight into the output. A collected piece stands in
// the tree as a binary value whose subtype names it; parsed JSON never holds binary values, so
// none can be forged. Referenced texts must outlive the writing.
struct BodySink {
  std::vector<const tools::ToolImage*> images;
  std::vector<std::string_view> texts;
  std::deque<std::string> owned;  // texts built for the body; a deque keeps views into them valid
  std::size_t text_bytes = 0;     // for sizing the output without a pass over the tree
};

nlohmann::json image_data(const tools::ToolImage& image, BodySink* sink);

// A string value; `text` must outlive the writing when a sink is given.
nlohmann::json text_data(std::string_view text, BodySink* sink);
nlohmann::json text_data(std::string&& text, BodySink* sink);

// What dump_json writes for the same tree with its images and texts inline, allocated about once.
std::string write_body_with_images(const nlohmann::json& body, const BodySink& sink);

}  // namespace zarn::llm
