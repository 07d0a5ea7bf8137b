#!/usr/bin/env python3
"""Drives zarn's full-screen session on a pseudo-terminal, typing as a person does, for the e2e
tests that depend on when keys arrive.

The terminal is 100x30 and answers every cursor-position query ("\\x1b[6n") with "\\x1b[1;1R",
as some terminals (and some multiplexers) do whatever the cursor's real place. The output is read
and thrown away as it comes, so zarn is never held up by a full terminal.

  start-typing RUNS AT TEXT RECORD_DIR [--load N] -- COMMAND...
      RUNS times: starts COMMAND, types TEXT key by key AT seconds after the start (a key every
      KEY_GAP_S), then Enter, and waits for the loopback fake provider to record the next request
      in RECORD_DIR; its user text must be TEXT. Then quits with Ctrl+C twice. With --load N, N
      busy loops run beside it all along (started and stopped here). Prints one line per run and
      exits 1 when a run went wrong.
  exit-after AT TEXT LIMIT -- COMMAND...
      starts COMMAND, types TEXT and Enter key by key AT seconds after the start, and waits until
      zarn ends, LIMIT seconds at most counted from the start. Prints the time it took; exits 1
      when zarn did not end in time or ended with a failure.

The command runs in the current directory with the current environment.
"""
import fcntl
import json
import os
import select
import signal
import struct
import sys
import termios
import time

COLUMNS, ROWS = 100, 30
CURSOR_QUERY = b"\x1b[6n"
CURSOR_ANSWER = b"\x1b[1;1R"
KEY_GAP_S = 0.06     # a quick typist
ENTER_GAP_S = 0.25   # a person's Enter comes a little after the last key
SEND_TIMEOUT_S = 15
EXIT_TIMEOUT_S = 10


class Session:
    """COMMAND on a fresh pty; `started` is the monotonic time just before the fork."""

    def __init__(self, command):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        self.started = time.monotonic()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(master)
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                if slave > 2:
                    os.close(slave)
                os.execvpe(command[0], command, os.environ)
            finally:
                os._exit(127)
        os.close(slave)
        self.pid = pid
        self.master = master
        self.tail = b""  # the last bytes read, for a query cut between two reads
        self.closed = False
        self.status = None

    def pump(self, timeout_s):
        """Reads what comes within `timeout_s`, answering cursor queries; false once closed."""
        if self.closed:
            return False
        ready, _, _ = select.select([self.master], [], [], max(0.0, timeout_s))
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # EIO: the last holder of the slave side has gone
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        seen = self.tail + chunk
        for _ in range(seen.count(CURSOR_QUERY)):
            os.write(self.master, CURSOR_ANSWER)
        self.tail = seen[-(len(CURSOR_QUERY) - 1):]
        if CURSOR_QUERY in self.tail:
            self.tail = b""
        return True

    def pump_until(self, deadline):
        while (left := deadline - time.monotonic()) > 0:
            if not self.pump(left):
                return False
        return True

    def type(self, text, gap_s=KEY_GAP_S):
        """Each character, then a pause, reading meanwhile."""
        for ch in text:
            os.write(self.master, ch.encode())
            self.pump_until(time.monotonic() + gap_s)

    def exited(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
        return self.status is not None

    def wait_exit(self, deadline):
        """True once zarn has ended, before `deadline`."""
        while not self.exited():
            if time.monotonic() > deadline:
                return False
            if not self.pump(0.02):
                time.sleep(0.005)
        return True

    def quit(self):
        os.write(self.master, b"\x03")
        self.pump_until(time.monotonic() + 0.05)
        os.write(self.master, b"\x03")
        if not self.wait_exit(time.monotonic() + EXIT_TIMEOUT_S):
            self.kill()
            return False
        return True

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass

    def close(self):
        if not self.exited():
            self.kill()
        os.close(self.master)


class BusyLoops:
    """N processes spinning on the CPU, for a loaded machine; stopped by stop()."""

    def __init__(self, count):
        self.pids = []
        for _ in range(count):
            pid = os.fork()
            if pid == 0:
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                end = time.monotonic() + 600  # never outlives a forgotten stop
                while time.monotonic() < end:
                    pass
                os._exit(0)
            self.pids.append(pid)

    def stop(self):
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        self.pids = []


def records(record_dir):
    return sorted(name for name in os.listdir(record_dir) if name.endswith(".json"))


def sent_text(path):
    with open(path) as f:
        body = json.load(f)["body"]
    content = body["messages"][-1]["content"]
    text = content if isinstance(content, str) else "".join(b.get("text", "") for b in content)
    return text.removeprefix("[user] ")


def start_typing(runs, at, text, record_dir, load, command):
    failures = 0
    busy = BusyLoops(load)
    try:
        for run in range(1, runs + 1):
            before = set(records(record_dir))
            session = Session(command)
            try:
                session.pump_until(session.started + at)
                session.type(text)
                session.pump_until(time.monotonic() + ENTER_GAP_S)
                os.write(session.master, b"\r")
                deadline = time.monotonic() + SEND_TIMEOUT_S
                new = []
                while not new and time.monotonic() < deadline:
                    session.pump(0.05)
                    new = sorted(set(records(record_dir)) - before)
                got = sent_text(os.path.join(record_dir, new[0])) if new else None
                quit_ok = session.quit()
            finally:
                session.close()
            if got == text and quit_ok:
                print(f"run {run}: sent {got!r}")
            else:
                failures += 1
                what = "nothing sent" if got is None else f"sent {got!r}"
                print(f"run {run}: FAIL: {what}{'' if quit_ok else ', and zarn did not quit'}")
    finally:
        busy.stop()
    return 1 if failures else 0


def exit_after(at, text, limit, command):
    session = Session(command)
    try:
        session.pump_until(session.started + at)
        session.type(text)
        session.pump_until(time.monotonic() + ENTER_GAP_S)
        os.write(session.master, b"\r")
        ended = session.wait_exit(session.started + limit)
        took = time.monotonic() - session.started
        if not ended:
            print(f"FAIL: zarn was still running {took:.1f} s after its start")
            return 1
        code = os.waitstatus_to_exitcode(session.status)
        print(f"zarn ended {took:.1f} s after its start, exit code {code}")
        return 0 if code == 0 else 1
    finally:
        session.close()


def main():
    args = sys.argv[1:]
    if "--" not in args or not args:
        sys.exit(__doc__)
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    load = 0
    if "--load" in options:
        i = options.index("--load")
        load = int(options[i + 1])
        del options[i:i + 2]
    mode = options[0] if options else ""
    if mode == "start-typing" and len(options) == 5:
        sys.exit(start_typing(int(options[1]), float(options[2]), options[3], options[4], load, command))
    if mode == "exit-after" and len(options) == 4:
        sys.exit(exit_after(float(options[1]), options[2], float(options[3]), command))
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
