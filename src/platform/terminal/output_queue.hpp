#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Bytes for a terminal's descriptor. A write of megabytes (an answer's paragraph on its way to
// the scrollback) is handed to a thread of its own, so that the session goes on rendering while
// a slow terminal takes it; what follows it is queued behind it, so everything goes out in the
// order given. A small write with nothing queued goes straight out in one write, as it always
// did. A write waits while it would take the queue past kQueuedBytes: a terminal that reads
// nothing holds the session up rather than filling memory. Once the terminal is restored nothing
// more goes out (stop_terminal_writes), the rest of a write under way included.
//
//   OutputQueue out(STDOUT_FILENO);
//   if (int error = out.write({update}); error != 0) ...  // this or an earlier write failed
//   out.flush();  // before asking the terminal anything, and before giving it back
namespace zarn::platform::terminal {

// The pieces one after another in one string.
std::string joined(std::initializer_list<std::string_view> pieces);

class OutputQueue {
 public:
  static constexpr std::size_t kQueuedBytes = std::size_t{4} << 20;
  static constexpr std::size_t kDirectBytes = std::size_t{64} << 10;

  explicit OutputQueue(int fd) : fd_(fd) {}
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;
  // Writes what is queued first.
  ~OutputQueue();

  // The pieces one after another, no other writer's bytes inside one; 0, or the errno of this
  // write or of a queued one that failed before it (after which nothing more is written).
  [[nodiscard]] int write(std::initializer_list<std::string_view> pieces);
  // Waits until everything given has been written; 0 or the errno of a failure.
  [[nodiscard]] int flush();

 private:
  void run();
  int write_now(std::initializer_list<std::string_view> pieces);
  std::string spare_buffer();

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  // Written pieces' buffers, for the next pieces: fresh memory costs more than copying into it.
  std::vector<std::string> spare_;
  // Queued and not yet written, the piece being written included.
  std::size_t queued_bytes_ = 0;
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;  // from the first queued write on
};

}  // namespace zarn::platform::terminal
