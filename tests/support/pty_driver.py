#!/usr/bin/env python3
"""Drives zarn's full-screen session on a pseudo-terminal, typing as a person does, for the e2e
tests that depend on when keys arrive.

The terminal is 100x30 and answers every cursor-position query ("\\x1b[6n") with "\\x1b[1;1R",
as some terminals (and some multiplexers) do whatever the cursor's real place; with --silent it
never answers, as a terminal that does not know the query. The output is read and thrown away as
it comes, so zarn is never held up by a full terminal.

  start-typing RUNS AT TEXT RECORD_DIR [--load N] [--enter-gap S] -- COMMAND...
      RUNS times: starts COMMAND, types TEXT key by key AT seconds after the start (a key every
      KEY_GAP_S), then Enter (ENTER_GAP_S after the last key, or S), and waits for the loopback
      fake provider to record the next request in RECORD_DIR; its user text must be TEXT. Then
      quits with Ctrl+C twice. With --load N, N busy loops run beside it all along (started and
      stopped here). Prints one line per run and exits 1 when a run went wrong.
  exit-after AT TEXT LIMIT -- COMMAND...
      starts COMMAND, types TEXT and Enter key by key AT seconds after the start, and waits until
      zarn ends, LIMIT seconds at most counted from the start. Prints the time it took; exits 1
      when zarn did not end in time or ended with a failure.
  paste-at AT TEXT RECORD_DIR QUIET EXPECTED -- COMMAND...
      starts COMMAND and writes TEXT in one write AT seconds after the start, as a terminal that
      does not mark pastes delivers one; nothing may be sent within QUIET seconds. Then Enter
      must send the paste whole: the next request's user text must be EXPECTED.
  keys-flood BYTES RECORD_DIR [--lead ESCAPED] [--within S] -- COMMAND...
      once the input box is drawn, writes BYTES of words without a line break as fast as zarn
      takes them (a paste from a terminal without bracketed paste), after the bytes ESCAPED (a
      Python string escape, such as "\\x1b]" for a sequence that never ends) when given; then
      Ctrl+U and "@alice hi" with Enter at a person's pace: the next request must carry
      "@alice hi", within S seconds of the Enter when given. Prints one line of JSON: seconds to
      write the keys, from Enter to the request, and zarn's CPU seconds.

--silent (before the mode's words) makes the terminal leave cursor queries unanswered.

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
INPUT_BOX = "\u203a".encode()  # the prompt of the input box
answer_queries = True


def spawn_on_pty(command, columns, rows):
    """Starts `command` on a new pseudo-terminal of that size as its controlling terminal;
    returns its pid and the terminal's master end."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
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
    return pid, master


class PtyChild:
    """`command` on a fresh pty of that size (see spawn_on_pty); `status` once it has been reaped."""

    def __init__(self, command, columns, rows):
        self.pid, self.master = spawn_on_pty(command, columns, rows)
        self.status = None

    def exited(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
        return self.status is not None

    def kill(self):
        if not self.exited():
            try:
                os.kill(self.pid, signal.SIGKILL)
                _, self.status = os.waitpid(self.pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass


class Session(PtyChild):
    """COMMAND on a fresh pty; `started` is the monotonic time just before the fork."""

    def __init__(self, command):
        self.started = time.monotonic()
        super().__init__(command, COLUMNS, ROWS)
        self.tail = b""  # the last bytes read, for a query cut between two reads
        self.seen_input_box = False
        self.closed = False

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
        if answer_queries:
            for _ in range(seen.count(CURSOR_QUERY)):
                os.write(self.master, CURSOR_ANSWER)
        self.seen_input_box = self.seen_input_box or INPUT_BOX in seen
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


def cpu_seconds(pid):
    """User and system time of the process and its threads so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def next_request(session, record_dir, before, timeout_s=SEND_TIMEOUT_S):
    """The user text of the first request recorded after `before`, or None."""
    deadline = time.monotonic() + timeout_s
    new = []
    while not new and time.monotonic() < deadline:
        session.pump(0.02)
        new = sorted(set(records(record_dir)) - before)
    return sent_text(os.path.join(record_dir, new[0])) if new else None


def start_typing(runs, at, text, record_dir, load, command, enter_gap_s=ENTER_GAP_S):
    failures = 0
    busy = BusyLoops(load)
    try:
        for run in range(1, runs + 1):
            before = set(records(record_dir))
            session = Session(command)
            try:
                session.pump_until(session.started + at)
                session.type(text)
                session.pump_until(time.monotonic() + enter_gap_s)
                os.write(session.master, b"\r")
                got = next_request(session, record_dir, before)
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


def paste_at(at, text, record_dir, quiet_s, expected, command):
    before = set(records(record_dir))
    session = Session(command)
    try:
        session.pump_until(session.started + at)
        os.write(session.master, text.encode())
        session.pump_until(time.monotonic() + quiet_s)
        early = sorted(set(records(record_dir)) - before)
        if early:
            print(f"FAIL: the paste sent {sent_text(os.path.join(record_dir, early[0]))!r}")
            return 1
        os.write(session.master, b"\r")
        got = next_request(session, record_dir, before)
        quit_ok = session.quit()
    finally:
        session.close()
    if got != expected or not quit_ok:
        print(f"FAIL: Enter sent {got!r}, expected {expected!r}{'' if quit_ok else '; zarn did not quit'}")
        return 1
    print(f"nothing sent for {quiet_s} s; Enter sent {got!r}")
    return 0


def words(size):
    text = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor " * (size // 70 + 1))
    return text[:size].encode()


def keys_flood(size, record_dir, command, lead=b"", within_s=None):
    before = set(records(record_dir))
    session = Session(command)
    try:
        deadline = time.monotonic() + SEND_TIMEOUT_S
        while not session.seen_input_box and time.monotonic() < deadline:
            session.pump(0.05)
        if not session.seen_input_box:
            print("FAIL: no input box")
            return 1
        session.pump_until(time.monotonic() + 0.3)
        data = memoryview(lead + words(size))
        start = time.monotonic()
        cpu_start = cpu_seconds(session.pid)
        while data:
            _, writable, _ = select.select([session.master], [session.master], [], 1.0)
            if writable:
                n = os.write(session.master, data[:4096])
                data = data[n:]
            session.pump(0)
        written = time.monotonic() - start
        session.pump_until(time.monotonic() + 0.3)
        os.write(session.master, b"\x15")
        session.pump_until(time.monotonic() + 0.3)
        session.type("@alice hi")
        session.pump_until(time.monotonic() + ENTER_GAP_S)
        enter = time.monotonic()
        os.write(session.master, b"\r")
        got = next_request(session, record_dir, before, timeout_s=120)
        answered = time.monotonic() - enter
        cpu = cpu_seconds(session.pid) - cpu_start
        quit_ok = session.quit()
    finally:
        session.close()
    print(json.dumps({"bytes": size, "write_s": round(written, 3), "enter_to_request_s": round(answered, 3),
                      "cpu_s": round(cpu, 3), "sent": got if got is None or len(got) < 80 else got[:80] + "...",
                      "quit": quit_ok}))
    in_time = within_s is None or answered <= within_s
    return 0 if got == "@alice hi" and quit_ok and in_time else 1


def main():
    global answer_queries
    args = sys.argv[1:]
    if "--" not in args or not args:
        sys.exit(__doc__)
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    def option(name, default, convert):
        if name not in options:
            return default
        i = options.index(name)
        value = convert(options[i + 1])
        del options[i:i + 2]
        return value
    load = option("--load", 0, int)
    enter_gap_s = option("--enter-gap", ENTER_GAP_S, float)
    lead = option("--lead", b"", lambda text: text.encode().decode("unicode_escape").encode("latin-1"))
    within_s = option("--within", None, float)
    if "--silent" in options:
        options.remove("--silent")
        answer_queries = False
    mode = options[0] if options else ""
    if mode == "start-typing" and len(options) == 5:
        sys.exit(start_typing(int(options[1]), float(options[2]), options[3], options[4], load, command, enter_gap_s))
    if mode == "exit-after" and len(options) == 4:
        sys.exit(exit_after(float(options[1]), options[2], float(options[3]), command))
    if mode == "paste-at" and len(options) == 6:
        sys.exit(paste_at(float(options[1]), options[2], options[3], float(options[4]), options[5], command))
    if mode == "keys-flood" and len(options) == 3:
        sys.exit(keys_flood(int(options[1]), options[2], command, lead, within_s))
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
