#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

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

// The body of the JSON string for `text`, without its quotes, onto the end of `out`: what dump_json
// writes between them, invalid UTF-8 replaced as it replaces it.
void append_json_string_body(std::string_view text, std::string& out);

// Compact JSON written as it is made, so that a text held elsewhere (a long message, an image) is
// written from where it is rather than copied into a tree first. It writes what dump_json writes
// for the same tree, provided the keys of each object come as a tree keeps them: sorted by bytes.
//
//   std::string body;
//   JsonWriter out(body);
//   out.begin_object().key("content").string(message.content).key("role").string("user").end_object();
//
// With a `put`, the text is handed on a piece of about `piece` bytes at a time instead, a long
// string cut where escaping the parts gives what escaping the whole gives; finish() hands the rest.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  JsonWriter(std::string& out, std::size_t piece, std::function<void(std::string_view)> put)
      : out_(out), piece_(piece), put_(std::move(put)) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  // One string of several texts in a row, each escaped as string() escapes it.
  JsonWriter& begin_string();
  JsonWriter& string_part(std::string_view text);
  JsonWriter& end_string();
  // An existing value, as dump_json writes it.
  JsonWriter& value(const nlohmann::json& value);
  void finish();

 private:
  void separate();
  void put_when_full();

  std::string& out_;
  std::size_t piece_ = 0;
  std::function<void(std::string_view)> put_;
  bool first_ = true;  // nothing written yet in the open array or object, or a key just written
};

// The members of an existing object written in key order among members written by hand:
//
//   TreeMembers rest(out, small);      // `small` a tree's object
//   rest.up_to("messages");            // its members sorting before "messages"
//   out.key("messages")...;
//   rest.up_to_end();
//
// A member of `object` named as one written by hand is left out; `object` must outlive this.
class TreeMembers {
 public:
  TreeMembers(JsonWriter& writer, const nlohmann::json& object) : writer_(writer), object_(object) {}
  void up_to(std::string_view name);
  void up_to_end();

 private:
  void write(std::string_view below, bool bounded);

  JsonWriter& writer_;
  const nlohmann::json& object_;
  std::string from_;       // members before this are written
  bool skip_from_ = false;  // a member named so is written by hand
};

// About how many bytes the compact form of `value` takes: its strings' bytes plus a little per
// value, for reserving room before appending it.
std::size_t json_size_hint(const nlohmann::json& value);

}  // namespace zarn::platform::json
