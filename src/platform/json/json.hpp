#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// JSON from peers (providers, MCP servers, tool arguments) and JSON we send.
//
//   auto doc = parse_json(body);
//   if (!doc) return fail(doc.error().message());
//   std::string wire = dump_json(*doc);  // {"a":1} — compact, keys sorted
//
// Include <nlohmann/json.hpp> where the value itself is used; this header only declares it.
namespace zarn::platform::json {

inline constexpr std::size_t kDefaultMaxDepth = 128;

struct JsonError {
  enum class Kind { Syntax, TooDeep };
  Kind kind = Kind::Syntax;
  std::size_t offset = 0;  // byte offset into the input, counted from 0
  std::string detail;

  std::string message() const;
};

// Parses one JSON document. Nesting deeper than `max_depth` arrays/objects is refused before
// parsing, so hostile input cannot exhaust the stack or memory. Strings must be valid UTF-8
// (lone surrogate escapes are refused too). A duplicate object key keeps its last value.
[[nodiscard]] std::expected<nlohmann::json, JsonError> parse_json(std::string_view text,
                                                                  std::size_t max_depth = kDefaultMaxDepth);

// Serialises without throwing: invalid UTF-8 in strings becomes U+FFFD. indent < 0 is the compact
// form without any spaces; object keys come out sorted.
std::string dump_json(const nlohmann::json& value, int indent = -1);

// The compact form of dump_json written onto the end of `out`, with no text of its own between.
void append_json(std::string& out, const nlohmann::json& value);

// The same for a tree with stand-ins in it: each binary value is written by `binary`, which
// appends what it stands for to `out`. What `binary` throws passes through.
void append_json(std::string& out, const nlohmann::json& value,
                 const std::function<void(const nlohmann::json& binary, std::string& out)>& binary);

// The body of the JSON string for `text`, without its quotes, onto the end of `out`: what dump_json
// writes between them, invalid UTF-8 replaced as it replaces it.
void append_json_string_body(std::string_view text, std::string& out);

// The compact form of the array of `values` (as append_json writes it), handed to `put` a piece of
// about `piece` bytes at a time, for texts too long to hold whole.
// With `text_of`, each binary value stands for a text held elsewhere, written as the JSON string
// of what `text_of` gives for it.
using TextStandIn = std::function<std::string_view(const nlohmann::json& binary)>;
void write_json_array(const std::vector<nlohmann::json>& values, std::size_t piece,
                      const std::function<void(std::string_view)>& put, const TextStandIn& text_of = {});

// About how many bytes the compact form of `value` takes: its strings' bytes plus a little per
// value, for reserving room before appending it.
std::size_t json_size_hint(const nlohmann::json& value);

}  // namespace zarn::platform::json
