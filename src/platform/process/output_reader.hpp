#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/process/line_splitter.hpp"
#include "platform/process/output.hpp"
#include "platform/fs/unique_fd.hpp"

namespace zarn::platform::process {

using UniqueFd = fs::UniqueFd;

struct Line {
  Stream stream = Stream::out;
  std::string text{};
  bool cut = false;  // a piece of a line longer than the maximum; the next piece goes on with it
};

enum class ReadStatus { line, timed_out, cancelled, end_of_output };

struct LineRead {
  ReadStatus status = ReadStatus::end_of_output;
  Line line{};  // set when status is `line`
};

using Deadline = std::chrono::steady_clock::time_point;

// Drains a child's stdout and stderr pipes on a thread of its own with one poll() loop, so
// that the child never blocks on a full pipe. Lines go to the handler, or into a queue for
// read_line when there is none.
class OutputReader {
 public:
  OutputReader(UniqueFd out, UniqueFd err, OutputOptions options);
  ~OutputReader();  // stops reading and joins
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  // True once both pipes reached end of file (or reading was stopped).
  bool wait_finished(std::optional<Deadline> deadline, std::stop_token stop);
  // Abandons the pipes: what was read is still delivered, the rest is never read.
  void stop();

  LineRead read_line(std::optional<Deadline> deadline, std::stop_token stop);
  CollectedOutput collected(Stream stream) const;

 private:
  struct StreamState {
    UniqueFd fd;
    LineSplitter splitter;
    OutputCollector collector;
  };

  void run() noexcept;
  bool read_some(StreamState& state, Stream stream, std::string& buffer);
  void deliver(Stream stream, std::vector<LinePiece> pieces);
  void finish(StreamState& state, Stream stream);
  StreamState& state_of(Stream stream) { return stream == Stream::out ? out_ : err_; }

  OutputOptions options_;
  UniqueFd wake_;  // eventfd: stop() makes it readable
  std::atomic<bool> stopping_ = false;  // for when no eventfd could be had
  StreamState out_;
  StreamState err_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Line> queue_;
  std::size_t queued_bytes_ = 0;
  bool finished_ = false;

  std::jthread thread_;  // last, so that it starts after everything above exists
};

}  // namespace zarn::platform::process
