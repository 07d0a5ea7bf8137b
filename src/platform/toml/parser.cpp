/*
 * Turns TOML text into a Document holding the items of the source and the tree of values. The
 * Parser's run takes one item after another, and each handler moves the shared cursor_ forward. A
 * header points current_ and current_depth_ at the table that the key/value lines after it fill
 * through assign. A step that fails leaves its failure in the cursor and returns false, which
 * callers pass up until run makes an Error of it. On success compute_sections groups the finished
 * items by header, using the paths that open_table stored in header_paths_.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/text/utf8.hpp"
#include "platform/toml/document.hpp"
#include "platform/toml/scalar.hpp"
#include "platform/toml/writer.hpp"

namespace zarn::platform::toml {

// One pass over the text builds both layers: the items that tile the source and the tables they
// mean, checking TOML's rules on keys and tables as it goes.
namespace {

// Settings files are mostly ASCII: skip it eight bytes at a time and hand each other sequence to
// the shared validator.
std::size_t valid_utf8_prefix(std::string_view source) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t i = 0;
  while (i < source.size()) {
    if (i + 8 <= source.size()) {
      // A word with no high bit set is eight ASCII bytes; memcpy reads it at any alignment.
      std::uint64_t word = 0;
      std::memcpy(&word, source.data() + i, 8);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    const auto lead = static_cast<unsigned char>(source[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // This length is only a guess from the lead byte: a stray continuation byte gets 2 as well,
    // and the validator decides. A substr shorter than the length means the text ends inside the
    // sequence.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::string_view sequence = source.substr(i, length);
    if (sequence.size() != length || text::valid_utf8_prefix(sequence) != length) return i;
    i += length;
  }
  return i;
}

}  // namespace

// Good for one parse, since run moves document_ out. The cursor and current_ both refer to
// document_, so it has to stay in place while parsing goes on.
class Parser {
 public:
  explicit Parser(std::string text) {
    // Moved before the cursor is set, so that the cursor reads the document's own text and not the
    // emptied argument.
    document_.source_ = std::move(text);
    cursor_.source = document_.source_;
    current_ = &document_.root_.table();
  }

  [[nodiscard]] std::expected<Document, Error> run() {
    // Needs cursor_.failure to be set, so a new path that returns false must record a failure
    // first.
    if (!parse_all()) return std::unexpected(Error(document_.source_, *cursor_.failure));
    compute_sections();
    return std::move(document_);
  }

 private:
  struct KeyPart {
    std::string name;
    Span span;
  };
  using Key = std::vector<KeyPart>;

  bool parse_all() {
    const std::string_view source = document_.source_;
    const std::size_t valid = valid_utf8_prefix(source);
    if (valid < source.size()) return cursor_.fail({valid, valid + 1}, "invalid UTF-8");
    if (source.starts_with("\xEF\xBB\xBF")) {
      document_.bom_ = {0, 3};
      cursor_.pos = 3;
    }
    // An upper bound: each item but the last ends in a newline, and an array over several lines is
    // one item.
    document_.items_.reserve(static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 1);
    while (!cursor_.at_end()) {
      if (!parse_item()) return false;
    }
    return true;
  }

  bool parse_item() {
    Item item;
    // Taken before the white space is skipped, so the indent belongs to the item and the spans
    // leave no gap.
    const std::size_t start = cursor_.pos;
    skip_ws();
    const int ch = cursor_.peek();
    bool ok = true;
    if (ch == '#') {
      item.kind = ItemKind::comment;
      ok = end_of_line(item, "");
    } else if (ch == '[') {
      ok = parse_header(item);
    } else if (ch == detail::kEnd || ch == '\n' || ch == '\r') {
      item.kind = ItemKind::blank;
      ok = end_of_line(item, "");
    } else {
      ok = parse_key_value(item);
    }
    if (!ok) return false;
    item.span = {start, cursor_.pos};
    document_.items_.push_back(item);
    return true;
  }

  bool parse_header(Item& item) {
    const std::size_t start = cursor_.pos;
    // The two brackets must touch: `[ [a]]` counts as a plain header, and parse_key then refuses
    // the second bracket.
    const bool array = cursor_.peek(1) == '[';
    item.kind = array ? ItemKind::array_header : ItemKind::table_header;
    cursor_.pos += array ? 2 : 1;
    Key key;
    // The entries of a header of n parts sit n deep; open_table adds the arrays of tables.
    if (!parse_key(key, item.key, 1)) return false;
    skip_ws();
    const std::string_view close = array ? "]]" : "]";
    if (!cursor_.starts_with(close)) {
      return cursor_.fail_here(array ? "expected `]]` to close the table header"
                                     : "expected `]` to close the table header");
    }
    cursor_.pos += close.size();
    item.header = {start, cursor_.pos};
    // Runs before the rest of the line is checked, so a conflict is reported ahead of stray text
    // after the header.
    if (!open_table(key, item.header, array)) return false;
    return end_of_line(item, "unexpected text after the table header");
  }

  bool parse_key_value(Item& item) {
    item.kind = ItemKind::key_value;
    Key key;
    if (!parse_key(key, item.key, current_depth_)) return false;
    skip_ws();
    if (cursor_.peek() != '=') return cursor_.fail_here("expected `=` after a key");
    ++cursor_.pos;
    skip_ws();
    Value value;
    // Each key part after the first puts the value one deeper: under `[t]`, whose entries sit at
    // 1, the value of `a.b` sits at 2.
    if (!parse_value(value, current_depth_ + key.size() - 1)) return false;
    item.value = value.span;
    // Comes after the value, so a bad value is reported before a duplicate key. current_ stays
    // valid from line to line because these inserts go into its table or below it, not into the
    // one that holds it.
    if (!assign(*current_, key, std::move(value))) return false;
    return end_of_line(item, "unexpected text after the value");
  }

  // White space, an optional comment, then a line end or the end of the text.
  bool end_of_line(Item& item, const char* unexpected) {
    skip_ws();
    if (cursor_.peek() == '#' && !scan_comment(item.comment)) return false;
    const int ch = cursor_.peek();
    if (ch == detail::kEnd) return true;
    if (ch == '\n') {
      ++cursor_.pos;
      return true;
    }
    if (ch == '\r' && cursor_.peek(1) == '\n') {
      cursor_.pos += 2;
      return true;
    }
    // A "\r" ends a line only with "\n" behind it; alone it gets this message instead of the
    // caller's.
    if (ch == '\r') return cursor_.fail_here("carriage return without line feed");
    if (*unexpected == 0) return cursor_.fail_here("expected a key, a table header or a comment");
    return cursor_.fail_here(unexpected);
  }

  bool scan_comment(Span& span) {
    const std::size_t start = cursor_.pos;
    ++cursor_.pos;
    while (true) {
      const int ch = cursor_.peek();
      // A lone "\r" does not stop the loop; the control character test below refuses it.
      if (ch == detail::kEnd || ch == '\n' || (ch == '\r' && cursor_.peek(1) == '\n')) break;
      if ((ch < 0x20 && ch != '\t') || ch == 0x7F) {
        return cursor_.fail_here("control character in comment");
      }
      ++cursor_.pos;
    }
    span = {start, cursor_.pos};
    return true;
  }

  void skip_ws() {
    while (cursor_.peek() == ' ' || cursor_.peek() == '\t') ++cursor_.pos;
  }

  // `depth` is how deep the value of the key's first part sits (see kMaxNesting); every further
  // part goes one table deeper.
  bool parse_key(Key& key, Span& span, std::size_t depth) {
    while (true) {
      skip_ws();
      KeyPart part;
      const std::size_t start = cursor_.pos;
      const int ch = cursor_.peek();
      if (detail::is_bare_key_char(ch)) {
        while (detail::is_bare_key_char(cursor_.peek())) ++cursor_.pos;
        part.name.assign(document_.source_, start, cursor_.pos - start);
      } else if (ch == '"' || ch == '\'') {
        if (!detail::scan_string(cursor_, part.name, false)) return false;
      } else {
        return cursor_.fail_here("expected a key");
      }
      part.span = {start, cursor_.pos};
      // Tested before the part is stored, so a key of 100000 parts is given up early. At depth 0 a
      // key may have kMaxNesting + 1 parts, as its value then sits at kMaxNesting exactly.
      if (depth + key.size() > kMaxNesting) return cursor_.fail(part.span, "keys nest too deeply");
      key.push_back(std::move(part));
      const std::size_t after = cursor_.pos;
      skip_ws();
      if (cursor_.peek() != '.') {
        // Steps back over white space that no dot follows, leaving the cursor right behind the
        // key.
        cursor_.pos = after;
        break;
      }
      ++cursor_.pos;
    }
    span = {key.front().span.begin, key.back().span.end};
    return true;
  }

  bool parse_value(Value& value, std::size_t depth) {
    const std::size_t start = cursor_.pos;
    const int ch = cursor_.peek();
    bool ok = false;
    if (ch == '"' || ch == '\'') {
      ok = detail::scan_string(cursor_, value.emplace_string(), true);
    } else if (ch == '[' || ch == '{') {
      // Tested before the recursion, so it also bounds the call depth. A scalar may sit at
      // kMaxNesting itself, but an array or inline table there is refused.
      if (depth >= kMaxNesting) return cursor_.fail_here("arrays and inline tables nest too deeply");
      ok = ch == '[' ? parse_array(value, depth) : parse_inline_table(value, depth);
    } else {
      ok = detail::scan_scalar(cursor_, value);
    }
    value.span = {start, cursor_.pos};
    return ok;
  }

  // White space, comments and line ends between array elements.
  bool skip_array_trivia() {
    while (true) {
      skip_ws();
      const int ch = cursor_.peek();
      if (ch == '#') {
        Span ignored;
        if (!scan_comment(ignored)) return false;
      } else if (ch == '\n') {
        ++cursor_.pos;
      } else if (ch == '\r' && cursor_.peek(1) == '\n') {
        cursor_.pos += 2;
      } else {
        return true;
      }
    }
  }

  bool parse_array(Value& value, std::size_t depth) {
    const std::size_t start = cursor_.pos;
    ++cursor_.pos;
    std::vector<Value>& items = value.emplace_array();
    while (true) {
      if (!skip_array_trivia()) return false;
      // Points at the opening bracket, which tells the reader which array was left open.
      if (cursor_.at_end()) return cursor_.fail({start, start + 1}, "unterminated array");
      if (cursor_.peek() == ']') break;
      Value item;
      if (!parse_value(item, depth + 1)) return false;
      items.push_back(std::move(item));
      if (!skip_array_trivia()) return false;
      if (cursor_.peek() == ',') {
        ++cursor_.pos;
        // The next round looks for `]` before it looks for a value, so a trailing comma is
        // accepted.
        continue;
      }
      if (cursor_.peek() == ']') break;
      if (cursor_.at_end()) return cursor_.fail({start, start + 1}, "unterminated array");
      return cursor_.fail_here("expected `,` or `]` in an array");
    }
    ++cursor_.pos;
    return true;
  }

  bool parse_inline_table(Value& value, std::size_t depth) {
    const std::size_t start = cursor_.pos;
    ++cursor_.pos;
    Table& table = value.emplace_table(TableKind::inline_table);
    // Only spaces and tabs are skipped between entries, so a line end or comment there is an
    // error, unlike in an array.
    skip_ws();
    if (cursor_.peek() == '}') {
      ++cursor_.pos;
      return true;
    }
    while (true) {
      Key key;
      Span key_span;
      if (!parse_key(key, key_span, depth + 1)) return false;
      skip_ws();
      if (cursor_.peek() != '=') return cursor_.fail_here("expected `=` after a key");
      ++cursor_.pos;
      skip_ws();
      Value item;
      // The table's entries sit at depth + 1 and each further key part adds one: for `{ a.b = 1 }`
      // at 0 the value is at 2.
      if (!parse_value(item, depth + key.size())) return false;
      if (!assign(table, key, std::move(item))) return false;
      skip_ws();
      if (cursor_.peek() == ',') {
        ++cursor_.pos;
        // A key must follow the comma, so `{a = 1,}` fails at the brace.
        continue;
      }
      if (cursor_.peek() == '}') break;
      if (cursor_.at_end()) return cursor_.fail({start, start + 1}, "unterminated inline table");
      return cursor_.fail_here("expected `,` or `}` in an inline table");
    }
    ++cursor_.pos;
    return true;
  }

  // Joins the first `count` parts, so that a message can end at the part that conflicts. The path
  // is the key as given, not the full path from the root.
  static std::string path_text(const Key& key, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += '.';
      out += key_text(key[i].name);
    }
    return cut_for_message(out);
  }

  // Why `existing` cannot be opened as a table by a header or extended by a dotted key.
  static std::string conflict(const Value& existing, const std::string& path) {
    if (existing.kind() == Kind::table) {
      switch (existing.table().kind) {
        case TableKind::inline_table: return "inline table `" + path + "` cannot be extended";
        case TableKind::dotted: return "table `" + path + "` was already defined by dotted keys";
        // Header and implicit tables end here, for example when a dotted key tries to extend a
        // table opened by a header.
        default: return "table `" + path + "` is already defined";
      }
    }
    if (existing.kind() == Kind::array) {
      return existing.array_of_tables ? "`" + path + "` is already an array of tables"
                                      : "array `" + path + "` cannot be extended";
    }
    return "duplicate key `" + path + "`";
  }

  // A key/value line (or inline-table entry) inside `table`.
  bool assign(Table& table, const Key& key, Value value) {
    Table* target = &table;
    // Dotted keys pass only through tables that dotted keys made. After `a.b = 1`, the key `a.c`
    // shares table a, but `a.b.c` stops at b, an integer, and is reported as the duplicate `a.b`.
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      Value* child = target->find(key[i].name);
      if (child == nullptr) {
        child = &target->insert(key[i].name, key[i].span,
                                make_table(TableKind::dotted, {key[0].span.begin, key[i].span.end}));
      } else if (child->kind() != Kind::table || child->table().kind != TableKind::dotted) {
        return cursor_.fail(key[i].span, conflict(*child, path_text(key, i + 1)));
      }
      // The next insert goes into this table and not into its parent, so the pointer stays valid.
      target = &child->table();
    }
    const KeyPart& last = key.back();
    if (target->find(last.name) != nullptr) {
      return cursor_.fail(last.span, "duplicate key `" + path_text(key, key.size()) + "`");
    }
    target->insert(last.name, last.span, std::move(value));
    return true;
  }

  bool open_table(const Key& key, Span header, bool array) {
    Table* target = &document_.root_.table();
    std::vector<PathStep> path;
    std::size_t depth = 0;  // of the entries of `target`; an array of tables adds its element
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      Value* child = target->find(key[i].name);
      if (child == nullptr) {
        // `[a.b]` without an earlier a makes a implicit, which leaves a later `[a]` free to claim
        // it once.
        child = &target->insert(key[i].name, key[i].span, make_table(TableKind::implicit, header));
      }
      // A header may pass through a table made by dotted keys but may not open it: after `x.y = 1`
      // in t, `[t.x.z]` is accepted and `[t.x]` refused.
      if (child->kind() == Kind::table && child->table().kind != TableKind::inline_table) {
        target = &child->table();
        path.push_back({key[i].name, std::nullopt});
        depth += 1;
      } else if (child->kind() == Kind::array && child->array_of_tables) {
        // The newest element is meant, so `[u.v]` after a second `[[u]]` goes into element 1.
        target = &child->array().back().table();
        path.push_back({key[i].name, child->array().size() - 1});
        depth += 2;
      } else {
        return cursor_.fail(key[i].span, conflict(*child, path_text(key, i + 1)));
      }
    }
    // An array of tables takes two levels, itself and its element: entries sit at 2 under `[[a]]`,
    // and at 4 under a `[[a.a]]` that follows it.
    current_depth_ = depth + (array ? 2 : 1);
    if (current_depth_ > kMaxNesting) return cursor_.fail(key.back().span, "keys nest too deeply");
    const KeyPart& last = key.back();
    Value* child = target->find(last.name);
    if (array) {
      if (child == nullptr) {
        child = &target->insert(last.name, last.span, make_array({}, header));
        child->array_of_tables = true;
      } else if (child->kind() != Kind::array || !child->array_of_tables) {
        return cursor_.fail(last.span, conflict(*child, path_text(key, key.size())));
      }
      child->array().push_back(make_table(TableKind::header, header));
      // Taken after push_back, which may move the earlier elements.
      current_ = &child->array().back().table();
      path.push_back({last.name, child->array().size() - 1});
    } else {
      if (child == nullptr) {
        child = &target->insert(last.name, last.span, make_table(TableKind::header, header));
      } else if (child->kind() == Kind::table && child->table().kind == TableKind::implicit) {
        // From now on another header for the same table finds it defined and is refused.
        child->table().kind = TableKind::header;
        child->span = header;
      } else {
        return cursor_.fail(last.span, conflict(*child, path_text(key, key.size())));
      }
      current_ = &child->table();
      path.push_back({last.name, std::nullopt});
    }
    // One path per header in file order; compute_sections matches them to the header items by
    // position.
    header_paths_.push_back(std::move(path));
    return true;
  }

  Span items_span(std::size_t first, std::size_t end, std::size_t fallback) const {
    const auto& items = document_.items_;
    if (first >= end) return {fallback, fallback};
    return {items[first].span.begin, items[end - 1].span.end};
  }

  void compute_sections() {
    auto& items = document_.items_;
    auto& sections = document_.sections_;
    // The first section is the root's and has no header. For `a = 1`, a comment and `[t]` (items 0
    // to 2), it ends at 1, and the section of t starts at 1 with header_item 2, so the comment
    // goes with t.
    sections.push_back(Section{});
    std::size_t content_end = 0;  // one past the last key/value or header item
    std::size_t header_count = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ItemKind kind = items[i].kind;
      if (kind == ItemKind::table_header || kind == ItemKind::array_header) {
        // content_end does not cover this header yet; it moves past it only after the split.
        sections.back().end_item = content_end;
        Section section;
        section.path = std::move(header_paths_[header_count++]);
        section.array = kind == ItemKind::array_header;
        section.first_item = content_end;
        section.header_item = i;
        sections.push_back(std::move(section));
      }
      if (kind != ItemKind::blank && kind != ItemKind::comment) content_end = i + 1;
    }
    // No header follows the last section, so it keeps the comments and blank lines at the end of
    // the text.
    sections.back().end_item = items.size();
    // Only the root's section can be empty (no key/value lines before the first header).
    for (auto& section : sections) {
      section.span = items_span(section.first_item, section.end_item, document_.bom_.end);
    }
  }

  Document document_;
  detail::Cursor cursor_;
  Table* current_ = nullptr;
  std::size_t current_depth_ = 0;  // of the entries of `current_`
  std::vector<std::vector<PathStep>> header_paths_;
};

std::string Document::print() const {
  // The byte order mark belongs to no item, so it is put back first; the items then give the rest
  // of the source byte for byte.
  std::string out(text(bom_));
  out.reserve(source_.size());
  for (const Item& item : items_) out += text(item.span);
  return out;
}

[[nodiscard]] std::expected<Document, Error> parse(std::string text) { return Parser(std::move(text)).run(); }

}  // namespace zarn::platform::toml
