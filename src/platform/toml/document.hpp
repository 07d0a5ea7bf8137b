#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toml/error.hpp"
#include "platform/toml/value.hpp"

// A parsed TOML 1.0 document that keeps every byte of its text.
//
//   auto document = parse(std::move(text));
//   if (!document) return fail(document.error().message());
//   const Value& root = document->root();          // the meaning
//   for (const Item& item : document->items()) …   // the text, line by line
//   assert(document->print() == document->source());
//
// The concrete layer is a list of items (blank lines, comment lines, key/value lines, headers)
// that tile the source after an optional byte order mark; every item keeps the spans of its
// key, value and comment, and every value of the semantic tree keeps its span too, so edits can
// replace exactly the bytes they mean and leave the rest alone (see edit.hpp).
namespace zarn::platform::toml {

enum class ItemKind : std::uint8_t { blank, comment, key_value, table_header, array_header };

struct Item {
  ItemKind kind = ItemKind::blank;
  Span span;     // the whole item: indentation, content, trailing comment, line end
  Span key;      // key/value and headers: the (dotted) key as written
  Span value;    // key/value: the value as written (may cover several lines)
  Span header;   // headers: the brackets and what is between them
  Span comment;  // "#" to the end of the line; empty when there is none
};

// One step from the root to a table named by a header: the key, and for an array of tables the
// element the header belongs to.
struct PathStep {
  std::string key;
  std::optional<std::size_t> index;
  bool operator==(const PathStep&) const = default;
};

// The root's own lines, or one header with the lines up to the next header. The comments and
// blank lines just above a header (after the last key/value line of the section before) belong
// to the header's section: they go when it goes.
struct Section {
  std::vector<PathStep> path;  // empty for the root
  bool array = false;          // [[...]]
  std::size_t first_item = 0;  // leading comments and blank lines start here
  std::size_t header_item = 0; // meaningless for the root
  std::size_t end_item = 0;    // one past the last item
  Span span;                   // bytes from the first item to the end of the last
};

class Document {
 public:
  const std::string& source() const { return source_; }
  const Value& root() const { return root_; }
  const std::vector<Item>& items() const { return items_; }
  const std::vector<Section>& sections() const { return sections_; }
  Span byte_order_mark() const { return bom_; }

  std::string_view text(Span span) const {
    return std::string_view(source_).substr(span.begin, span.size());
  }
  // The text of the tree: the byte order mark and every item in order.
  std::string print() const;

 private:
  friend class Parser;
  std::string source_;
  Span bom_;
  std::vector<Item> items_;
  std::vector<Section> sections_;
  Value root_ = make_table(TableKind::root);
};

// No value sits deeper than this: every table (of a header or a dotted key), array of tables,
// array and inline table around it counts one. Deeper text is refused, since reading, writing
// and freeing the tree all recurse through it.
inline constexpr std::size_t kMaxNesting = 128;

// Parses a whole document: TOML 1.0 syntax and its rules on keys and tables. Integers that do
// not fit 64 bits are accepted and flagged (Integer::width), so readers can report them.
[[nodiscard]] std::expected<Document, Error> parse(std::string text);

}  // namespace zarn::platform::toml
