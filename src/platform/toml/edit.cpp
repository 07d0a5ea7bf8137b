/*
 * Finds tables in a parsed document and edits its source text. A lookup first walks the value tree
 * to check what the path names, then collects the byte spans of the sections whose header paths
 * begin with it. An edit copies the source, changes the bytes and parses the copy, so the document
 * passed in stays as it was and a result that does not parse comes back as an error. Spans and
 * ranges hold offsets into one source, so they must be looked up again in the new document after
 * each edit.
 */
#include "platform/toml/edit.hpp"

#include <algorithm>

#include "platform/toml/writer.hpp"

namespace zarn::platform::toml {
namespace {

// The value at `keys`, stepping through tables only.
const Value* resolve(const Document& document, const KeyPath& keys) {
  // An empty path yields the root itself, as the loop does not run.
  const Value* value = &document.root();
  for (const auto& key : keys) {
    // A path that goes on through a string, an array or another non-table ends here, before
    // table() is called on it.
    if (value->kind() != Kind::table) return nullptr;
    value = value->table().find(key);
    if (value == nullptr) return nullptr;
  }
  return value;
}

// The steps carry no index, so they do not equal a step into an array element, which has one.
std::vector<PathStep> table_steps(const KeyPath& keys) {
  std::vector<PathStep> steps;
  for (const auto& key : keys) steps.push_back({key, std::nullopt});
  return steps;
}

bool starts_with(const std::vector<PathStep>& path, const std::vector<PathStep>& prefix) {
  // The size test comes first because std::equal reads as many steps from `path` as `prefix` has.
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::optional<TableRange> range_of(const Document& document, const std::vector<PathStep>& steps) {
  TableRange range;
  const auto& sections = document.sections();
  // Starts at 1 to leave out the root's own section, which has no header.
  for (std::size_t i = 1; i < sections.size(); ++i) {
    if (!starts_with(sections[i].path, steps)) continue;
    const Span span = sections[i].span;
    // Sub-tables may stand apart in the file, so a new piece starts wherever another section lies
    // between. Touching spans are joined into one.
    if (!range.pieces.empty() && range.pieces.back().end == span.begin) {
      range.pieces.back().end = span.end;
    } else {
      range.pieces.push_back(span);
    }
  }
  // A table written inline or with dotted keys exists in the tree but has no section, and ends
  // here.
  if (range.pieces.empty()) return std::nullopt;
  return range;
}

Error edit_error(const Document& document, std::string reason) {
  return Error(document.source(), Failure{{0, 0}, std::move(reason)});
}

// Text inserted at `at` must start a line of its own.
bool needs_line_feed(const Document& document, std::size_t at) {
  return at > document.byte_order_mark().end && document.source()[at - 1] != '\n';
}

std::string path_text(const KeyPath& keys) {
  std::string out;
  for (const auto& key : keys) {
    if (!out.empty()) out += '.';
    out += key_text(key);
  }
  return out;
}

}  // namespace

std::optional<TableRange> find_table(const Document& document, const KeyPath& path) {
  // No steps would be a prefix of each section's path, so the root would match every header in the
  // file.
  if (path.empty()) return std::nullopt;
  const Value* value = resolve(document, path);
  if (value == nullptr || value->kind() != Kind::table) return std::nullopt;
  return range_of(document, table_steps(path));
}

std::optional<TableRange> find_array_element(const Document& document, const KeyPath& path,
                                             std::size_t index) {
  if (path.empty()) return std::nullopt;
  const Value* value = resolve(document, path);
  if (value == nullptr || !value->array_of_tables || index >= value->array().size()) return std::nullopt;
  auto steps = table_steps(path);
  // Only the last step gets the index. Sections below the element, such as [agents.sampling],
  // carry the same indexed step and so match too.
  steps.back().index = index;
  return range_of(document, steps);
}

[[nodiscard]] std::expected<Document, Error> splice(const Document& document, Span span, std::string_view text) {
  std::string source = document.source();
  source.replace(span.begin, span.size(), text);
  return parse(std::move(source));
}

[[nodiscard]] std::expected<Document, Error> remove_range(const Document& document, const TableRange& range) {
  std::string source = document.source();
  // Goes from the last piece to the first so that the remaining offsets stay valid. With pieces
  // 10..20 and 40..50, erasing the first one first would move the second to 30..40.
  for (auto piece = range.pieces.rbegin(); piece != range.pieces.rend(); ++piece) {
    source.erase(piece->begin, piece->size());
  }
  return parse(std::move(source));
}

[[nodiscard]] std::expected<Document, Error> append_key(const Document& document, const KeyPath& table,
                                                        std::string_view key, std::string_view value) {
  const auto steps = table_steps(table);
  const auto& sections = document.sections();
  // The root's section has an empty path, so an empty `table` finds it.
  const auto section = std::find_if(sections.begin(), sections.end(),
                                    [&](const Section& s) { return s.path == steps && !s.array; });
  if (section == sections.end()) {
    return std::unexpected(edit_error(document, std::string("no table `") + path_text(table) + "` to add a key to"));
  }
  const auto& items = document.items();
  const bool root = section == sections.begin();
  const std::size_t first = root ? 0 : section->header_item + 1;
  // Used when the section has no key/value line: straight after the header, or after the byte
  // order mark for the root.
  std::size_t at = root ? document.byte_order_mark().end : items[section->header_item].span.end;
  std::string indent;
  for (std::size_t i = first; i < section->end_item; ++i) {
    if (items[i].kind != ItemKind::key_value) continue;
    at = items[i].span.end;
    // Whatever stands before the key on its line. Each key/value line overwrites it, so the last
    // one decides both place and indent.
    indent = document.text({items[i].span.begin, items[i].key.begin});
  }
  // Without this, a last line that lacks its line feed, such as "x = 1" at the end of the text,
  // would run into the new key.
  std::string line = needs_line_feed(document, at) ? "\n" : "";
  line += indent;
  line += key_text(key);
  line += " = ";
  // The value goes in as given, unlike the key, which key_text writes. Parsing in splice decides
  // whether the line is valid.
  line += value;
  line += '\n';
  return splice(document, {at, at}, line);
}

}  // namespace zarn::platform::toml
