/*
 * Runs a child process and treats its pid as the id of a process group. Waiting has two stages:
 * await_exit notices the exit without reaping, then either settle_exit hands the leader to the
 * live list or reap collects it. terminate signals the whole group between those stages, while the
 * unreaped pid cannot be reused. Once the reaped field holds a status, wait, terminate and the
 * destructor rely on it and leave the pid alone. Stdin has its own lock, and output goes through
 * the reader.
 */
#include "platform/process/child.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <mutex>

#include "platform/process/live_groups.hpp"
#include "platform/process/spawn.hpp"

namespace zarn::platform::process {
namespace {

// Without a pidfd (or an eventfd for stop requests) there is nothing to poll: look this often.
constexpr int kExitPollMs = 5;

enum class Awaited { exited, deadline, stopped };

// Turns a deadline into poll's argument: -1 waits without limit and 0 means the deadline has
// passed. Rounding up turns 0.3 ms left into 1, not 0, so a deadline is not reported early. One
// missed by 20 ms is clamped from -20 to 0, since a negative value would wait forever.
int poll_timeout(std::optional<Deadline> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      *deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// Decodes waitpid's packed status. The exit code and the signal number are exclusive, and both
// stay empty for any other state.
ExitStatus status_from(int raw) {
  if (WIFEXITED(raw)) return {WEXITSTATUS(raw), std::nullopt};
  if (WIFSIGNALED(raw)) return {std::nullopt, WTERMSIG(raw)};
  return {};
}

// The same result from waitid, where si_status is an exit code or a signal number depending on
// si_code.
ExitStatus status_from(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {info.si_status, std::nullopt};
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return {std::nullopt, info.si_status};
  return {};
}

// A negative pid addresses the whole group. The result is ignored, as the group may already be
// gone.
void signal_group(pid_t group, int signal) { ::kill(-group, signal); }

// Writes with SIGPIPE blocked for this thread, and swallows the SIGPIPE a broken pipe raised,
// so that no process-wide disposition has to change.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Noted before writing, so that a SIGPIPE already pending for the caller is not swallowed with
    // ours.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      const timespec none{0, 0};
      // The zero timeout takes what is pending without waiting. This has to precede restoring the
      // mask, or the signal would be delivered.
      while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    // Restores the earlier mask instead of unblocking, so a caller that had SIGPIPE blocked keeps
    // it blocked.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool was_pending_ = false;
};

}  // namespace

// Lives behind a unique_ptr, so its address, which the stop callback captures, stays the same when
// the Child is moved.
struct Child::State {
  State(SpawnedProcess process, const Command& spec, ChildOptions options, bool listed)
      : pid(process.pid),
        listed(listed),
        pidfd(std::move(process.pidfd)),
        wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        program(spec.program),
        kill_grace(options.kill_grace),
        stdin_fd(std::move(process.stdin_write)),
        reader(std::move(process.stdout_read), std::move(process.stderr_read),
               std::move(options.output)) {}

  [[nodiscard]] std::expected<Awaited, int> await_exit(std::optional<Deadline> deadline, std::stop_token stop);
  std::expected<bool, int> exited_now() const;
  [[nodiscard]] std::expected<ExitStatus, int> reap();
  [[nodiscard]] std::expected<ExitStatus, int> settle_exit();
  void wake_up() const;
  void drain_wake() const;

  const pid_t pid;
  const bool listed;  // on the live list of groups
  const UniqueFd pidfd;
  const UniqueFd wake;  // eventfd: a stop request interrupts await_exit
  const std::string program;
  const std::chrono::milliseconds kill_grace;
  // Set once the outcome is known. After that the pid may belong to another process and must not
  // be signalled or waited for.
  std::optional<ExitStatus> reaped;

  // Held for a whole write, so close_stdin cannot close the descriptor while it is in use.
  std::mutex stdin_mutex;
  UniqueFd stdin_fd;

  OutputReader reader;
};

[[nodiscard]] std::expected<bool, int> Child::State::exited_now() const {
  siginfo_t info{};
  // WNOWAIT leaves the child waitable. With WNOHANG the call also succeeds when nothing has
  // exited, and the zeroed si_pid tells the two cases apart.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    if (errno != EINTR) return std::unexpected(errno);
  return info.si_pid != 0;
}

void Child::State::wake_up() const {
  if (!wake.valid()) return;
  const std::uint64_t one = 1;
  // Any nonzero count makes the eventfd readable, so the result does not matter.
  const auto written = ::write(wake.get(), &one, sizeof one);
  static_cast<void>(written);
}

void Child::State::drain_wake() const {
  if (!wake.valid()) return;
  std::uint64_t count = 0;
  // Resets the count to zero. Left over, it would make every poll of the next await_exit return at
  // once.
  const auto got = ::read(wake.get(), &count, sizeof count);
  static_cast<void>(got);
}

// Leaves an exited child unreaped, so that its pid still names our group.
[[nodiscard]] std::expected<Awaited, int> Child::State::await_exit(std::optional<Deadline> deadline,
                                                                   std::stop_token stop) {
  std::expected<Awaited, int> result;
  {
    // Runs at once if stop was already requested. Its destructor waits for a callback still
    // running on another thread, so no wake-up can arrive after the drain below.
    const std::stop_callback on_stop(stop, [this] { wake_up(); });
    while (true) {
      // Checked before stop and deadline, so a child that has exited is reported as such even if
      // either also applies. A past deadline still gets this one check.
      const auto exited = exited_now();
      if (!exited) {
        result = std::unexpected(exited.error());
        break;
      }
      if (*exited) {
        result = Awaited::exited;
        break;
      }
      if (stop.stop_requested()) {
        result = Awaited::stopped;
        break;
      }
      int timeout = poll_timeout(deadline);
      if (timeout == 0) {
        result = Awaited::deadline;
        break;
      }
      // Without both descriptors, poll could miss an exit or a stop, so the wait is cut to 5 ms:
      // -1 becomes 5, 200 becomes 5, and 3 stays 3.
      if (!pidfd.valid() || !wake.valid())
        timeout = timeout < 0 ? kExitPollMs : std::min(timeout, kExitPollMs);
      pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      // Which descriptor woke it is not examined, because the loop checks every condition again.
      // An interrupted poll is just another round.
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
        result = std::unexpected(errno);
        break;
      }
    }
  }
  drain_wake();
  return result;
}

// For a child whose group was killed whole, or is not listed.
[[nodiscard]] std::expected<ExitStatus, int> Child::State::reap() {
  if (reaped) return *reaped;
  // Must precede waitpid: once reaped, the pid can be reused, and the list would then name a
  // stranger's group.
  forget_live_group(pid);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0)
    if (errno != EINTR) return std::unexpected(errno);
  reaped = status_from(raw);
  return *reaped;
}

// For a child that exited by itself: what it started in its group may still run, so the live list
// takes the unreaped leader and keeps the group until it is empty.
[[nodiscard]] std::expected<ExitStatus, int> Child::State::settle_exit() {
  if (reaped || !listed) return reap();
  siginfo_t info{};
  // Returns promptly, since await_exit has already seen the exit. WNOWAIT keeps the leader's pid
  // reserved for the handover.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) return std::unexpected(errno);
  const ExitStatus status = status_from(info);
  if (!leave_exited_leader(pid)) return reap();
  // The leader may still be unreaped here, but it now belongs to the live list, so this object
  // must treat it as finished.
  reaped = status;
  return *reaped;
}

[[nodiscard]] std::expected<Child, ProcessError> Child::spawn(const Command& spec, ChildOptions options) {
  sweep_live_groups();
  auto process = spawn_process(spec);
  if (!process) return std::unexpected(process.error());
  // The outcome decides later whether settle_exit may leave the group to the list or has to reap
  // directly.
  const bool listed = remember_live_group(process->pid);
  return Child(std::make_unique<State>(std::move(*process), spec, std::move(options), listed));
}

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
  // A moved-from Child has no state and nothing to end.
  if (!state_) return;
  // Can block for up to kill_grace while the group is given time to exit.
  if (!state_->reaped) static_cast<void>(terminate());
  state_->reader.stop();
}

pid_t Child::pid() const { return state_->pid; }

[[nodiscard]] std::expected<void, ProcessError> Child::write_stdin(std::string_view data) {
  const std::lock_guard lock(state_->stdin_mutex);
  if (!state_->stdin_fd.valid())
    return std::unexpected(ProcessError{ProcessErrorKind::stdin_unavailable, 0, state_->program});
  // With SIGPIPE blocked, a child that closed its stdin shows up as an EPIPE error, returned as
  // write_failed.
  const SigpipeGuard guard;
  while (!data.empty()) {
    const auto n = ::write(state_->stdin_fd.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return std::unexpected(ProcessError{ProcessErrorKind::write_failed, errno, state_->program});
    // A pipe may take only part: of 100 bytes with 60 accepted, the next round writes the
    // remaining 40.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void Child::close_stdin() {
  const std::lock_guard lock(state_->stdin_mutex);
  state_->stdin_fd.reset();
}

LineRead Child::read_line(std::optional<Deadline> deadline, std::stop_token stop) {
  return state_->reader.read_line(deadline, std::move(stop));
}

[[nodiscard]] std::expected<WaitResult, ProcessError> Child::wait(std::optional<Deadline> deadline,
                                                                  std::stop_token stop) {
  const auto failed = [this](int error) {
    return std::unexpected(ProcessError{ProcessErrorKind::wait_failed, error, state_->program});
  };
  if (state_->reaped) return WaitResult{WaitEnd::exited, *state_->reaped};
  const auto awaited = state_->await_exit(deadline, std::move(stop));
  if (!awaited) return failed(awaited.error());
  // Neither a timeout nor a cancellation touches the child, so wait can be called again or
  // terminate can follow.
  if (*awaited == Awaited::deadline) return WaitResult{WaitEnd::timed_out, {}};
  if (*awaited == Awaited::stopped) return WaitResult{WaitEnd::cancelled, {}};
  const auto status = state_->settle_exit();
  if (!status) return failed(status.error());
  return WaitResult{WaitEnd::exited, *status};
}

[[nodiscard]] std::expected<ExitStatus, ProcessError> Child::terminate() {
  if (state_->reaped) return *state_->reaped;
  signal_group(state_->pid, SIGTERM);
  // The outcome is ignored because SIGKILL follows in any case. The wait does not reap, so the pid
  // still names the group for that second signal.
  static_cast<void>(
      state_->await_exit(std::chrono::steady_clock::now() + state_->kill_grace, {}));
  // Also for a leader that obeyed SIGTERM: the rest of its group may not have.
  signal_group(state_->pid, SIGKILL);
  // Uses reap, not settle_exit: the group was just killed whole, so nothing is left for the live
  // list to track.
  const auto status = state_->reap();
  if (!status)
    return std::unexpected(ProcessError{ProcessErrorKind::wait_failed, status.error(), state_->program});
  return *status;
}

// Separate from wait, because a process started by the child can hold the output pipes open after
// the child exits.
bool Child::wait_output_end(std::optional<Deadline> deadline, std::stop_token stop) {
  return state_->reader.wait_finished(deadline, std::move(stop));
}

void Child::stop_reading() { state_->reader.stop(); }

CollectedOutput Child::collected(Stream stream) const { return state_->reader.collected(stream); }

}  // namespace zarn::platform::process
