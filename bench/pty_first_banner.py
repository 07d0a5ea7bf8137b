#!/usr/bin/env python3
"""Runs zarn's full-screen session on a pseudo-terminal for the TUI benchmarks.

The terminal is 120x40 and answers every cursor-position query ("\\x1b[6n") with where the cursor
really is, followed through the bytes written by a small terminal model (pty_screen.py); a
session can be told to answer late, or to answer every query with "\\x1b[1;1R" as some terminals do.
Once the banner box's first corner ("╭") arrives, zarn is told to quit with two Ctrl+C bytes and
is reaped.

  startup RUNS COMMAND...   time from just before exec to the first "╭", RUNS times; prints
                            "median_ms best_ms worst_ms"
  idle SECONDS COMMAND...   after the banner and a settling second, the CPU time the process
                            spends over SECONDS of idling; prints a report

The command runs in the current directory with the current environment.
"""
import fcntl
import os
import select
import signal
import statistics
import struct
import sys
import termios
import time

import pty_screen

COLUMNS, ROWS = 120, 40
TOP_LEFT_ANSWER = b"\x1b[1;1R"
QUERY = b"\x1b[6n"
BANNER = "╭".encode()
QUIT = b"\x03\x03"
BANNER_TIMEOUT_S = 10
EXIT_TIMEOUT_S = 10
SETTLE_S = 1.0


class Session:
    """zarn on a fresh pty; `started_ns` is the monotonic time the child took just before exec.

    Cursor queries are answered `answer_delay_s` late, with the real position or, when
    `top_left` is set, with 1;1. `screen` is the terminal model; `screen.queries` counts them."""

    def __init__(self, command, answer_delay_s=0.0, top_left=False):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        clock_read, clock_write = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(master)
                os.close(clock_read)
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                if slave > 2:
                    os.close(slave)
                os.set_inheritable(clock_write, False)
                started = time.monotonic_ns()
                os.write(clock_write, str(started).encode())
                os.execve(command[0], command, os.environ)
            finally:
                os._exit(127)
        os.close(slave)
        os.close(clock_write)
        self.pid = pid
        self.master = master
        self.started_ns = int(os.read(clock_read, 64) or b"0")
        os.close(clock_read)
        self.output = bytearray()
        self.model = pty_screen.Screen(COLUMNS, ROWS)
        self.unmodelled = bytearray()  # read, not yet followed by the model
        self.answer_delay_s = answer_delay_s
        self.top_left = top_left
        self.due = []  # (monotonic time, answer) not yet sent
        self.closed = False
        self.status = None

    def send_due(self):
        now = time.monotonic()
        while self.due and self.due[0][0] <= now:
            os.write(self.master, self.due.pop(0)[1])

    def pump(self, timeout_s):
        """Reads what is there within `timeout_s`, answering cursor queries; false once closed."""
        if self.closed:
            return False
        self.send_due()
        wait = max(0.0, timeout_s)
        if self.due:
            wait = min(wait, max(0.0, self.due[0][0] - time.monotonic()))
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            self.send_due()
            return True
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # EIO: the last holder of the slave side has gone
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.output += chunk
        self.unmodelled += chunk
        # The model follows the bytes only when a query needs its answer (one may straddle two
        # reads) or the screen is looked at: a long answer is megabytes that the model would
        # take longer to follow than zarn takes to write, and that time is no part of zarn's.
        queried = QUERY in self.output[-(len(chunk) + len(QUERY) - 1):]
        for answer in self.follow() if queried else ():
            answer = TOP_LEFT_ANSWER if self.top_left and answer.endswith(b"R") else answer
            if self.answer_delay_s > 0:
                self.due.append((time.monotonic() + self.answer_delay_s, answer))
            else:
                os.write(self.master, answer)
        self.send_due()
        return True

    @property
    def screen(self):
        """The terminal model, brought up to date with everything read."""
        self.follow()
        return self.model

    def follow(self):
        """Feeds the model what it has not seen; the cursor answers that were due in it."""
        if not self.unmodelled:
            return []
        answers = self.model.feed(bytes(self.unmodelled))
        self.unmodelled.clear()
        return answers

    def wait_for_banner(self):
        """The monotonic time the first "╭" was read."""
        deadline = time.monotonic() + BANNER_TIMEOUT_S
        while BANNER not in self.output:
            if time.monotonic() > deadline or not self.pump(deadline - time.monotonic()):
                self.kill()
                tail = bytes(self.output[-400:]).decode(errors="replace")
                sys.exit(f"no banner from zarn; its last output: {tail!r}")
        return time.monotonic_ns()

    def idle(self, seconds):
        """Keeps reading (and answering) for `seconds`."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            if not self.pump(left):
                sys.exit("zarn exited while idle")

    def type_message(self, text=b"go"):
        """Once the banner is up, types `text` at a person's pace, without the Enter."""
        self.wait_for_banner()
        self.idle(0.3)
        os.write(self.master, text)
        self.idle(0.2)

    def time_answer(self, marker, timeout_s, failure):
        """Presses Enter and reads until `marker` shows: the seconds from the Enter. Kills zarn
        and exits with `failure` when it does not show within `timeout_s`."""
        scanned = len(self.output)
        started = time.monotonic()
        os.write(self.master, b"\r")
        deadline = started + timeout_s
        while self.output.find(marker, scanned) < 0:
            scanned = max(scanned, len(self.output) - len(marker))
            if time.monotonic() > deadline or not self.pump(deadline - time.monotonic()):
                self.kill()
                sys.exit(failure)
        return time.monotonic() - started

    def quit(self):
        os.write(self.master, QUIT)
        deadline = time.monotonic() + EXIT_TIMEOUT_S
        while time.monotonic() < deadline:
            if not self.pump(0.05):
                time.sleep(0.005)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
                break
        else:
            self.kill()
            sys.exit("zarn did not quit after two Ctrl+C")
        os.close(self.master)
        code = os.waitstatus_to_exitcode(self.status)
        if code != 0:
            sys.exit(f"zarn exited with {code}")

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass


def startup(runs, command):
    times = []
    for _ in range(runs):
        session = Session(command)
        seen = session.wait_for_banner()
        times.append((seen - session.started_ns) / 1e6)
        session.quit()
    print(f"{statistics.median(times):.1f} {min(times):.1f} {max(times):.1f}")


def tasks(pid):
    return sorted(int(t) for t in os.listdir(f"/proc/{pid}/task"))


def process_ticks(pid):
    """utime + stime of the whole process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def task_sample(pid, tid):
    """(comm, run time in ns, voluntary + involuntary context switches) of one thread."""
    base = f"/proc/{pid}/task/{tid}"
    try:
        with open(f"{base}/comm") as f:
            comm = f.read().strip()
        with open(f"{base}/schedstat") as f:
            run_ns = int(f.read().split()[0])
        switches = 0
        with open(f"{base}/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
        return comm, run_ns, switches
    except FileNotFoundError:
        return None


def snapshot(pid):
    return process_ticks(pid), {tid: s for tid in tasks(pid) if (s := task_sample(pid, tid))}


def idle(seconds, command):
    tick_ms = 1000 / os.sysconf("SC_CLK_TCK")
    session = Session(command)
    session.wait_for_banner()
    session.idle(SETTLE_S)
    ticks_before, threads_before = snapshot(session.pid)
    session.idle(seconds)
    ticks_after, threads_after = snapshot(session.pid)
    session.quit()

    cpu_ms = (ticks_after - ticks_before) * tick_ms
    print(f"idle window {seconds:g} s (after the banner and {SETTLE_S:g} s settling)")
    print(f"CPU (utime+stime, /proc/PID/stat): {cpu_ms:.0f} ms  ({cpu_ms * 60 / seconds:.0f} ms per 60 s,"
          f" {tick_ms:g} ms ticks)")
    total_ns = 0
    for tid, (comm, run_ns, switches) in sorted(threads_after.items()):
        comm0, run0, switches0 = threads_before.get(tid, (comm, 0, 0))
        total_ns += run_ns - run0
        print(f"  thread {tid:>7} {comm:<16} run {(run_ns - run0) / 1e6:8.3f} ms"
              f"  wake-ups {(switches - switches0) / seconds:8.1f}/s")
    gone = set(threads_before) - set(threads_after)
    if gone:
        print(f"  threads that ended in the window: {sorted(gone)}")
    print(f"CPU (sum of thread run times, schedstat): {total_ns / 1e6:.2f} ms")
    started_ns = sum(run_ns for _, run_ns, _ in threads_before.values())
    print(f"for comparison, start-up before the window: {ticks_before * tick_ms:.0f} ms (stat),"
          f" {started_ns / 1e6:.2f} ms (schedstat)")


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("startup", "idle"):
        sys.exit(__doc__)
    mode, amount, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    if mode == "startup":
        startup(int(amount), command)
    else:
        idle(float(amount), command)


if __name__ == "__main__":
    main()
