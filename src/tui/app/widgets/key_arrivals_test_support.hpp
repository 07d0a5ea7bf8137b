#pragma once

#include <string_view>
#include <vector>

#include "platform/terminal/keys.hpp"

// What the tests of key arrivals share: those of the widget beside it and the one that drives
// it through the App (app/key_arrivals_test.cpp).
namespace zarn::tui::app::test_support {

// One key a character of `typed`, '\r' as Enter.
inline std::vector<platform::terminal::InputEvent> keys_of(std::string_view typed) {
  using platform::terminal::Key;
  std::vector<platform::terminal::InputEvent> events;
  for (const char c : typed) {
    events.emplace_back(c == '\r' ? platform::terminal::key_event(Key::Enter)
                                  : platform::terminal::char_event(static_cast<unsigned char>(c)));
  }
  return events;
}

}  // namespace zarn::tui::app::test_support
