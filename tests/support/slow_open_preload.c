// A file on a stalled network file system, for LD_PRELOAD: opening the file named by
// ZARN_SLOW_PATH first waits ZARN_SLOW_SECONDS (default 20) in the kernel, in the kind of wait
// such a file system's calls make, which only a fatal signal cuts short: a signal with a handler
// aimed at the waiting thread is taken when the wait is over. The wait is a vfork's, for a child
// that sleeps with every signal blocked; the child writes its pid to ZARN_SLOW_MARK as the wait
// begins, so that a test knows the stall is on, and can end the child.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct stall {
  struct timespec left;
  const char* mark;
};

static char child_stack[64 * 1024] __attribute__((aligned(16)));

// Raw system calls only: the child shares its parent's memory, the parent's errno included.
static int sleeping_child(void* argument) {
  struct stall* stall = argument;
  sigset_t all;
  sigfillset(&all);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, NULL, sizeof(long));
  if (stall->mark != NULL) {
    char digits[24];
    int at = sizeof digits;
    digits[--at] = '\n';
    for (long pid = syscall(SYS_getpid); pid > 0; pid /= 10) digits[--at] = (char)('0' + pid % 10);
    const long fd = syscall(SYS_openat, AT_FDCWD, stall->mark, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    syscall(SYS_write, fd, digits + at, sizeof digits - at);
    syscall(SYS_close, fd);
  }
  while (syscall(SYS_nanosleep, &stall->left, &stall->left) != 0) {
  }
  syscall(SYS_exit, 0);
  return 0;
}

static void stall_on(const char* path) {
  const char* slow = getenv("ZARN_SLOW_PATH");
  if (slow == NULL || path == NULL || strcmp(path, slow) != 0) return;
  const char* seconds = getenv("ZARN_SLOW_SECONDS");
  static struct stall stall;
  stall.left.tv_sec = seconds != NULL ? atoi(seconds) : 20;
  stall.left.tv_nsec = 0;
  stall.mark = getenv("ZARN_SLOW_MARK");
  // Exits unannounced (no SIGCHLD); reaped here.
  const pid_t child = clone(sleeping_child, child_stack + sizeof child_stack, CLONE_VM | CLONE_VFORK, &stall);
  if (child > 0) waitpid(child, NULL, __WCLONE);
}

#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))
typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

static mode_t mode_of(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

// The calls that open a file by its path, each waiting first when the path is the slow one.
#define STALLING(name, type, ...)                                         \
  int name(__VA_ARGS__ const char* path, int flags, ...) {                \
    va_list arguments;                                                    \
    va_start(arguments, flags);                                           \
    const mode_t mode = mode_of(flags, arguments);                        \
    va_end(arguments);                                                    \
    stall_on(path);                                                       \
    return NEXT(#name, type)(STALLING_DIRECTORY_##type path, flags, mode); \
  }
#define STALLING_DIRECTORY_open_fn
#define STALLING_DIRECTORY_openat_fn directory,

STALLING(open, open_fn)
STALLING(open64, open_fn)
STALLING(openat, openat_fn, int directory, )
STALLING(openat64, openat_fn, int directory, )
