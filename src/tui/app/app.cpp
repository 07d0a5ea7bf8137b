/*
 * Begins the session's wait and asks for a frame, or does the work on the spot when no wait came
 * back.
 */
#include "tui/app/app.hpp"

#include <utility>

namespace zarn::tui::app {

App::App() = default;
App::~App() = default;

void begin_idle_wait(App& app, std::string label, IdleWait::Work work) {
  const platform::runtime::MonoTime now = app.clock->now_monotonic();
  // The label is not moved here, since run_here below may still need it.
  app.idle_wait = IdleWait::start(label, now, work);
  if (app.idle_wait) {
    app.request_frame();
    return;
  }
  IdleWait::run_here(std::move(label), now, work);
}

}  // namespace zarn::tui::app
