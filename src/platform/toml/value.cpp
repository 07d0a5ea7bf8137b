/*
 * Implements the value model: integers held as a sign and a 128-bit magnitude, date-times printed
 * as text, and tables that keep their entries in insertion order. Integer conversions rest on the
 * sign, the two halves and the overflow flag. Tables search their entries directly while small and
 * through a hash index of positions once large, and both routes must give the same answer.
 */
#include "platform/toml/value.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/toml/wide.hpp"

namespace zarn::platform::toml {

IntegerWidth Integer::width() const {
  if (overflowed) return IntegerWidth::overflow;
  constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
  if (negative) {
    // A negative magnitude may reach the sign bit itself: 2^63 still fits i64 as its minimum, and
    // 2^127 (high is kSignBit, low is 0) still fits i128.
    if (high == 0 && low <= kSignBit) return IntegerWidth::i64;
    if (high < kSignBit || (high == kSignBit && low == 0)) return IntegerWidth::i128;
    return IntegerWidth::overflow;
  }
  if (high == 0) return low < kSignBit ? IntegerWidth::i64 : IntegerWidth::u64;
  return high < kSignBit ? IntegerWidth::i128 : IntegerWidth::u128;
}

std::optional<std::int64_t> Integer::to_i64() const {
  if (width() != IntegerWidth::i64) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(low);
  // The minimum has no positive counterpart in int64_t, so the negation below would overflow for
  // it.
  if (low == std::uint64_t{1} << 63) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(low);
}

std::optional<std::uint64_t> Integer::to_u64() const {
  if (overflowed || high != 0 || (negative && low != 0)) return std::nullopt;
  return low;
}

std::string Integer::to_string() const {
  if (overflowed) return {};
  wide::u128 magnitude = wide::make(high, low);
  std::string digits;
  // The loop runs at least once so that zero gives "0"; digits come out lowest first and are
  // reversed at the end. A negative zero prints without its sign.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative && (high != 0 || low != 0)) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string DateTime::to_string() const {
  char buffer[64];
  std::string out;
  if (has_date()) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", static_cast<int>(year), month, day);
    out += buffer;
  }
  if (has_time()) {
    if (has_date()) out += 'T';
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, minute, second);
    out += buffer;
    if (fraction_digits > 0) {
      // Padding to nine digits keeps leading zeros: 5000000 ns with three fraction digits becomes
      // "005000000", cut to "005".
      std::snprintf(buffer, sizeof buffer, "%09u", static_cast<unsigned>(nanosecond));
      out += '.';
      out.append(buffer, std::min<std::size_t>(fraction_digits, 9));
    }
  }
  if (kind == DateTimeKind::offset_date_time) {
    if (utc) {
      out += 'Z';
    } else {
      // The sign is printed separately, so division works on the absolute value: -90 gives
      // "-01:30".
      const int minutes = offset_minutes < 0 ? -offset_minutes : offset_minutes;
      std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+',
                    minutes / 60, minutes % 60);
      out += buffer;
    }
  }
  return out;
}

namespace {
// Small tables are searched directly; the index only pays off for large ones.
constexpr std::size_t kIndexThreshold = 12;
}  // namespace

Table::Table() = default;
// The index is rebuilt, since a unique_ptr cannot be copied. Moves can keep it because it stores
// positions, not pointers.
Table::Table(const Table& other) : kind(other.kind), entries_(other.entries_) { rebuild_index(); }

Table& Table::operator=(const Table& other) {
  if (this != &other) {
    kind = other.kind;
    entries_ = other.entries_;
    rebuild_index();
  }
  return *this;
}

Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;

void Table::rebuild_index() {
  index_.reset();
  if (entries_.size() <= kIndexThreshold) return;
  index_ = std::make_unique<Index>();
  // emplace ignores a key already present, so duplicates resolve to the first entry, just as the
  // direct search does.
  for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].key, i);
}

const Value* Table::find(std::string_view key) const {
  if (!index_) {
    for (const auto& entry : entries_) {
      if (entry.key == key) return &entry.value;
    }
    return nullptr;
  }
  const auto found = index_->find(std::string(key));
  return found == index_->end() ? nullptr : &entries_[found->second].value;
}

Value* Table::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Table*>(this)->find(key));
}

// The returned reference holds only until the next insert, which may reallocate the entries. The
// thirteenth entry triggers building the index; later ones are added to it singly.
Value& Table::insert(std::string key, Span key_span, Value value) {
  entries_.push_back(Entry{std::move(key), key_span, std::move(value)});
  if (index_) {
    index_->emplace(entries_.back().key, entries_.size() - 1);
  } else if (entries_.size() > kIndexThreshold) {
    rebuild_index();
  }
  return entries_.back().value;
}

Value make_array(std::vector<Value> items, Span span) {
  Value value;
  value.span = span;
  value.emplace_array() = std::move(items);
  return value;
}

Value make_table(TableKind kind, Span span) {
  Value value;
  value.span = span;
  value.emplace_table(kind);
  return value;
}

}  // namespace zarn::platform::toml
