#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zarn::platform::http {

// The bytes a request sends. Copies share one immutable text, so a retried request, its transfer
// and the caller hold a large body once.
//
//   RequestBody body = std::move(json_text);   // taken over, not copied
//   auto again = body;                         // the same bytes
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(std::string text)  // NOLINT(google-explicit-constructor): a body is its text
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  RequestBody(const char* text) : RequestBody(std::string(text)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  [[nodiscard]] const char* data() const { return view().data(); }
  [[nodiscard]] std::size_t size() const { return text_ ? text_->size() : 0; }
  [[nodiscard]] bool empty() const { return size() == 0; }

  friend bool operator==(const RequestBody& body, std::string_view text) { return body.view() == text; }

 private:
  std::shared_ptr<const std::string> text_;
};

}  // namespace zarn::platform::http
