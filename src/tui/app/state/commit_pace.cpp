/*
 * Ends catch-up and forgets its timing, leaving the beat itself untouched.
 */
#include "tui/app/state/commit_pace.hpp"

namespace zarn::tui::app {

void CommitPace::reset_catch_up() {
  catch_up = false;
  calm_since.reset();
  catch_up_ended_at.reset();
}

}  // namespace zarn::tui::app
