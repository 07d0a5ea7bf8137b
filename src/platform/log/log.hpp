#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// Structured logging into the day's log file (see logger.hpp for installing the writer).
//
//   namespace log = zarn::platform::log;
//   log::info("zarn", "runtime created", {{"worker_threads", 4}});
//   log::warn("zarn_llm::anthropic", "retrying", {{"status", 529}, {"body", body_text}});
//   log::error("zarn", "session not saved", {{"error", log::display(error.message())}});
//   if (log::enabled(log::Level::Debug)) log::debug("zarn", "request", {{"json", dump()}});
//
// Until a logger is installed, and after its guard is gone, every call is a cheap no-op.
// Calls never block on I/O and never throw.
namespace zarn::platform::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// A value written as is, without quotes; control characters are still escaped.
struct DisplayText {
  std::string text;
};
inline DisplayText display(std::string_view text) { return DisplayText{std::string(text)}; }

template <typename T>
concept CharacterType = std::same_as<T, char> || std::same_as<T, signed char> ||
                        std::same_as<T, unsigned char> || std::same_as<T, char8_t> ||
                        std::same_as<T, char16_t> || std::same_as<T, char32_t> || std::same_as<T, wchar_t>;

// Text is written quoted with escapes; numbers and booleans bare. Text values are views: a field
// lives only for the logging call it is written in.
class FieldValue {
 public:
  using Value = std::variant<std::string_view, DisplayText, std::int64_t, std::uint64_t, double, bool>;

  FieldValue(std::string_view text) : value_(text) {}
  FieldValue(const char* text) : value_(std::string_view(text)) {}
  FieldValue(const std::string& text) : value_(std::string_view(text)) {}
  FieldValue(DisplayText text) : value_(std::move(text)) {}
  template <std::signed_integral T>
    requires(!CharacterType<T>)
  FieldValue(T number) : value_(static_cast<std::int64_t>(number)) {}
  template <std::unsigned_integral T>
    requires(!CharacterType<T> && !std::same_as<T, bool>)
  FieldValue(T number) : value_(static_cast<std::uint64_t>(number)) {}
  template <std::floating_point T>
  FieldValue(T number) : value_(static_cast<double>(number)) {}
  template <std::same_as<bool> T>
  FieldValue(T flag) : value_(flag) {}

  const Value& value() const { return value_; }

 private:
  Value value_;
};

struct Field {
  std::string_view name;
  FieldValue value;
};

using Fields = std::initializer_list<Field>;

// True when a line of this level would be written; lets callers skip building costly fields.
bool enabled(Level level) noexcept;

// `target` is the module path ("zarn", "zarn_llm::anthropic"); the message is one line (embedded
// newlines and other control characters are escaped).
void emit(Level level, std::string_view target, std::string_view message, Fields fields = {}) noexcept;

inline void debug(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  emit(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  emit(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  emit(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  emit(Level::Error, target, message, fields);
}

}  // namespace zarn::platform::log
