/*
 * Keeps the first press's time and works out the window's end from it on demand.
 */
#include "tui/app/state/quit_notice.hpp"

namespace zarn::tui::app {

using platform::runtime::MonoTime;

bool QuitNotice::press(MonoTime now) {
  // The bound is strict, as in expire: with a first press at 10.0 s, 10.9 quits and 11.0 opens a
  // new window.
  if (pressed_at_ && now - *pressed_at_ < kQuitWindow) return true;
  pressed_at_ = now;
  text_ = std::string(kQuitNotice);
  return false;
}

bool QuitNotice::expire(MonoTime now) {
  if (!pressed_at_ || now < *pressed_at_ + kQuitWindow) return false;
  dismiss();
  return true;
}

void QuitNotice::dismiss() {
  pressed_at_.reset();
  text_.reset();
}

std::optional<MonoTime> QuitNotice::expires_at() const {
  if (!pressed_at_) return std::nullopt;
  return *pressed_at_ + kQuitWindow;
}

}  // namespace zarn::tui::app
