#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Shared between the logging calls, the writer thread and the guard. Not for use outside log/.
namespace zarn::platform::log::detail {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Queued lines as one byte buffer plus an index, so that queueing a line copies it instead of
// allocating (a heap block per line, freed on another thread, made malloc the bottleneck).
struct Batch {
  struct Entry {
    std::chrono::system_clock::time_point time;
    std::size_t end;  // the body (from the level to the newline) ends here in `bytes`
  };
  std::string bytes;
  std::vector<Entry> entries;

  void append(std::chrono::system_clock::time_point time, std::string_view body) {
    bytes.append(body);
    entries.push_back(Entry{time, bytes.size()});
  }
  std::string_view body(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : entries[index - 1].end;
    return std::string_view(bytes).substr(begin, entries[index].end - begin);
  }
};

// One installation: its settings and the queue its writer drains.
struct Session {
  std::size_t capacity = 0;
  Clock clock;
  std::function<void()> before_write;
  std::condition_variable wake;      // writer: lines queued or stopping
  std::condition_variable finished;  // guard: writer_done

  // guarded by Logger::mutex
  Batch queue;
  std::uint64_t dropped = 0;
  std::uint64_t dropped_reported = 0;
  bool stopping = false;
  bool writer_done = false;
};

inline constexpr int kOff = 5;  // above every level

// The process-wide logger, the one piece of global mutable state.
struct Logger {
  std::atomic<int> threshold{kOff};
  std::mutex mutex;
  std::mutex install_mutex;
  std::shared_ptr<Session> session;  // the installed one, guarded by mutex
};

// Never destroyed, so threads still logging while the process exits find it intact.
Logger& logger();

// Queues a formatted body with the event time; drops it when the queue is full.
void enqueue(std::string_view body);

}  // namespace zarn::platform::log::detail
