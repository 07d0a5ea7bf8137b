#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/shared_text.hpp"
#include "platform/toml/document.hpp"
#include "platform/toml/error.hpp"
#include "platform/toml/value.hpp"

// Typed reading of records from a parsed document, driven by short record descriptions.
//
//   struct Usage { std::uint32_t prompt = 0; std::optional<std::string> note; bool on = true; };
//
//   // Found by argument-dependent lookup: declare it next to the record.
//   inline const toml::RecordReader<Usage>& toml_reader(std::type_identity<Usage>) {
//     static const auto reader = toml::RecordReader<Usage>("Usage")
//         .field("prompt", &Usage::prompt)                  // required
//         .field("note", &Usage::note)                      // optional: absent stays empty
//         .field("on", &Usage::on, toml::defaulted);        // absent keeps the initialiser
//     return reader;
//   }
//
//   auto usage = toml::parse_and_read<Usage>(text);   // std::expected<Usage, toml::Error>
//
// Field types: std::string, bool, integers (range-checked), floating point (integers accepted),
// std::optional, std::vector (a TOML array), std::map / std::unordered_map keyed by string (a
// table), std::vector<std::pair<std::string, T>> (a table, in key order), Value (as it is),
// records (toml_reader above), and enums whose texts come from
//   std::span<const std::string_view> toml_enum_texts(std::type_identity<E>)
// in variant order (the enum's values are 0, 1, 2 … in that order). A field may also name its
// own converter: .field("at", &T::at, [](const Value&) -> toml::Read<Time> { … }).
//
// A record is read from a table (keys in file order, or ascending byte order with
// KeyOrder::sorted; each value read whole before the next key) or from an array whose items are
// the fields in declaration order. Unknown keys are skipped (their numbers are still checked for
// overflow) unless UnknownKeys::refuse. Missing required fields are reported after the walk, in
// declaration order. The first failure ends the read; its messages are the ones quoted by the
// session and settings readers ("missing field `x`", "invalid type: string \"x\", expected u64").
namespace zarn::platform::toml {

enum class KeyOrder : std::uint8_t { file, sorted };
enum class UnknownKeys : std::uint8_t { skip, refuse };

struct ReadOptions {
  KeyOrder key_order = KeyOrder::file;
  UnknownKeys unknown_keys = UnknownKeys::skip;
};

template <class T>
using Read = std::expected<T, Failure>;

// What a value is called in messages: string "x", integer `5`, integer `X` as i128, floating
// point `2.5`, boolean `true`, sequence, map (tables and date-time literals).
std::string describe(const Value& value);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

Failure invalid_type(const Value& value, std::string_view expected);
// The failure for a value of the wrong kind: an overflowed number names the overflow instead.
Failure mismatch(const Value& value, std::string_view expected);
Failure invalid_value(const Value& value, std::string_view expected);
Failure missing_field(Span span, std::string_view key);
Failure duplicate_field(Span span, std::string_view key);
Failure unknown_field(Span span, std::string_view key, std::span<const std::string_view> fields);
Failure unknown_variant(Span span, std::string_view text, std::span<const std::string_view> variants);
Failure invalid_length(Span span, std::size_t length, std::string_view expected);

// A value that is skipped still has its numbers converted: integers beyond 128 bits and floats
// beyond a double fail.
std::optional<Failure> check_skipped(const Value& value, KeyOrder order);
// A value held whole before it is read (the other keys of a tagged record): integers that need
// 128 bits fail too ("… as i128, expected any value").
std::optional<Failure> check_held(const Value& value, KeyOrder order);

std::vector<const Entry*> ordered_entries(const Table& table, KeyOrder order);

Read<std::string> read_string(const Value& value);
Read<bool> read_bool(const Value& value);
Read<double> read_float(const Value& value, std::string_view expected);
// Integers in [min, max]; `expected` names the type ("u32").
Read<std::int64_t> read_signed(const Value& value, std::int64_t min, std::int64_t max,
                               std::string_view expected);
Read<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max, std::string_view expected);

template <class T>
Read<T> read_value(const Value& value, const ReadOptions& options);

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_pair_vector : std::false_type {};
template <class T, class A>
struct is_pair_vector<std::vector<std::pair<std::string, T>, A>> : std::true_type {};
template <class T> struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, T, H, E, A>> : std::true_type {};

template <class T>
concept HasReader = requires(const Value& value, const ReadOptions& options) {
  { toml_reader(std::type_identity<T>{}).read(value, options) } -> std::same_as<Read<T>>;
};
template <class T>
concept HasEnumTexts = std::is_enum_v<T> && requires {
  std::span<const std::string_view>(toml_enum_texts(std::type_identity<T>{}));
};
template <class>
inline constexpr bool kAlwaysFalse = false;

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool is_signed = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return is_signed ? "i8" : "u8";
    case 2: return is_signed ? "i16" : "u16";
    case 4: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
  }
}

template <class T>
Read<T> read_enum(const Value& value) {
  const std::span<const std::string_view> texts(toml_enum_texts(std::type_identity<T>{}));
  if (value.kind() != Kind::string) return std::unexpected(mismatch(value, "a string"));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == value.string()) return static_cast<T>(i);
  }
  return std::unexpected(unknown_variant(value.span, value.string(), texts));
}

template <class V>
Read<V> read_sequence(const Value& value, const ReadOptions& options) {
  if (value.kind() != Kind::array) return std::unexpected(mismatch(value, "a sequence"));
  V out;
  out.reserve(value.array().size());
  for (const Value& item : value.array()) {
    auto element = read_value<typename V::value_type>(item, options);
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  return out;
}

// Maps and key/value lists. A date-time literal counts as a table without keys.
template <class M, class Add>
Read<M> read_entries(const Value& value, const ReadOptions& options, Add add) {
  M out;
  if (value.kind() == Kind::date_time) return out;
  if (value.kind() != Kind::table) return std::unexpected(mismatch(value, "a map"));
  for (const Entry* entry : ordered_entries(value.table(), options.key_order)) {
    if (auto failure = add(out, *entry)) return std::unexpected(std::move(*failure));
  }
  return out;
}

template <class F>
auto call_reader(const F& read, const Value& value, const ReadOptions& options) {
  if constexpr (std::is_invocable_v<const F&, const Value&, const ReadOptions&>) {
    return read(value, options);
  } else {
    return read(value);
  }
}

}  // namespace detail

template <class T>
Read<T> read_value(const Value& value, const ReadOptions& options) {
  using namespace detail;
  if constexpr (std::is_same_v<T, Value>) {
    return value;
  } else if constexpr (HasReader<T>) {
    return toml_reader(std::type_identity<T>{}).read(value, options);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(value);
  } else if constexpr (std::is_same_v<T, text::SharedText>) {
    auto string = read_string(value);
    if (!string) return std::unexpected(std::move(string.error()));
    return text::SharedText(std::move(*string));
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    auto number = read_float(value, sizeof(T) == 4 ? "f32" : "f64");
    if (!number) return std::unexpected(std::move(number.error()));
    return static_cast<T>(*number);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    auto number = read_signed(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                              integer_name<T>());
    if (!number) return std::unexpected(std::move(number.error()));
    return static_cast<T>(*number);
  } else if constexpr (std::is_integral_v<T>) {
    auto number = read_unsigned(value, std::numeric_limits<T>::max(), integer_name<T>());
    if (!number) return std::unexpected(std::move(number.error()));
    return static_cast<T>(*number);
  } else if constexpr (HasEnumTexts<T>) {
    return read_enum<T>(value);
  } else if constexpr (is_optional<T>::value) {
    auto inner = read_value<typename T::value_type>(value, options);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T(std::move(*inner));
  } else if constexpr (is_pair_vector<T>::value) {
    using Mapped = typename T::value_type::second_type;
    return read_entries<T>(value, options, [&](T& out, const Entry& entry) -> std::optional<Failure> {
      auto item = read_value<Mapped>(entry.value, options);
      if (!item) return std::move(item.error());
      out.emplace_back(entry.key, std::move(*item));
      return std::nullopt;
    });
  } else if constexpr (is_vector<T>::value) {
    return read_sequence<T>(value, options);
  } else if constexpr (is_string_map<T>::value) {
    return read_entries<T>(value, options, [&](T& out, const Entry& entry) -> std::optional<Failure> {
      auto item = read_value<typename T::mapped_type>(entry.value, options);
      if (!item) return std::move(item.error());
      out.insert_or_assign(entry.key, std::move(*item));
      return std::nullopt;
    });
  } else {
    static_assert(kAlwaysFalse<T>,
                  "no TOML reader for this type: declare toml_reader(std::type_identity<T>) or, "
                  "for an enum, toml_enum_texts(std::type_identity<T>) beside it");
  }
}

// Marks a field whose absence keeps the record's own initial value (also in the array form).
struct Defaulted {};
inline constexpr Defaulted defaulted{};

template <class T>
class RecordReader {
 public:
  // Named "struct <name>" in messages, "struct <name> with N elements" for the array form.
  explicit RecordReader(std::string_view name) : expected_("struct " + std::string(name)) {}

  // A variant of an internally tagged enum: "struct variant <Enum>::<Variant>".
  static RecordReader variant(std::string_view enum_name, std::string_view variant_name) {
    RecordReader reader("");
    reader.expected_ = "struct variant " + std::string(enum_name) + "::" + std::string(variant_name);
    return reader;
  }

  // .field(key, member) — required, or optional when the member is a std::optional;
  // .field(key, member, toml::defaulted); .field(key, member, converter[, toml::defaulted]).
  template <class M, class... Options>
  RecordReader& field(std::string_view key, M T::*member, Options&&... options) & {
    add(key, member, std::forward<Options>(options)...);
    return *this;
  }
  template <class M, class... Options>
  RecordReader&& field(std::string_view key, M T::*member, Options&&... options) && {
    add(key, member, std::forward<Options>(options)...);
    return std::move(*this);
  }

  const std::string& expected() const { return expected_; }
  std::string positional_expected() const {
    return expected_ + " with " + std::to_string(fields_.size()) +
           (fields_.size() == 1 ? " element" : " elements");
  }

  Read<T> read(const Value& value, const ReadOptions& options) const {
    if (value.kind() == Kind::table) return read_keyed(value, value.table(), options, nullptr);
    if (value.kind() == Kind::date_time) return read_keyed(value, Table{}, options, nullptr);
    if (value.kind() == Kind::array) return read_positional(value, value.array(), options);
    return std::unexpected(mismatch(value, expected_));
  }

  // `value` gives the span for a missing field; `skip` names a key that is not a field (a tag).
  Read<T> read_keyed(const Value& value, const Table& table, const ReadOptions& options,
                     const std::string* skip) const {
    T out{};
    std::vector<bool> seen(fields_.size(), false);
    for (const Entry* entry : ordered_entries(table, options.key_order)) {
      if (skip != nullptr && entry->key == *skip) continue;
      const std::size_t index = find(entry->key);
      if (index == fields_.size()) {
        if (options.unknown_keys == UnknownKeys::refuse) {
          return std::unexpected(unknown_field(entry->key_span, entry->key, names()));
        }
        if (auto failure = check_skipped(entry->value, options.key_order)) {
          return std::unexpected(std::move(*failure));
        }
        continue;
      }
      if (seen[index]) return std::unexpected(duplicate_field(entry->key_span, entry->key));
      seen[index] = true;
      if (auto failure = fields_[index].assign(out, entry->value, options)) {
        return std::unexpected(std::move(*failure));
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && fields_[i].presence == Presence::required) {
        return std::unexpected(missing_field(value.span, fields_[i].key));
      }
    }
    return out;
  }

  // Items beyond the last field are passed over.
  Read<T> read_positional(const Value& value, std::span<const Value> items,
                          const ReadOptions& options) const {
    T out{};
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i < items.size()) {
        if (auto failure = fields_[i].assign(out, items[i], options)) {
          return std::unexpected(std::move(*failure));
        }
      } else if (fields_[i].presence != Presence::defaulted) {
        return std::unexpected(invalid_length(value.span, i, positional_expected()));
      }
    }
    return out;
  }

 private:
  // optional: absent from a table leaves it empty, but the array form must reach it.
  enum class Presence { required, optional, defaulted };
  using Assign = std::function<std::optional<Failure>(T&, const Value&, const ReadOptions&)>;
  struct Field {
    std::string key;
    Presence presence;
    Assign assign;
  };

  template <class M>
  static auto value_reader() {
    return [](const Value& value, const ReadOptions& options) { return read_value<M>(value, options); };
  }
  template <class M>
  static Presence natural_presence() {
    return detail::is_optional<M>::value ? Presence::optional : Presence::required;
  }

  template <class M>
  void add(std::string_view key, M T::*member) {
    add_with(key, member, value_reader<M>(), natural_presence<M>());
  }
  template <class M>
  void add(std::string_view key, M T::*member, Defaulted) {
    add_with(key, member, value_reader<M>(), Presence::defaulted);
  }
  template <class M, class F>
    requires(!std::is_same_v<std::decay_t<F>, Defaulted>)
  void add(std::string_view key, M T::*member, F&& read) {
    add_with(key, member, std::forward<F>(read), natural_presence<M>());
  }
  template <class M, class F>
  void add(std::string_view key, M T::*member, F&& read, Defaulted) {
    add_with(key, member, std::forward<F>(read), Presence::defaulted);
  }

  template <class M, class F>
  void add_with(std::string_view key, M T::*member, F&& read, Presence presence) {
    Assign assign = [member, read = std::forward<F>(read)](T& out, const Value& value,
                                                           const ReadOptions& options)
        -> std::optional<Failure> {
      auto result = detail::call_reader(read, value, options);
      if (!result) return std::move(result.error());
      out.*member = std::move(*result);
      return std::nullopt;
    };
    fields_.push_back(Field{std::string(key), presence, std::move(assign)});
  }

  std::size_t find(std::string_view key) const {
    std::size_t i = 0;
    while (i < fields_.size() && fields_[i].key != key) ++i;
    return i;
  }

  std::vector<std::string_view> names() const {
    std::vector<std::string_view> out;
    for (const auto& field : fields_) out.push_back(field.key);
    return out;
  }

  std::string expected_;
  std::vector<Field> fields_;
};

// An internally tagged enum: a table whose `tag_key` names the variant, each variant a record.
// In the array form the first item is the tag and the variant's fields follow. The other keys
// are held whole before the variant reads them, as serialisation frameworks that buffer the
// content do, so integers needing 128 bits fail there with "expected any value".
//
//   TaggedReader<Block>("Block", "kind")
//       .variant("text", RecordReader<TextBlock>::variant("Block", "Text").field(...))
//       .variant("image", RecordReader<ImageBlock>::variant("Block", "Image").field(...));
//
// T must be constructible from each variant's record (a std::variant of them, say).
template <class T>
class TaggedReader {
 public:
  TaggedReader(std::string_view enum_name, std::string_view tag_key)
      : expected_("internally tagged enum " + std::string(enum_name)), tag_key_(tag_key) {}

  template <class V>
  TaggedReader& variant(std::string_view tag, RecordReader<V> reader) & {
    add(tag, std::move(reader));
    return *this;
  }
  template <class V>
  TaggedReader&& variant(std::string_view tag, RecordReader<V> reader) && {
    add(tag, std::move(reader));
    return std::move(*this);
  }

  const std::string& expected() const { return expected_; }

  Read<T> read(const Value& value, const ReadOptions& options) const {
    if (value.kind() == Kind::date_time) return read_keyed(value, Table{}, options);
    if (value.kind() == Kind::table) return read_keyed(value, value.table(), options);
    if (value.kind() == Kind::array) return read_positional(value, options);
    return std::unexpected(mismatch(value, expected_));
  }

 private:
  using ReadVariant = std::function<Read<T>(const Value&, const Table*, std::span<const Value>,
                                            const ReadOptions&)>;

  template <class V>
  void add(std::string_view tag, RecordReader<V> reader) {
    tags_.emplace_back(tag);
    readers_.push_back([reader = std::move(reader), tag_key = tag_key_](
                           const Value& value, const Table* table, std::span<const Value> items,
                           const ReadOptions& options) -> Read<T> {
      auto record = table != nullptr ? reader.read_keyed(value, *table, options, &tag_key)
                                     : reader.read_positional(value, items, options);
      if (!record) return std::unexpected(std::move(record.error()));
      return T(std::move(*record));
    });
  }

  Read<std::size_t> read_tag(const Value& tag) const {
    if (tag.kind() != Kind::string) return std::unexpected(mismatch(tag, "variant identifier"));
    for (std::size_t i = 0; i < tags_.size(); ++i) {
      if (tags_[i] == tag.string()) return i;
    }
    std::vector<std::string_view> names(tags_.begin(), tags_.end());
    return std::unexpected(unknown_variant(tag.span, tag.string(), names));
  }

  Read<T> read_keyed(const Value& value, const Table& table, const ReadOptions& options) const {
    std::optional<std::size_t> chosen;
    for (const Entry* entry : ordered_entries(table, options.key_order)) {
      if (entry->key == tag_key_) {
        if (chosen) return std::unexpected(duplicate_field(entry->key_span, entry->key));
        auto index = read_tag(entry->value);
        if (!index) return std::unexpected(std::move(index.error()));
        chosen = *index;
      } else if (auto failure = check_held(entry->value, options.key_order)) {
        return std::unexpected(std::move(*failure));
      }
    }
    if (!chosen) return std::unexpected(missing_field(value.span, tag_key_));
    return readers_[*chosen](value, &table, {}, options);
  }

  Read<T> read_positional(const Value& value, const ReadOptions& options) const {
    if (value.array().empty()) return std::unexpected(missing_field(value.span, tag_key_));
    auto index = read_tag(value.array().front());
    if (!index) return std::unexpected(std::move(index.error()));
    const std::span<const Value> rest = std::span<const Value>(value.array()).subspan(1);
    for (const Value& item : rest) {
      if (auto failure = check_held(item, options.key_order)) return std::unexpected(std::move(*failure));
    }
    return readers_[*index](value, nullptr, rest, options);
  }

  std::string expected_;
  std::string tag_key_;
  std::vector<std::string> tags_;
  std::vector<ReadVariant> readers_;
};

// Reads the whole document (or one of its values) as T; failures are laid out against the text.
template <class T>
[[nodiscard]] std::expected<T, Error> read(const Document& document, const Value& value, const ReadOptions& options = {}) {
  auto result = read_value<T>(value, options);
  if (!result) return std::unexpected(Error(document.source(), result.error()));
  return std::move(*result);
}

template <class T>
[[nodiscard]] std::expected<T, Error> read(const Document& document, const ReadOptions& options = {}) {
  return read<T>(document, document.root(), options);
}

template <class T>
[[nodiscard]] std::expected<T, Error> parse_and_read(std::string text, const ReadOptions& options = {}) {
  auto document = parse(std::move(text));
  if (!document) return std::unexpected(std::move(document.error()));
  return read<T>(*document, options);
}

}  // namespace zarn::platform::toml
