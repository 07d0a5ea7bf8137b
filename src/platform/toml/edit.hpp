#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toml/document.hpp"

// Format-preserving edits: each one replaces bytes of the source and parses the result again,
// so every byte it does not mean to change stays as written and the result is known to be valid.
//
//   auto range = find_table(*document, {"providers", "openai"});
//   if (range) document = remove_range(*document, *range);          // with the comments above it
//
//   auto agent = find_array_element(*document, {"agents"}, 1);    // the second [[agents]]
//   if (agent) document = remove_range(*document, *agent);          // and its sub-tables
//
//   document = append_key(*document, {"settings"}, "reply_order", array_text({"\"alice\""}));
namespace zarn::platform::toml {

using KeyPath = std::vector<std::string>;

// The bytes of one table: its own section (the comments and blank lines above its header
// included) and the sections of its sub-tables, in file order, adjacent pieces merged.
struct TableRange {
  std::vector<Span> pieces;

  // Where text that should follow the table and its sub-tables goes.
  std::size_t end() const { return pieces.empty() ? 0 : pieces.back().end; }
};

// A table reached through tables only (not through arrays of tables) that has a header of its
// own or sub-table headers; none for tables written inline or with dotted keys.
std::optional<TableRange> find_table(const Document& document, const KeyPath& path);

// Element `index` of the array of tables at `path` (reached through tables only).
std::optional<TableRange> find_array_element(const Document& document, const KeyPath& path,
                                             std::size_t index);

// Replaces `span` of the source with `text`.
[[nodiscard]] std::expected<Document, Error> splice(const Document& document, Span span, std::string_view text);

[[nodiscard]] std::expected<Document, Error> remove_range(const Document& document, const TableRange& range);

// Adds "key = value" after the last key/value line of the table's own section (the root for an
// empty path), indented like that line. `value` is TOML text. Fails when the table has no
// section of its own.
[[nodiscard]] std::expected<Document, Error> append_key(const Document& document, const KeyPath& table,
                                                        std::string_view key, std::string_view value);

}  // namespace zarn::platform::toml
