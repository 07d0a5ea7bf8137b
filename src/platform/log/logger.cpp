#include "platform/log/logger.hpp"

#include <exception>
#include <utility>

#include <pthread.h>
#include <unistd.h>

#include "platform/log/daily_file.hpp"
#include "platform/log/line_format.hpp"
#include "platform/log/log.hpp"
#include "platform/log/session.hpp"

namespace zarn::platform::log {
namespace detail {
namespace {

// The writer lets a burst gather for a moment instead of waking for every line: a wake-up per
// line would cost the logging thread a system call each time.
constexpr std::size_t kFullBatch = 1024;
constexpr auto kGatherTime = std::chrono::milliseconds(10);

// The lock is held for a copy of one line. Waiting for it in the kernel costs far more than that,
// so contending loggers spin briefly first.
constexpr int kSpinTries = 64;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

std::unique_lock<std::mutex> lock_quickly(std::mutex& mutex) {
  for (int i = 0; i < kSpinTries; ++i) {
    if (mutex.try_lock()) return std::unique_lock(mutex, std::adopt_lock);
    cpu_relax();
  }
  return std::unique_lock(mutex);
}

}  // namespace

Logger& logger() {
  static Logger* const instance = new Logger;
  return *instance;
}

void enqueue(std::string_view body) {
  Logger& lg = logger();
  const auto lock = lock_quickly(lg.mutex);
  Session* session = lg.session.get();
  if (session == nullptr || session->stopping) return;
  Batch& queue = session->queue;
  if (queue.entries.size() >= session->capacity) {
    ++session->dropped;
    return;
  }
  // The time is taken under the lock so that the queue is in time order, which keeps the
  // writer's day rotation monotonic.
  queue.append(session->clock(), body);
  // Notified under the lock: once it is released the guard may free the session.
  const std::size_t queued = queue.entries.size();
  if (queued == 1 || queued == kFullBatch) session->wake.notify_one();
}

}  // namespace detail

namespace {

using detail::Batch;
using detail::Session;

// A batch buffer grown by a burst is given back rather than kept for the rest of the run.
constexpr std::size_t kKeptBatchBytes = 4 << 20;
constexpr std::size_t kWriteChunk = 1 << 20;

void report(const std::string& text) {
  const std::string line = "zarn: " + text + "; log lines are being dropped\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

class Writer {
 public:
  Writer(std::shared_ptr<Session> session, DailyFile file)
      : session_(std::move(session)), file_(std::move(file)) {}

  void run() {
    Batch batch;
    while (take_batch(batch)) {
      write_batch(batch);
      if (batch.bytes.capacity() > kKeptBatchBytes) batch = Batch{};
      batch.bytes.clear();
      batch.entries.clear();
    }
  }

 private:
  // Waits for lines; false once stopping and drained.
  bool take_batch(Batch& batch) {
    detail::Logger& lg = detail::logger();
    {
      std::unique_lock lock(lg.mutex);
      const auto& queued = session_->queue.entries;
      session_->wake.wait(lock, [&] { return !queued.empty() || session_->stopping; });
      if (queued.empty()) return false;
      session_->wake.wait_for(lock, detail::kGatherTime,
                              [&] { return queued.size() >= detail::kFullBatch || session_->stopping; });
    }
    if (session_->before_write) session_->before_write();
    std::lock_guard lock(lg.mutex);
    std::swap(batch, session_->queue);
    // Lines are dropped only while the queue is full, that is after every line of this batch.
    const std::uint64_t unreported = session_->dropped - session_->dropped_reported;
    if (unreported > 0) {
      session_->dropped_reported = session_->dropped;
      batch.append(session_->clock(), format_body(Level::Warn, "zarn::platform::log",
                                                  "log queue full, lines dropped", {{"dropped", unreported}}));
    }
    return true;
  }

  void write_batch(const Batch& batch) {
    buffer_.clear();
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
      const auto time = batch.entries[i].time;
      const auto day = std::chrono::floor<std::chrono::days>(time);
      if (!file_.day() || day > *file_.day()) {
        flush();
        if (auto opened = file_.open(day); !opened) report(opened.error());
      }
      append_timestamp(buffer_, time);
      buffer_.push_back(' ');
      buffer_.append(batch.body(i));
      if (buffer_.size() >= kWriteChunk) flush();
    }
    flush();
  }

  void flush() {
    if (buffer_.empty()) return;
    if (auto written = file_.write(buffer_); !written) report(written.error());
    buffer_.clear();
  }

  std::shared_ptr<Session> session_;
  DailyFile file_;
  std::string buffer_;
};

void run_writer(std::shared_ptr<Session> session, DailyFile file) noexcept {
  ::pthread_setname_np(::pthread_self(), "zarn-log");
  try {
    Writer(session, std::move(file)).run();
  } catch (const std::exception& e) {
    report(std::string("log writer failed: ") + e.what());
  } catch (...) {
    report("log writer failed");
  }
  std::lock_guard lock(detail::logger().mutex);
  session->writer_done = true;
  session->finished.notify_all();
}

}  // namespace

LogGuard::LogGuard(std::shared_ptr<detail::Session> session, std::thread writer,
                   std::chrono::milliseconds stop_timeout)
    : session_(std::move(session)), writer_(std::move(writer)), stop_timeout_(stop_timeout) {}

LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
  if (this != &other) {
    stop();
    session_ = std::move(other.session_);
    writer_ = std::move(other.writer_);
    stop_timeout_ = other.stop_timeout_;
    stopped_ = other.stopped_;
  }
  return *this;
}

LogGuard::~LogGuard() { stop(); }

void LogGuard::stop() noexcept {
  if (!session_ || stopped_) return;
  stopped_ = true;
  detail::Logger& lg = detail::logger();
  bool done = false;
  {
    std::unique_lock lock(lg.mutex);
    if (lg.session == session_) {
      lg.session.reset();
      lg.threshold.store(detail::kOff, std::memory_order_relaxed);
    }
    session_->stopping = true;
    session_->wake.notify_all();
    done = session_->finished.wait_for(lock, stop_timeout_, [&] { return session_->writer_done; });
  }
  // A writer stuck on a slow disk keeps its session alive by itself; the process may exit.
  if (done) {
    writer_.join();
  } else {
    writer_.detach();
  }
}

[[nodiscard]] std::expected<LogGuard, LogError> install(LoggerConfig config) {
  detail::Logger& lg = detail::logger();
  std::lock_guard install_lock(lg.install_mutex);
  {
    std::lock_guard lock(lg.mutex);
    if (lg.session) return std::unexpected(LogError{"a logger is already installed"});
  }

  auto session = std::make_shared<Session>();
  session->capacity = config.queue_capacity;
  session->clock = config.clock ? std::move(config.clock) : detail::Clock([] { return std::chrono::system_clock::now(); });
  session->before_write = std::move(config.before_write);

  DailyFile file(config.directory, config.file_prefix);
  const auto today = std::chrono::floor<std::chrono::days>(session->clock());
  if (auto opened = file.open(today); !opened) return std::unexpected(LogError{opened.error()});

  std::thread writer;
  try {
    writer = std::thread(run_writer, session, std::move(file));
  } catch (const std::system_error& e) {
    return std::unexpected(LogError{std::string("cannot start the log writer: ") + e.what()});
  }
  {
    std::lock_guard lock(lg.mutex);
    lg.session = session;
    lg.threshold.store(static_cast<int>(config.verbose ? Level::Debug : Level::Info), std::memory_order_relaxed);
  }
  return LogGuard(std::move(session), std::move(writer), config.stop_timeout);
}

// The calls of log.hpp live beside the writer they hand their lines to, so that log.hpp stays
// below line_format, which formats its records.
namespace {

constexpr std::size_t kKeptBufferBytes = 64 * 1024;

}  // namespace

bool enabled(Level level) noexcept {
  return static_cast<int>(level) >= detail::logger().threshold.load(std::memory_order_relaxed);
}

void emit(Level level, std::string_view target, std::string_view message, Fields fields) noexcept {
  if (!enabled(level)) return;
  try {
    // Reused per thread so that a line costs no allocation once the buffer has grown.
    thread_local std::string buffer;
    buffer.clear();
    append_body(buffer, level, target, message, fields);
    detail::enqueue(buffer);
    if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
  } catch (...) {
    // A line that cannot be built (out of memory, a throwing test clock) is lost, never the caller.
  }
}

}  // namespace zarn::platform::log
