#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/clock.hpp"

// Ctrl+C once shows a notice in the footer; a second Ctrl+C while it shows quits. The notice goes
// when its window runs out (the tick) or at the next other key.
//
//   if (app.quit_notice.press(now)) app.should_quit = true;      // Ctrl+C
//   if (app.quit_notice.expire(now)) app.request_frame();        // the tick
//   next = app.quit_notice.expires_at();
namespace zarn::tui::app {

inline constexpr std::string_view kQuitNotice = "Press Ctrl+C again to quit";
// A second Ctrl+C within this quits; the notice stays as long.
inline constexpr std::chrono::seconds kQuitWindow{1};

class QuitNotice {
 public:
  // A Ctrl+C at `now`: true when it is the second within the window, which quits; otherwise the
  // notice shows from `now` on.
  [[nodiscard]] bool press(platform::runtime::MonoTime now);
  // Takes the notice away once its window has run out by `now`; true when it went now.
  bool expire(platform::runtime::MonoTime now);
  // Another key than Ctrl+C: the notice goes, and the next Ctrl+C counts as the first.
  void dismiss();

  std::optional<platform::runtime::MonoTime> expires_at() const;
  // The footer's text while the notice shows.
  const std::optional<std::string>& text() const { return text_; }

 private:
  std::optional<platform::runtime::MonoTime> pressed_at_;
  std::optional<std::string> text_;
};

}  // namespace zarn::tui::app
