#include "cli/entry.hpp"
#include "platform/terminal/restore.hpp"
#include "tui/session.hpp"

int main(int argc, char** argv) {
  const int code = zarn::cli::real_main(argc, argv, zarn::tui::run_tui);
  // Told to go by a signal: everything is saved and closed by now, and the process ends by it.
  zarn::platform::terminal::end_by_exit_signal();
  return code;
}
