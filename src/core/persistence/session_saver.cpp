#include "core/persistence/session_saver.hpp"

#include <utility>

#include "core/persistence/store.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/guarded.hpp"

namespace zarn::core::persistence {

namespace log = platform::log;

SessionSaver::SessionSaver() {
  if (auto wake = platform::runtime::Notify::create()) wake_.emplace(std::move(*wake));
  writer_ = std::jthread([this](std::stop_token stop) { write_jobs(std::move(stop)); });
}

SessionSaver::~SessionSaver() = default;

void SessionSaver::save(std::filesystem::path sessions_dir, std::string id, SessionFile file) {
  {
    const std::lock_guard lock(mutex_);
    waiting_ = Job{std::move(sessions_dir), std::move(id), std::move(file)};
  }
  changed_.notify_all();
}

void SessionSaver::adopt(std::string id, std::optional<platform::fs::FileStamp> loaded) {
  const std::lock_guard lock(mutex_);
  moved_.erase(id);
  known_[std::move(id)] = loaded;
}

bool SessionSaver::wait_idle() {
  std::unique_lock lock(mutex_);
  // A caller that would only wait writes a save nobody is writing yet itself, rather than wait for
  // the writer to be woken for it: one writer at a time either way, so the order holds.
  while (waiting_ && !writing_) write_waiting(lock);
  changed_.wait(lock, [&] { return !waiting_ && !writing_; });
  return !failing_;
}

std::optional<bool> SessionSaver::wait_idle_for(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, bound, [&] { return !waiting_ && !writing_; })) return std::nullopt;
  return !failing_;
}

std::vector<SaveReport> SessionSaver::take_reports() {
  if (wake_) wake_->consume();
  const std::lock_guard lock(mutex_);
  return std::exchange(reports_, {});
}

// A stop asked for while a save waits still writes it: it holds the newest state of the session.
void SessionSaver::write_jobs(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, stop, [&] { return waiting_.has_value() && !writing_; });
    // Stopped: a save wait_idle is writing is let finish, then what still waits is written.
    if (stop.stop_requested()) changed_.wait(lock, [&] { return !writing_; });
    if (!waiting_) return;
    write_waiting(lock);
  }
}

// Called locked, with a save waiting and none being written; the lock is let go while it is written.
void SessionSaver::write_waiting(std::unique_lock<std::mutex>& lock) {
  Job job = std::move(*waiting_);
  waiting_.reset();
  writing_ = true;
  lock.unlock();

  std::optional<PersistenceError> error;
  auto ran = platform::runtime::run_guarded("session save", [&] {
    if (auto stored = store(job); !stored) error = stored.error();
  });
  if (!ran) error = PersistenceError::other(ran.error().what);

  lock.lock();
  writing_ = false;
  record_outcome(job, std::move(error));
  changed_.notify_all();
}

std::string SessionSaver::current_id(std::string id) const {
  for (auto it = moved_.find(id); it != moved_.end(); it = moved_.find(id)) id = it->second;
  return id;
}

// Runs unlocked but for the look-ups: adopt is not called while a save is under way.
std::expected<StoredAs, PersistenceError> SessionSaver::store(Job& job) {
  std::optional<platform::fs::FileStamp> known;
  std::string id;
  {
    const std::lock_guard lock(mutex_);
    id = current_id(job.id);
    if (const auto it = known_.find(id); it != known_.end()) known = it->second;
  }
  job.file.session.id = id;
  auto stored = store_session_file_unless_changed(job.sessions_dir, id, job.file, known);
  if (!stored) return stored;
  const std::lock_guard lock(mutex_);
  known_[stored->id] = stored->stamp;
  if (stored->id != id) {
    moved_[id] = stored->id;
    reports_.push_back(SaveReport{session_file_path(job.sessions_dir, stored->id), std::nullopt,
                                  SessionMoved{.from = id, .to = stored->id}});
    if (wake_) wake_->notify();
  }
  job.id = stored->id;
  return stored;
}

void SessionSaver::record_outcome(const Job& job, std::optional<PersistenceError> error) {
  if (error) {
    log::warn("zarn::app::persistence", "Failed to save session", {{"error", log::display(error->message())}});
  }
  const bool failing = error.has_value();
  if (!failing && !failing_) return;
  const bool again = failing && failing_;
  failing_ = failing;
  reports_.push_back(SaveReport{session_file_path(job.sessions_dir, job.id), std::move(error), std::nullopt, again});
  if (wake_) wake_->notify();
}

}  // namespace zarn::core::persistence
