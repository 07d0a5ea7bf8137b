#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/persistence/error.hpp"
#include "core/persistence/session_file.hpp"
#include "core/persistence/store.hpp"
#include "platform/runtime/notify.hpp"

// The saves of one session, written on a thread of their own: the caller pays for building the
// record, not for writing and syncing a file that grows with the meeting. Saves handed over while
// one is being written are coalesced: only the newest waits, since each holds the whole session.
// The file on disk is replaced atomically, so it is whole at every moment, and only while it is
// still the file this saver last wrote or was told was loaded: a file another process changed
// is left as it is and the session goes on under a new id (store_session_file_unless_changed),
// which later saves handed over under the old id follow.
//
//   SessionSaver saver;
//   saver.save(sessions_dir, id, build_session_file(...));
//   poll(saver.report_fd() ...);  for (SaveReport& report : saver.take_reports()) show(report);
//   if (!saver.wait_idle()) warn("the conversation is not saved");
namespace zarn::core::persistence {

// The session's file had been changed by another writer, so the session went to a new id.
struct SessionMoved {
  std::string from;
  std::string to;
  bool operator==(const SessionMoved&) const = default;
};

// A change in how saves go: a save that failed (each one: each loses what it held), the first
// save that held after failures, or a session moved to a new id.
struct SaveReport {
  std::filesystem::path file;
  std::optional<PersistenceError> error;  // none: saved again (or moved)
  std::optional<SessionMoved> moved;
  bool again = false;  // a failure after failures, none holding in between
};

class SessionSaver {
 public:
  SessionSaver();
  // Writes what was handed over and still waits, then ends.
  ~SessionSaver();
  SessionSaver(const SessionSaver&) = delete;
  SessionSaver& operator=(const SessionSaver&) = delete;

  // To be written to `<sessions_dir>/<id>.toml` (store_session_file_unless_changed), replacing any
  // save that waits for its turn.
  void save(std::filesystem::path sessions_dir, std::string id, SessionFile file);

  // The session `id` was loaded from a file of this stamp (none: unknown, so any file there
  // counts as changed); saves under that id write to it again. Call while no save is under way.
  void adopt(std::string id, std::optional<platform::fs::FileStamp> loaded);

  // Blocks until every save handed over is written or has failed, writing the one that waits on
  // the caller's thread when the writer has not taken it yet. True when the last one held (or
  // none was made).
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
  void write_waiting(std::unique_lock<std::mutex>& lock);
  std::expected<StoredAs, PersistenceError> store(Job& job);
  void record_outcome(const Job& job, std::optional<PersistenceError> error);
  std::string current_id(std::string id) const;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<Job> waiting_;
  bool writing_ = false;
  bool failing_ = false;  // the last write failed
  std::vector<SaveReport> reports_;
  std::map<std::string, std::optional<platform::fs::FileStamp>, std::less<>> known_;  // by id
  std::map<std::string, std::string, std::less<>> moved_;  // old id to the one it went to
  std::optional<platform::runtime::Notify> wake_;
  std::jthread writer_;  // last: it is stopped and joined before the rest goes
};

}  // namespace zarn::core::persistence
