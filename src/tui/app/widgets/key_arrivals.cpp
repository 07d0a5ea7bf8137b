/*
 * Gives each event of one read a time, either the read's own or one spread evenly since the
 * terminal was last heard.
 */
#include "tui/app/widgets/key_arrivals.hpp"

#include <algorithm>
#include <variant>

namespace zarn::tui::app {

std::vector<MonoTime> KeyArrivals::stamp(std::span<const platform::terminal::InputEvent> events, MonoTime now) {
  const auto keys = static_cast<std::size_t>(std::ranges::count_if(
      events, [](const auto& event) { return std::holds_alternative<platform::terminal::KeyEvent>(event); }));
  const auto away = now - heard_until_;
  std::vector<MonoTime> stamps(events.size(), now);
  if (keys > 0 && away > kAwayAtMost && away >= kTypedKeyGap * static_cast<long>(keys)) {
    // Dividing by one more than the keys keeps the last stamp before `now`: 6 keys in 2000 ms come
    // about 285 ms apart.
    const auto step = away / static_cast<long>(keys + 1);
    MonoTime at = heard_until_;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (std::holds_alternative<platform::terminal::KeyEvent>(events[i])) at += step;
      stamps[i] = at;
    }
  }
  heard_until(now);
  return stamps;
}

}  // namespace zarn::tui::app
