#pragma once

#include <cstdint>

// 128-bit arithmetic for integer literals; internal to the toml module.
namespace zarn::platform::toml::wide {

__extension__ typedef unsigned __int128 u128;

inline u128 make(std::uint64_t high, std::uint64_t low) {
  return (static_cast<u128>(high) << 64) | low;
}
inline std::uint64_t high(u128 value) { return static_cast<std::uint64_t>(value >> 64); }
inline std::uint64_t low(u128 value) { return static_cast<std::uint64_t>(value); }

// value = value * base + digit; false when that does not fit 128 bits.
inline bool push_digit(u128& value, unsigned base, unsigned digit) {
  const u128 max = ~static_cast<u128>(0);
  if (value > (max - digit) / base) return false;
  value = value * base + digit;
  return true;
}

}  // namespace zarn::platform::toml::wide
