/*
 * A background thread polls the terminal, stamps what it reads and queues it until take() empties
 * the queue. One mutex guards the queue, its byte count, the fence count and the end and stop
 * flags. room_ wakes the thread when space frees up, while arrived_ and the ready_ descriptor wake
 * those waiting for input. The thread finishes at end of input, on a lasting error or when the
 * destructor stops and joins it.
 */
#include "platform/terminal/terminal_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zarn::platform::terminal {

namespace {
// One read takes what a terminal delivers at once, a paste's worth of keys included.
constexpr std::size_t kReadSize = 64 * 1024;
}  // namespace

std::expected<std::unique_ptr<TerminalReader>, TerminalError> TerminalReader::start(
    int fd, const platform::runtime::Clock& clock) {
  auto ready = platform::runtime::Notify::create();
  auto stop = platform::runtime::Notify::create();
  if (!ready || !stop) return std::unexpected(TerminalError("cannot read the terminal", EMFILE));
  std::unique_ptr<TerminalReader> reader(new TerminalReader(fd, clock, std::move(*ready), std::move(*stop)));
  // The thread holds a bare pointer, which stays valid because the destructor joins before any
  // member goes.
  reader->thread_ = std::thread([raw = reader.get()] { raw->run(); });
  return reader;
}

TerminalReader::TerminalReader(int fd, const platform::runtime::Clock& clock, platform::runtime::Notify ready,
                               platform::runtime::Notify stop)
    : fd_(fd), clock_(clock), ready_(std::move(ready)), stop_(std::move(stop)) {}

TerminalReader::~TerminalReader() {
  {
    const std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  // The thread may be asleep in either of two places: room_ wakes it from wait_for_room(), stop_
  // from poll().
  room_.notify_all();
  stop_.notify();
  if (thread_.joinable()) thread_.join();
}

TerminalReader::Taken TerminalReader::take() {
  // The permit goes first: a read that comes meanwhile leaves it set for the next wait.
  ready_.consume();
  Taken taken;
  {
    // Reads are stamped under the lock too, so that none stamped before `at` is left behind.
    const std::lock_guard hold(mutex_);
    taken.at = clock_.now_monotonic();
    taken.reads.reserve(reads_.size());
    for (Read& read : reads_) taken.reads.push_back(std::move(read));
    reads_.clear();
    waiting_bytes_ = 0;
    if (ended_) ready_.notify();  // an ended input stays readable
  }
  room_.notify_all();
  return taken;
}

bool TerminalReader::wait_for(std::chrono::nanoseconds timeout, std::size_t reads) {
  std::unique_lock hold(mutex_);
  return arrived_.wait_for(hold, timeout, [&] { return reads_.size() >= reads || ended_; });
}

bool TerminalReader::wait_for_fences(std::uint64_t count, std::chrono::nanoseconds timeout) {
  std::unique_lock hold(mutex_);
  return arrived_.wait_for(hold, timeout, [&] { return fences_read_ >= count || ended_; });
}

// fence_scan_ outlives the call, so an answer cut between two reads still counts: "ESC [ ? 6"
// leaves it at 3, and "2 c" in the next read completes it. An ESC restarts the match from any
// state.
std::uint64_t TerminalReader::count_fences(std::string_view bytes) {
  std::uint64_t fences = 0;
  for (const char c : bytes) {
    if (c == '\x1b') {
      fence_scan_ = 1;
    } else if (fence_scan_ == 1) {
      fence_scan_ = c == '[' ? 2 : 0;
    } else if (fence_scan_ == 2) {
      fence_scan_ = c == '?' ? 3 : 0;
    } else if (fence_scan_ == 3 && c == 'c') {
      ++fences;
      fence_scan_ = 0;
    } else if (fence_scan_ == 3 && !((c >= '0' && c <= '9') || c == ';')) {
      fence_scan_ = 0;
    }
  }
  return fences;
}

std::optional<int> TerminalReader::ended() const {
  const std::lock_guard hold(mutex_);
  return ended_;
}

bool TerminalReader::wait_for_room() {
  std::unique_lock hold(mutex_);
  // The bound is tested before a read, so the queue can pass kMaxWaiting by less than one
  // kReadSize.
  room_.wait(hold, [&] { return stopping_ || waiting_bytes_ < kMaxWaiting; });
  return !stopping_;
}

void TerminalReader::run() {
  std::string buffer(kReadSize, '\0');
  while (wait_for_room()) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    ssize_t n = ::poll(fds, 2, -1);
    if (n >= 0 && (fds[1].revents & POLLIN) != 0) return;
    // Any event on fd_ leads to a read, not POLLIN alone: a hangup becomes the end of input once
    // read() returns 0. From here n is read's result, no longer poll's.
    if (n > 0 && fds[0].revents != 0) n = ::read(fd_, buffer.data(), buffer.size());
    const int error = n < 0 ? errno : 0;
    if (n < 0 && (error == EINTR || error == EAGAIN)) continue;
    if (n > 0 && fds[0].revents == 0) continue;
    {
      const std::lock_guard hold(mutex_);
      if (n > 0) {
        reads_.push_back({buffer.substr(0, static_cast<std::size_t>(n)), clock_.now_monotonic()});
        waiting_bytes_ += static_cast<std::size_t>(n);
        fences_read_ += count_fences(reads_.back().bytes);
      } else {
        ended_ = error;
      }
    }
    arrived_.notify_all();
    ready_.notify();
    if (n <= 0) return;
  }
}

}  // namespace zarn::platform::terminal
