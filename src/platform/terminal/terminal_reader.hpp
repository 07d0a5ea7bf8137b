#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/notify.hpp"
#include "platform/terminal/terminal_error.hpp"

// Reads the terminal on a thread of its own and stamps each read with the instant it came, so
// that keys keep the gaps the terminal delivered them with however long the session is busy
// elsewhere (its start, a long replay, an unanswered cursor query): keys that came together stay
// together, keys typed apart stay apart.
//
//   auto reader = TerminalReader::start(STDIN_FILENO, system_clock());
//   poll(reader->fd() ...);
//   for (TerminalReader::Read& read : reader->take()) parser.feed(read.bytes, read.at);
namespace zarn::platform::terminal {

class TerminalReader {
 public:
  struct Read {
    std::string bytes;
    platform::runtime::MonoTime at;
  };
  // What waits untaken stops the reading here, so that the terminal holds back its sender.
  static constexpr std::size_t kMaxWaiting = 16 * 1024 * 1024;

  // `fd` is the terminal in raw mode; the clock must outlive the reader.
  [[nodiscard]] static std::expected<std::unique_ptr<TerminalReader>, TerminalError> start(
      int fd, const platform::runtime::Clock& clock);
  ~TerminalReader();
  TerminalReader(const TerminalReader&) = delete;
  TerminalReader& operator=(const TerminalReader&) = delete;

  // Readable while reads wait untaken, and once the input has ended.
  int fd() const { return ready_.fd(); }
  struct Taken {
    std::vector<Read> reads;       // since the last take, oldest first
    platform::runtime::MonoTime at;  // a read not among them comes later than this
  };
  Taken take();
  // Waits up to `timeout` until `reads` reads wait untaken (or the input has ended); true then.
  bool wait_for(std::chrono::nanoseconds timeout, std::size_t reads = 1);
  // Waits up to `timeout` until the answers to `count` fences (primary device attributes) have
  // been read since the start, or the input has ended; true then. For a thread other than the
  // taker's, which cannot take the reads to look.
  bool wait_for_fences(std::uint64_t count, std::chrono::nanoseconds timeout);
  // Absent while the input is open; 0 at its end, the errno of a failed read otherwise. Reads
  // taken before it are all there are.
  std::optional<int> ended() const;

 private:
  TerminalReader(int fd, const platform::runtime::Clock& clock, platform::runtime::Notify ready,
                 platform::runtime::Notify stop);
  void run();
  bool wait_for_room();
  // The fences' answers ("ESC [ ? params c") that end in `bytes`.
  std::uint64_t count_fences(std::string_view bytes);

  int fd_;
  const platform::runtime::Clock& clock_;
  platform::runtime::Notify ready_;
  platform::runtime::Notify stop_;
  mutable std::mutex mutex_;
  std::condition_variable room_;     // the reader waits for the taker
  std::condition_variable arrived_;  // a waiting taker for the reader
  std::deque<Read> reads_;
  std::size_t waiting_bytes_ = 0;
  std::optional<int> ended_;
  bool stopping_ = false;
  // The fences' answers read so far, and how far into one the last read ended (the reading
  // thread's own).
  std::uint64_t fences_read_ = 0;
  int fence_scan_ = 0;
  std::thread thread_;
};

}  // namespace zarn::platform::terminal
