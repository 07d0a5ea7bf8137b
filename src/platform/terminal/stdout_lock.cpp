#include "platform/terminal/stdout_lock.hpp"

namespace zarn::platform::terminal {

std::mutex& stdout_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace zarn::platform::terminal
