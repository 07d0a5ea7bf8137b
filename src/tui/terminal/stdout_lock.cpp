/*
 * Hands every caller one and the same function-local mutex.
 */
#include "tui/terminal/stdout_lock.hpp"

namespace zarn::tui::terminal {

std::mutex& stdout_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace zarn::tui::terminal
