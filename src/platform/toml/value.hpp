#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <unordered_map>
#include <variant>
#include <vector>

// The semantic view of a TOML document: what the text means, with the byte range every value
// was written at so that readers can point at it.
//
//   const Value* port = document.root().table().find("port");
//   if (port && port->kind() == Kind::integer) {
//     if (auto number = port->integer().to_u64()) use(*number);
//   }
namespace zarn::platform::toml {

// A byte range [begin, end) of the source text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;

  std::size_t size() const { return end - begin; }
  bool operator==(const Span&) const = default;
};

// How much room an integer literal needs. Literals beyond 64 bits are kept so that readers can
// name them ("as i128"); beyond 128 bits only the fact that they overflowed is kept.
enum class IntegerWidth : std::uint8_t { i64, u64, i128, u128, overflow };

struct Integer {
  bool negative = false;
  bool overflowed = false;  // the magnitude does not fit 128 bits
  std::uint64_t high = 0;   // magnitude, upper and lower halves
  std::uint64_t low = 0;

  IntegerWidth width() const;
  std::optional<std::int64_t> to_i64() const;
  std::optional<std::uint64_t> to_u64() const;
  // Decimal, with "-" when negative; empty when it overflowed.
  std::string to_string() const;
  bool operator==(const Integer&) const = default;
};

struct Float {
  double value = 0.0;
  bool overflowed = false;  // a finite literal too large for a double (value is then infinite)
};

enum class DateTimeKind : std::uint8_t { offset_date_time, local_date_time, local_date, local_time };

struct DateTime {
  DateTimeKind kind = DateTimeKind::offset_date_time;
  bool utc = false;  // written with "Z"
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t fraction_digits = 0;  // digits written after the point, at most 9 kept
  std::int16_t offset_minutes = 0;   // east of UTC; offset date-times only
  std::int32_t year = 0;
  std::uint32_t nanosecond = 0;

  bool has_date() const { return kind != DateTimeKind::local_time; }
  bool has_time() const { return kind != DateTimeKind::local_date; }
  // RFC 3339 form: "T" between date and time, "Z" upper-case, the fraction as written.
  std::string to_string() const;
  bool operator==(const DateTime&) const = default;
};

enum class Kind : std::uint8_t { string, integer, floating, boolean, date_time, array, table };

// root: the document; implicit: named only as the parent in a header; header: [a.b] or an
// element of [[a.b]]; dotted: made by a dotted key; inline_table: { ... }.
enum class TableKind : std::uint8_t { root, implicit, header, dotted, inline_table };

class Value;
struct Entry;

// Keys in file order; lookup by exact name.
class Table {
 public:
  TableKind kind = TableKind::root;

  // Out of line like the rest: clang instantiates a defaulted one where Entry is incomplete.
  Table();
  Table(const Table& other);
  Table& operator=(const Table& other);
  Table(Table&&) noexcept;
  Table& operator=(Table&&) noexcept;
  ~Table();

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const;
  bool empty() const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Appends without checking for an existing key (the parser checks; tests may build
  // duplicates on purpose). Lookups then find the first.
  Value& insert(std::string key, Span key_span, Value value);

 private:
  using Index = std::unordered_map<std::string, std::size_t>;
  void rebuild_index();

  std::vector<Entry> entries_;
  std::unique_ptr<Index> index_;  // only for large tables
};

// One value of any kind. The accessors named after a kind (string(), table() …) require the
// value to be of that kind; string_value() returns null when it is not a string.
class Value {
 public:
  Span span;  // the value as written; tables: their header, braces or key; the root: empty
  bool array_of_tables = false;  // made by [[...]] headers rather than written as [ ... ]

  Kind kind() const { return static_cast<Kind>(data_.index()); }

  const std::string& string() const { return std::get<std::string>(data_); }
  const Integer& integer() const { return std::get<Integer>(data_); }
  const Float& floating() const { return std::get<Float>(data_); }
  bool boolean() const { return std::get<bool>(data_); }
  const DateTime& date_time() const { return std::get<DateTime>(data_); }
  const std::vector<Value>& array() const { return std::get<std::vector<Value>>(data_); }
  std::vector<Value>& array() { return std::get<std::vector<Value>>(data_); }
  const Table& table() const { return std::get<Table>(data_); }
  Table& table() { return std::get<Table>(data_); }

  const std::string* string_value() const { return std::get_if<std::string>(&data_); }

  // Replace the content with an empty one of that kind.
  std::string& emplace_string() { return data_.emplace<std::string>(); }
  Integer& emplace_integer() { return data_.emplace<Integer>(); }
  Float& emplace_float() { return data_.emplace<Float>(); }
  void set_bool(bool value) { data_.emplace<bool>(value); }
  DateTime& emplace_date_time() { return data_.emplace<DateTime>(); }
  std::vector<Value>& emplace_array() { return data_.emplace<std::vector<Value>>(); }
  Table& emplace_table(TableKind kind) {
    Table& table = data_.emplace<Table>();
    table.kind = kind;
    return table;
  }

 private:
  // In the order of Kind.
  std::variant<std::string, Integer, Float, bool, DateTime, std::vector<Value>, Table> data_;
};

struct Entry {
  std::string key;
  Span key_span;  // the key part as written, quotes included
  Value value;
};

inline std::size_t Table::size() const { return entries_.size(); }
inline bool Table::empty() const { return entries_.empty(); }

// Convenience builders for values made in code.
Value make_array(std::vector<Value> items, Span span = {});
Value make_table(TableKind kind, Span span = {});

}  // namespace zarn::platform::toml
