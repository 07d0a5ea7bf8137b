#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/core.h>

// A text that copies share until one of them changes it: a long message is held once by the
// meeting's history, every run's view of it and the session writer.
//
//   SharedText content = std::move(piped_input);   // taken over, not copied
//   auto view = content;                           // the same bytes, one more owner
//   view += "\n[more]";                            // view gets its own copy; content is unchanged
namespace zarn::platform::text {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text);       // NOLINT(google-explicit-constructor): a text is its string
  SharedText(std::string_view text);  // NOLINT(google-explicit-constructor)
  SharedText(const char* text);       // NOLINT(google-explicit-constructor)

  [[nodiscard]] const std::string& str() const;
  operator const std::string&() const { return str(); }              // NOLINT(google-explicit-constructor)
  operator std::string_view() const { return str(); }                // NOLINT(google-explicit-constructor)
  [[nodiscard]] std::string_view view() const { return str(); }

  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] std::size_t size() const { return text_ ? text_->size() : 0; }
  [[nodiscard]] const char* data() const { return str().data(); }
  [[nodiscard]] const char* c_str() const { return str().c_str(); }
  [[nodiscard]] auto begin() const { return str().begin(); }
  [[nodiscard]] auto end() const { return str().end(); }
  [[nodiscard]] char back() const { return str().back(); }
  [[nodiscard]] std::size_t find(std::string_view what, std::size_t from = 0) const { return view().find(what, from); }
  [[nodiscard]] bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
  [[nodiscard]] bool ends_with(std::string_view suffix) const { return view().ends_with(suffix); }
  [[nodiscard]] bool contains(std::string_view what) const { return view().find(what) != std::string_view::npos; }
  [[nodiscard]] std::string substr(std::size_t from, std::size_t count = std::string::npos) const {
    return str().substr(from, count);
  }

  // The text to change in place: this owner's own copy, made first when others share it.
  std::string& edit();
  SharedText& operator+=(std::string_view more);
  void clear() { text_.reset(); }
  // The string itself, moved out when nobody else holds it; this text is empty afterwards.
  std::string take();

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.text_ == b.text_ || a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
  friend std::string operator+(const SharedText& a, std::string_view b) { return std::string(a.view()).append(b); }
  friend std::string operator+(std::string_view a, const SharedText& b) { return std::string(a).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

 private:
  friend struct SharedTextProbe;
  std::shared_ptr<std::string> text_;  // null: empty; never changed while shared
};

}  // namespace zarn::platform::text

template <>
struct fmt::formatter<zarn::platform::text::SharedText> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const zarn::platform::text::SharedText& text, FormatContext& context) const {
    return fmt::formatter<std::string_view>::format(text.view(), context);
  }
};
