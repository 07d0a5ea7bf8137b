#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/definition.hpp"

// Request bodies that carry images: megabytes of Base64 are written straight into the body text
// instead of into the JSON tree first.
//
//   ImageSink images;
//   json body = build(..., &images);           // an image stands in as image_data(image, &images)
//   std::string wire = write_body_with_images(body, images);
namespace zarn::llm {

// Where image data goes while a body is built: inline as Base64 (null sink), or collected so the
// writer can encode it straight into the output. A collected image stands in the tree as a binary
// value whose subtype is its index; parsed JSON never holds binary values, so none can be forged.
using ImageSink = std::vector<const tools::ToolImage*>;

nlohmann::json image_data(const tools::ToolImage& image, ImageSink* sink);

// What dump_json writes for the same tree with its images inline, allocated once.
std::string write_body_with_images(const nlohmann::json& body, const ImageSink& images);

}  // namespace zarn::llm
