/*
 * Moves bytes from two pipes to their consumers on one background thread. The loop polls both
 * pipes and a wake-up descriptor, passes each chunk through its stream's splitter, and delivers
 * the pieces to the collector and then to either the handler or a bounded queue. One mutex guards
 * the collectors, the queue and the finished flag, and one condition variable serves both
 * directions: readers waiting for lines or the end, and the delivery waiting for room. Without a
 * handler, a full queue holds the loop back, so the end may not be reached until lines are read.
 */
#include "platform/process/output_reader.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/text/utf8.hpp"

namespace zarn::platform::process {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
// Without a wake-up descriptor, how often the loop looks for a stop request.
constexpr int kStopCheckMs = 20;

// What a queued line counts against the bound: empty lines take room too.
std::size_t queued_cost(const std::string& text) { return text.size() + 64; }

}  // namespace

// options_ is declared before the stream states, so the splitters and collectors can take their
// sizes from it after the parameter has been moved away.
OutputReader::OutputReader(UniqueFd out, UniqueFd err, OutputOptions options)
    : options_(std::move(options)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      out_{std::move(out), LineSplitter(options_.max_line_bytes),
           OutputCollector(options_.keep_bytes)},
      err_{std::move(err), LineSplitter(options_.max_line_bytes),
           OutputCollector(options_.keep_bytes)},
      thread_([this] { run(); }) {}

OutputReader::~OutputReader() {
  // The thread's function takes no stop token, so joining alone could wait as long as the child
  // keeps a pipe open.
  stop();
  if (thread_.joinable()) thread_.join();
}

void OutputReader::stop() {
  // Set before the notify and the write, so that whichever wakes the thread, it finds the flag
  // already true.
  stopping_ = true;
  {
    // Under the lock, so that a delivery waiting for room cannot miss it.
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  const std::uint64_t one = 1;
  if (!wake_.valid()) return;
  const auto written = ::write(wake_.get(), &one, sizeof one);
  static_cast<void>(written);  // a full counter still wakes the reader
}

void OutputReader::run() noexcept {
  try {
    std::string buffer(kChunkBytes, '\0');
    // With a wake-up descriptor poll may sleep without limit; otherwise it returns every 20 ms so
    // that the loop condition sees stopping_.
    const int timeout = wake_.valid() ? -1 : kStopCheckMs;
    while ((out_.fd.valid() || err_.fd.valid()) && !stopping_) {
      // poll skips entries with a negative descriptor and leaves their revents zero.
      pollfd fds[3] = {{out_.fd.get(), POLLIN, 0}, {err_.fd.get(), POLLIN, 0},
                       {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 3, timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Checked before the pipes, so a stop wins over data that is ready at the same time.
      if (fds[2].revents != 0) break;
      // Any event leads to a read, not just POLLIN: a hang-up or error also has to reach
      // read_some, whose false closes the stream.
      if (fds[0].revents != 0 && !read_some(out_, Stream::out, buffer)) finish(out_, Stream::out);
      if (fds[1].revents != 0 && !read_some(err_, Stream::err, buffer)) finish(err_, Stream::err);
    }
  } catch (...) {
    // Nothing to report to: the pipes are given up and the waiters learn that output ended.
  }
  // Reached after a stop, a poll failure or an exception with pipes possibly still open; for a
  // stream already finished these calls do nothing.
  try {
    finish(out_, Stream::out);
    finish(err_, Stream::err);
  } catch (...) {
  }
  const std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

// False at end of file or on a read error.
bool OutputReader::read_some(StreamState& state, Stream stream, std::string& buffer) {
  // Repeats only after an interrupted read. One successful read returns to poll, so a busy stream
  // cannot keep the other from its turn.
  while (true) {
    const auto n = ::read(state.fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      deliver(stream, state.splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

void OutputReader::finish(StreamState& state, Stream stream) {
  if (!state.fd.valid()) return;
  // Closed before the tail is delivered, so a delivery that throws is not repeated when run()
  // calls finish again.
  state.fd.reset();
  deliver(stream, state.splitter.finish());
}

// Decoding comes first, so the collector, the queue and the handler all get the same text, and the
// limits count decoded bytes.
void OutputReader::deliver(Stream stream, std::vector<LinePiece> pieces) {
  if (pieces.empty()) return;
  if (options_.decoding == Decoding::lossy)
    for (auto& piece : pieces)
      if (!text::is_valid_utf8(piece.bytes)) piece.bytes = text::decode_lossy(piece.bytes);
  {
    std::unique_lock lock(mutex_);
    auto& collector = state_of(stream).collector;
    for (const auto& piece : pieces) collector.append(piece.bytes, piece.ends_line);
    if (!options_.on_line) {
      for (auto& piece : pieces) {
        const std::size_t cost = queued_cost(piece.bytes);
        // Waiting releases the mutex, which lets read_line take lines out. With a bound of 200, a
        // 100-byte line costs 164, so a second one waits (328); an empty queue admits a line of
        // any size, or it would wait forever.
        changed_.wait(lock, [&] {
          return queue_.empty() || queued_bytes_ + cost <= options_.max_queued_bytes || stopping_;
        });
        queued_bytes_ += cost;
        queue_.push_back({stream, std::move(piece.bytes), piece.cut});
        changed_.notify_all();
      }
      return;
    }
  }
  // The mutex is released by now, so a handler may call collected() without deadlock, and finds
  // this whole batch already in it.
  for (auto& piece : pieces) {
    try {
      options_.on_line(stream, std::move(piece.bytes));
    } catch (...) {
    }
  }
}

// Returns the state of finished_ when the wait ends, so false means the deadline passed or a stop
// was requested first.
bool OutputReader::wait_finished(std::optional<Deadline> deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const auto done = [this] { return finished_; };
  if (deadline) return changed_.wait_until(lock, stop, *deadline, done);
  return changed_.wait(lock, stop, done);
}

LineRead OutputReader::read_line(std::optional<Deadline> deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return !queue_.empty() || finished_; };
  if (deadline)
    changed_.wait_until(lock, stop, *deadline, ready);
  else
    changed_.wait(lock, stop, ready);
  // The queue is looked at before finished_, so lines still waiting are handed out before the end
  // is reported, even if the wait was cancelled or timed out.
  if (!queue_.empty()) {
    LineRead read{ReadStatus::line, std::move(queue_.front())};
    queue_.pop_front();
    // The text is unchanged since it was queued, so this takes off exactly the cost that deliver
    // added.
    queued_bytes_ -= queued_cost(read.line.text);
    changed_.notify_all();  // room for a delivery that waits
    return read;
  }
  if (finished_) return {ReadStatus::end_of_output, {}};
  return {stop.stop_requested() ? ReadStatus::cancelled : ReadStatus::timed_out, {}};
}

// Copies under the lock, so it can be called while reading goes on and gives what has arrived so
// far.
CollectedOutput OutputReader::collected(Stream stream) const {
  const std::lock_guard lock(mutex_);
  const auto& collector = stream == Stream::out ? out_.collector : err_.collector;
  return {collector.text(), collector.truncated()};
}

}  // namespace zarn::platform::process
