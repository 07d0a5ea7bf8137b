#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/persistence/error.hpp"
#include "core/persistence/session_file.hpp"
#include "platform/runtime/notify.hpp"

// The saves of one session, written on a thread of their own: the caller pays for building the
// record, not for writing and syncing a file that grows with the meeting. Saves handed over while
// one is being written are coalesced: only the newest waits, since each holds the whole session.
// The file on disk is replaced atomically, so it is whole at every moment.
//
//   SessionSaver saver;
//   saver.save(sessions_dir, id, build_session_file(...));
//   poll(saver.report_fd() ...);  for (SaveReport& report : saver.take_reports()) show(report);
//   if (!saver.wait_idle()) warn("the conversation is not saved");
namespace zarn::core::persistence {

// A change in how saves go: the first failure of a streak, or the first save that held after one.
struct SaveReport {
  std::filesystem::path file;
  std::optional<PersistenceError> error;  // none: saved again
};

class SessionSaver {
 public:
  SessionSaver();
  // Writes what was handed over and still waits, then ends.
  ~SessionSaver();
  SessionSaver(const SessionSaver&) = delete;
  SessionSaver& operator=(const SessionSaver&) = delete;

  // To be written to `<sessions_dir>/<id>.toml` (store_session_file), replacing any save that
  // waits for its turn.
  void save(std::filesystem::path sessions_dir, std::string id, SessionFile file);

  // Blocks until every save handed over is written or has failed. True when the last one held
  // (or none was made).
  bool wait_idle();
  // The same, for at most `bound`: none when a save was still being written by then.
  std::optional<bool> wait_idle_for(std::chrono::milliseconds bound);

  // Readable while reports wait to be taken; -1 when no wake-up could be made (take the reports
  // at the caller's own pace then).
  int report_fd() const { return wake_ ? wake_->fd() : -1; }
  std::vector<SaveReport> take_reports();

 private:
  struct Job {
    std::filesystem::path sessions_dir;
    std::string id;
    SessionFile file;
  };

  void write_jobs(std::stop_token stop);
  void record_outcome(const Job& job, std::optional<PersistenceError> error);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<Job> waiting_;
  bool writing_ = false;
  bool failing_ = false;  // the last write failed
  std::vector<SaveReport> reports_;
  std::optional<platform::runtime::Notify> wake_;
  std::jthread writer_;  // last: it is stopped and joined before the rest goes
};

}  // namespace zarn::core::persistence
