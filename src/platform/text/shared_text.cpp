/*
 * Implements a copy-on-write string behind a shared pointer. Copies share one string until edit(),
 * which += also uses, finds other owners and detaches this one. A null pointer reads as the empty
 * text.
 */
#include "platform/text/shared_text.hpp"

#include <ostream>
#include <utility>

namespace zarn::platform::text {

namespace {
// str() returns a reference, so the empty text needs a string that outlives the call.
const std::string kEmpty;
}  // namespace

SharedText::SharedText(std::string text)
    : text_(text.empty() ? nullptr : std::make_shared<std::string>(std::move(text))) {}
SharedText::SharedText(std::string_view text) : SharedText(std::string(text)) {}
SharedText::SharedText(const char* text) : SharedText(std::string_view(text)) {}

const std::string& SharedText::str() const { return text_ ? *text_ : kEmpty; }

std::string& SharedText::edit() {
  if (!text_) {
    text_ = std::make_shared<std::string>();
  } else if (text_.use_count() > 1) {
    text_ = std::make_shared<std::string>(*text_);
  }
  return *text_;
}

SharedText& SharedText::operator+=(std::string_view more) {
  // Appending nothing must not reach edit(), which would copy a shared string.
  if (!more.empty()) edit() += more;
  return *this;
}

std::string SharedText::take() {
  std::string taken = text_ && text_.use_count() == 1 ? std::move(*text_) : str();
  text_.reset();
  return taken;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

}  // namespace zarn::platform::text
