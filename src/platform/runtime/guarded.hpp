#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/runtime/signal_stack.hpp"

// The top of every thread body: nothing may escape a thread, so run the body through
// run_guarded and turn a failure into the outcome the thread owes its caller. It also gives the
// thread a signal stack, so that a crash handler runs even after a stack overflow there.
//
//   std::jthread reader([&](std::stop_token stop) {
//     auto done = run_guarded("pipe reader", [&] { pump(stop); });
//     if (!done) results.send(Failed{done.error().message()});
//   });
namespace zarn::platform::runtime {

struct TaskFailure {
  std::string task;
  std::string what;  // the exception's what(), or "unknown exception"

  // "task 'name' failed: what".
  std::string message() const;
};

template <class Fn>
[[nodiscard]] std::expected<void, TaskFailure> run_guarded(std::string_view task,
                                                          Fn&& fn) noexcept {
  use_signal_stack_on_this_thread();
  try {
    std::invoke(std::forward<Fn>(fn));
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(TaskFailure{std::string(task), error.what()});
  } catch (...) {
    return std::unexpected(TaskFailure{std::string(task), "unknown exception"});
  }
}

}  // namespace zarn::platform::runtime
