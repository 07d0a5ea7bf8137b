#pragma once

// A stack of its own for the signal handlers of the calling thread, so that a handler still runs
// when the thread's stack is what overflowed. Every thread that may crash calls it once at its
// top (run_guarded does); the stack goes with the thread.
//
//   use_signal_stack_on_this_thread();
//   sigaction(SIGSEGV, {.sa_handler = h, .sa_flags = SA_ONSTACK}, ...);
namespace zarn::platform::runtime {

// True when the thread has such a stack now (its own, or one set up before). Safe to call again.
bool use_signal_stack_on_this_thread() noexcept;

}  // namespace zarn::platform::runtime
