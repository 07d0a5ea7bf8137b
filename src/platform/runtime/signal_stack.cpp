#include "platform/runtime/signal_stack.hpp"

#include <sys/mman.h>

#include <csignal>
#include <cstddef>

namespace zarn::platform::runtime {
namespace {

// Room for the crash handlers (writing the restore bytes, ending the children) with a margin;
// SIGSTKSZ is no constant any more and too small for a handler that calls into libc.
constexpr std::size_t kStackSize = 64 * 1024;

bool has_signal_stack() noexcept {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

class ThreadSignalStack {
 public:
  ThreadSignalStack() noexcept {
    usable_ = has_signal_stack();
    if (usable_) return;  // someone else's: left alone
    void* memory = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(memory, kStackSize);
      return;
    }
    memory_ = memory;
    usable_ = true;
  }
  ~ThreadSignalStack() {
    if (memory_ == nullptr) return;
    // Switched off before the memory goes, so that a late signal uses the thread's own stack.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory_, kStackSize);
  }
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  bool usable() const noexcept { return usable_; }

 private:
  void* memory_ = nullptr;
  bool usable_ = false;
};

}  // namespace

bool use_signal_stack_on_this_thread() noexcept {
  thread_local const ThreadSignalStack stack;
  return stack.usable();
}

}  // namespace zarn::platform::runtime
