/*
 * Grows one string under a mutex that each method holds, so appending and reading may happen on
 * different threads.
 */
#include "core/agent/round_text.hpp"

#include <utility>

#include "platform/text/huge_page_growth.hpp"

namespace zarn::core::agent {

void RoundText::append(std::string_view piece) {
  const std::lock_guard lock(mutex_);
  platform::text::append_in_big_steps(text_, piece);
}

std::string RoundText::take() {
  const std::lock_guard lock(mutex_);
  // The exchange leaves text_ empty, where a bare move would leave its contents unspecified.
  return std::exchange(text_, {});
}

std::size_t RoundText::size() const {
  const std::lock_guard lock(mutex_);
  return text_.size();
}

std::string RoundText::copy() const {
  const std::lock_guard lock(mutex_);
  return text_;
}

}  // namespace zarn::core::agent
