/*
 * Turns a Command into a running child with its pipes attached. The command is checked first, then
 * the working directory is opened, the environment built and the program looked up, and only then
 * are the child's file actions queued and posix_spawn called. Failures along the way return a
 * ProcessError naming what was at fault, and the UniqueFd members close whatever was opened so
 * far. The file actions run in the child in the order they were added, so the order of the setup
 * calls matters.
 */
#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string_view>

#include "platform/process/child_environment.hpp"

namespace zarn::platform::process {
namespace {

// What execvp uses when PATH is unset.
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

std::unexpected<ProcessError> failure(ProcessErrorKind kind, int os_error, std::string subject) {
  return std::unexpected(ProcessError{kind, os_error, std::move(subject)});
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// C strings end at the first NUL, so such text would reach the child silently cut short. Returns
// the first offender; for an environment change that is the name, even when the value is at fault.
std::optional<std::string> find_nul(const Command& spec) {
  if (has_nul(spec.program)) return spec.program;
  for (const auto& arg : spec.args)
    if (has_nul(arg)) return arg;
  for (const auto& [name, value] : spec.environment.changes)
    if (!is_variable_name(name) || (value && has_nul(*value)))
      return name;
  if (spec.working_directory && has_nul(*spec.working_directory)) return spec.working_directory;
  return std::nullopt;
}

std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Gives "/bin" for the entry "PATH=/bin". The result points into entries, which must outlive it.
std::string_view path_variable(const std::vector<std::string>& entries) {
  for (const auto& entry : entries)
    if (entry_name(entry) == "PATH") return std::string_view(entry).substr(5);
  return kDefaultPath;
}

// Like execvp's search, but over the child's PATH and relative to the child's directory:
// a match that is not executable is remembered and reported when nothing better turns up.
[[nodiscard]] std::expected<std::string, ProcessError> resolve_program(const std::string& program,
                                                                       std::string_view path, int dir_fd) {
  if (program.empty()) return failure(ProcessErrorKind::program_not_found, ENOENT, program);
  // A name with a slash is returned unchecked; if it cannot be run, posix_spawn reports that
  // later.
  if (program.find('/') != std::string::npos) return program;
  int error = ENOENT;
  while (true) {
    const auto colon = path.find(':');
    const auto dir = path.substr(0, colon);
    // An empty entry is skipped, so it does not stand for the child's directory.
    if (!dir.empty()) {
      std::string candidate(dir);
      candidate += '/';
      candidate += program;
      struct stat info {};
      // A relative candidate is looked up from dir_fd, because the child changes to that directory
      // before the exec. An absolute one ignores it.
      if (::fstatat(dir_fd, candidate.c_str(), &info, 0) == 0) {
        if (S_ISREG(info.st_mode) && ::faccessat(dir_fd, candidate.c_str(), X_OK, AT_EACCESS) == 0)
          return candidate;
        error = EACCES;
      }
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return failure(error == EACCES ? ProcessErrorKind::permission_denied
                                 : ProcessErrorKind::program_not_found,
                 error, program);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Close-on-exec is set as the pipe is created, so a spawn on another thread cannot inherit it in
// between. Only a read end kept by the parent is made non-blocking; the child's ends and the stdin
// write end block as usual. The error is the errno value.
[[nodiscard]] std::expected<Pipe, int> make_pipe(bool parent_reads) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  const int parent_end = parent_reads ? pipe.read.get() : pipe.write.get();
  if (parent_reads) ::fcntl(parent_end, F_SETFL, ::fcntl(parent_end, F_GETFL) | O_NONBLOCK);
  return pipe;
}

// Owns the two posix_spawn objects and frees them on every return path; copying is barred because
// both copies would destroy them.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Group 0 means a new group whose id is the child's own pid. Ignored signals and the signal mask
  // survive an exec, so both are reset explicitly.
  void own_group_clean_signals() {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setflags(&attributes_,
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&attributes_, 0);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
  }
  // The duplicate does not carry close-on-exec, so the target stays open through the exec while
  // the original closes.
  void dup_to(int fd, int target) { ::posix_spawn_file_actions_adddup2(&actions_, fd, target); }
  void open_null(int target, int flags) {
    ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0);
  }
  void change_directory(int dir_fd) { ::posix_spawn_file_actions_addfchdir_np(&actions_, dir_fd); }
  // Must be queued last, since it also closes the descriptors that earlier actions duplicate from
  // or change directory to.
  void close_the_rest() { ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }

  int spawn(pid_t& pid, const std::string& path, char* const argv[], char* const envp[]) {
    return ::posix_spawn(&pid, path.c_str(), &actions_, &attributes_, argv, envp);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Builds argv: first becomes argv[0] and a null pointer ends the list, so two arguments give four
// pointers. The strings are borrowed and must outlive the spawn.
std::vector<char*> pointers(const std::string& first, const std::vector<std::string>& rest) {
  std::vector<char*> result;
  result.reserve(rest.size() + 2);
  result.push_back(const_cast<char*>(first.c_str()));
  for (const auto& item : rest) result.push_back(const_cast<char*>(item.c_str()));
  result.push_back(nullptr);
  return result;
}

std::vector<char*> pointers(const std::vector<std::string>& items) {
  std::vector<char*> result;
  result.reserve(items.size() + 1);
  for (const auto& item : items) result.push_back(const_cast<char*>(item.c_str()));
  result.push_back(nullptr);
  return result;
}

ProcessErrorKind kind_of_exec_error(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ProcessErrorKind::program_not_found;
    case EACCES:
    case EPERM:
      return ProcessErrorKind::permission_denied;
    default:
      return ProcessErrorKind::spawn_failed;
  }
}

// Wires one output stream; returns the parent's read end, if any.
[[nodiscard]] std::expected<UniqueFd, int> setup_output(SpawnSetup& setup, OutputMode mode, int target,
                                                        std::vector<UniqueFd>& child_ends) {
  // A mode that is neither discard nor pipe queues nothing, so the child shares the parent's
  // stream.
  if (mode == OutputMode::discard) setup.open_null(target, O_WRONLY);
  if (mode != OutputMode::pipe) return UniqueFd();
  auto pipe = make_pipe(true);
  if (!pipe) return std::unexpected(pipe.error());
  setup.dup_to(pipe->write.get(), target);
  child_ends.push_back(std::move(pipe->write));
  return std::move(pipe->read);
}

}  // namespace

[[nodiscard]] std::expected<SpawnedProcess, ProcessError> spawn_process(const Command& spec) {
  if (auto bad = find_nul(spec)) return failure(ProcessErrorKind::invalid_argument, EINVAL, *bad);

  UniqueFd dir;
  if (spec.working_directory) {
    // The same descriptor serves the program search and the child's change of directory, so both
    // use one directory even if the path is renamed meanwhile.
    dir.reset(::open(spec.working_directory->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
      return failure(ProcessErrorKind::bad_working_directory, errno, *spec.working_directory);
  }
  const auto environment = child_environment(spec.environment);
  auto path = resolve_program(spec.program, path_variable(environment),
                              dir.valid() ? dir.get() : AT_FDCWD);
  if (!path) return std::unexpected(path.error());

  SpawnSetup setup;
  setup.own_group_clean_signals();
  SpawnedProcess child;
  // Until the parent's copy of a write end is closed, its reader would not see end of file.
  std::vector<UniqueFd> child_ends;  // closed here once the child has its copies

  if (spec.stdin_mode == StdinMode::null) setup.open_null(0, O_RDONLY);
  if (spec.stdin_mode == StdinMode::pipe) {
    auto pipe = make_pipe(false);
    if (!pipe) return failure(ProcessErrorKind::spawn_failed, pipe.error(), spec.program);
    setup.dup_to(pipe->read.get(), 0);
    child_ends.push_back(std::move(pipe->read));
    child.stdin_write = std::move(pipe->write);
  }
  auto out = setup_output(setup, spec.stdout_mode, 1, child_ends);
  if (!out) return failure(ProcessErrorKind::spawn_failed, out.error(), spec.program);
  auto err = setup_output(setup, spec.stderr_mode, 2, child_ends);
  if (!err) return failure(ProcessErrorKind::spawn_failed, err.error(), spec.program);
  child.stdout_read = std::move(*out);
  child.stderr_read = std::move(*err);
  if (dir.valid()) setup.change_directory(dir.get());
  setup.close_the_rest();

  const auto argv = pointers(spec.program, spec.args);
  const auto envp = pointers(environment);
  // The resolved path is what gets executed, while argv[0] stays the name as the caller wrote it.
  const int error = setup.spawn(child.pid, *path, argv.data(), envp.data());
  if (error != 0) return failure(kind_of_exec_error(error), error, spec.program);
  // The child is not reaped yet, so its pid cannot have been reused. A failed call gives -1, which
  // leaves pidfd invalid.
  child.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  return child;
}

}  // namespace zarn::platform::process
