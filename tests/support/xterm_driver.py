#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal whose screen is a headless xterm.js (xterm_screen.js), for
the e2e tests that read the terminal's whole buffer, scrollback included, after resizes.

  xterm_driver.py [--size 120x40] [--answers true|top-left|silent|late-once:S] [--record PATH]
                  [--time-limit S] [--tmux-env] SCENARIO.json -- COMMAND...

Everything the command writes goes to the emulator (and to PATH with --record; PATH.marks.json
then holds the recording's length at each resize, as {"resizes": [[offset, cols, rows], ...]}).
--answers says who answers the terminal's queries: `true` passes the emulator's own replies back
to the command; `top-left` answers every cursor position query (ESC[6n) with ESC[1;1R itself and
drops the emulator's replies; `silent` answers nothing; `late-once:S` passes the emulator's replies
back like `true`, but holds the first cursor position report after the first resize S seconds
(the replies after it wait behind it, as on any byte stream).
--tmux-env puts TMUX=/tmp/fake,1,0 in the command's environment, as a terminal started from a
shell in tmux hands it down.

The scenario is a JSON list of steps, run in order:
  {"shell": N}                      before the start: N lines "shell line NNN" straight into the
                                    emulator, as a shell's output before the command
  {"start": true}                   starts the command
  {"wait": REGEX, "timeout": S}     until a line of the buffer matches (re.search); with
                                    "absent": true until none does in 3 dumps in a row (a dump can
                                    fall inside an update); with "screen": true only the visible
                                    rows count; "poll": S between dumps (default 0.1)
  {"type": TEXT}                    the keys, 10 ms apart
  {"enter": true}                   Enter
  {"resize": [COLS, ROWS]}          the emulator first, then (once it has synced) the pty's size,
                                    which sends SIGWINCH, as a real window does
  {"sleep": S}
  {"dump": PATH}                    the emulator's dump (see xterm_screen.js) as JSON
  {"quit": true}                    Ctrl+C twice, then waits for the command to end
The command's output is read all along, so it is never held up. The driver gives up after
--time-limit seconds (default 60) or a step's timeout, kills what it started and exits 1 with a
message; a command that ends with a failure on "quit", or before a step that needs it, fails it too.
A command still running at the scenario's end is killed.
"""
import argparse
import base64
import fcntl
import json
import os
import queue
import re
import select
import struct
import subprocess
import sys
import termios
import threading
import time

from pty_driver import PtyChild

HERE = os.path.dirname(os.path.abspath(__file__))
CURSOR_QUERY = b"\x1b[6n"
CURSOR_ANSWER = b"\x1b[1;1R"
CURSOR_REPORT = re.compile(rb"\x1b\[\d+;\d+R")
FAKE_TMUX = "/tmp/fake,1,0"
KEY_GAP_S = 0.01
POLL_S = 0.1
GONE_DUMPS = 3
EXIT_TIMEOUT_S = 10


class Failure(Exception):
    pass


class Emulator:
    """xterm_screen.js as a child; a thread reads its messages so that it never blocks on us."""

    def __init__(self, cols, rows):
        self.proc = subprocess.Popen(["node", os.path.join(HERE, "xterm_screen.js"), str(cols), str(rows)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.messages = queue.Queue()
        self.replies = queue.Queue()
        self.sync_id = 0
        # Wakes the pty's select as soon as a reply comes, so that answers are not held up.
        self.wake_r, self.wake_w = os.pipe()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            message = json.loads(line)
            if "reply" in message:
                self.replies.put(base64.b64decode(message["reply"]))
                os.write(self.wake_w, b"r")
            else:
                self.messages.put(message)
        self.messages.put(None)

    def send(self, message):
        try:
            self.proc.stdin.write((json.dumps(message) + "\n").encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            raise Failure("the emulator has ended")

    def write(self, data):
        self.send({"write": base64.b64encode(data).decode()})

    def answer(self, key, deadline, pump):
        """The next message of the emulator holding `key`, reading the pty meanwhile."""
        while True:
            try:
                message = self.messages.get(timeout=0.01)
            except queue.Empty:
                if time.monotonic() > deadline:
                    raise Failure(f"the emulator did not answer ({key})")
                pump(0)
                continue
            if message is None:
                raise Failure("the emulator has ended")
            if "error" in message:
                raise Failure(f"the emulator: {message['error']}")
            if key in message:
                return message[key]

    def sync(self, deadline, pump):
        self.sync_id += 1
        self.send({"sync": self.sync_id})
        while self.answer("synced", deadline, pump) != self.sync_id:
            pass

    def dump(self, deadline, pump):
        self.send({"dump": True})
        return self.answer("dump", deadline, pump)

    def close(self):
        end_child(self.proc)


class Pty(PtyChild):
    """The command on a fresh pty: its own session, the pty as its controlling terminal."""

    def __init__(self, command, cols, rows):
        super().__init__(command, cols, rows)
        self.closed = False

    def resize(self, cols, rows):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


class Driver:
    def __init__(self, args, command):
        self.cols, self.rows = args.size
        self.answers, _, late = args.answers.partition(":")
        self.late_s = float(late or 0)
        self.late_until = None  # late-once: replies wait until then, from the held cursor report on
        self.held = []
        self.command = command
        if args.tmux_env:  # the command's environment; the emulator does not look at it
            os.environ["TMUX"] = FAKE_TMUX
        self.deadline = time.monotonic() + args.time_limit
        self.record = open(args.record, "wb") if args.record else None
        self.record_path = args.record
        self.recorded = 0
        self.resizes = []
        self.tail = b""  # the last bytes read, for a query cut between two reads
        self.pty = None
        self.emulator = Emulator(self.cols, self.rows)

    def pump(self, timeout_s):
        """Moves what the command writes to the emulator, and answers its queries; true when
        something came."""
        self.forward_replies()
        if self.pty is None or self.pty.closed:
            time.sleep(max(0.0, min(timeout_s, 0.01)))
            return False
        wake = self.emulator.wake_r
        ready, _, _ = select.select([self.pty.master, wake], [], [], max(0.0, timeout_s))
        if wake in ready:
            os.read(wake, 4096)
            self.forward_replies()
        if self.pty.master not in ready:
            return False
        try:
            chunk = os.read(self.pty.master, 65536)
        except OSError:  # EIO: the last holder of the slave side has gone
            chunk = b""
        if not chunk:
            self.pty.closed = True
            return False
        if self.record:
            self.record.write(chunk)
        self.recorded += len(chunk)
        self.emulator.write(chunk)
        if self.answers == "top-left":
            seen = self.tail + chunk
            for _ in range(seen.count(CURSOR_QUERY)):
                self.to_pty(CURSOR_ANSWER)
            self.tail = seen[-(len(CURSOR_QUERY) - 1):]  # too short to hold a whole query
        self.forward_replies()
        return True

    def forward_replies(self):
        if self.held and time.monotonic() >= self.late_until:
            for reply in self.held:
                self.to_pty(reply)
            self.held = []
        while True:
            try:
                reply = self.emulator.replies.get_nowait()
            except queue.Empty:
                return
            if self.answers == "late-once" and self.late_until is None and self.resizes and CURSOR_REPORT.fullmatch(reply):
                self.late_until = time.monotonic() + self.late_s
            if self.held or (self.late_until and time.monotonic() < self.late_until):
                self.held.append(reply)  # nothing overtakes the late report
            elif self.answers in ("true", "late-once"):
                self.to_pty(reply)

    def to_pty(self, data):
        if self.pty is not None and not self.pty.closed:
            try:
                os.write(self.pty.master, data)
            except OSError:
                pass

    def pump_for(self, seconds):
        nap_for(seconds, self.check_time, self.pump)

    def check_time(self):
        if time.monotonic() > self.deadline:
            raise Failure("the overall time limit passed")

    def needs_running(self, what):
        if self.pty is None:
            raise Failure(f"{what} before the command was started")
        if self.pty.exited():
            raise Failure(f"{what}, but the command has ended ({self.exit_text()})")

    def exit_text(self):
        return status_text(self.pty.status)

    def dump(self):
        return self.emulator.dump(min(self.deadline, time.monotonic() + 20), self.pump)

    def step(self, step):
        if "shell" in step:
            if self.pty is not None:
                raise Failure("shell lines after the command was started")
            count = step["shell"]
            self.emulator.write("".join(f"shell line {n:03d}\r\n" for n in range(1, count + 1)).encode())
        elif "start" in step:
            self.emulator.sync(self.deadline, self.pump)
            self.pty = Pty(self.command, self.cols, self.rows)
        elif "wait" in step:
            self.wait(step)
        elif "type" in step:
            for ch in step["type"]:
                self.needs_running("typing")
                self.to_pty(ch.encode())
                self.pump_for(KEY_GAP_S)
        elif "enter" in step:
            self.needs_running("Enter")
            self.to_pty(b"\r")
        elif "resize" in step:
            cols, rows = step["resize"]
            self.emulator.send({"resize": [cols, rows]})
            self.emulator.sync(self.deadline, self.pump)
            self.cols, self.rows = cols, rows
            if self.pty is not None:
                self.resizes.append([self.recorded, cols, rows])
                self.pty.resize(cols, rows)
        elif "sleep" in step:
            self.pump_for(step["sleep"])
        elif "dump" in step:
            with open(step["dump"], "w") as f:
                json.dump(self.dump(), f)
        elif "quit" in step:
            self.quit()
        else:
            raise Failure(f"unknown step {json.dumps(step)}")

    def wait(self, step):
        wait_for(step, self.dump, self.pump_for, self.deadline)

    def quit(self):
        self.needs_running("quitting")
        self.to_pty(b"\x03")
        self.pump_for(0.05)
        self.to_pty(b"\x03")
        end = min(self.deadline, time.monotonic() + EXIT_TIMEOUT_S)
        while not self.pty.exited():
            if time.monotonic() > end:
                raise Failure("the command did not end after Ctrl+C twice")
            self.pump(0.02)
        # What it wrote last may still be in the pty (a child of its may hold the pty open).
        while self.pump(0.2) and time.monotonic() < end:
            pass
        self.emulator.sync(self.deadline, self.pump)
        if self.exit_text() != "exit code 0":
            raise Failure(f"the command ended with {self.exit_text()}")

    def close(self):
        if self.pty is not None:
            self.pty.kill()
            os.close(self.pty.master)
        self.emulator.close()
        if self.record:
            self.record.close()
            with open(self.record_path + ".marks.json", "w") as f:
                json.dump({"resizes": self.resizes}, f)


def end_child(proc):
    """A child that reads its stdin until the end: closes it, gives the child 5 s, then kills it."""
    try:
        proc.stdin.close()
    except BrokenPipeError:
        pass
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def nap_for(seconds, check_time, nap=time.sleep):
    """Spends `seconds` in naps of at most 50 ms, checking the overall time limit before each."""
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        check_time()
        nap(min(left, 0.05))


def wait_for(step, dump, pause, deadline):
    """A "wait" step: dumps (by `dump`) until one matches, pausing by `pause` between them."""
    pattern = re.compile(step["wait"])
    absent = step.get("absent", False)
    end = min(deadline, time.monotonic() + step.get("timeout", 10))
    lacking = 0
    while True:
        shown = dump()
        lines = shown["screen"] if step.get("screen") else shown["lines"]
        lacking = 0 if any(pattern.search(line) for line in lines) else lacking + 1
        if (lacking >= GONE_DUMPS) if absent else not lacking:
            return
        if time.monotonic() > end:
            what = "no line" if absent else "a line"
            raise Failure(f"timed out waiting for {what} matching /{step['wait']}/; the screen:\n"
                          + "\n".join(shown["screen"]))
        pause(step.get("poll", POLL_S))


def status_text(status):
    """A wait status as the failures name it."""
    if os.WIFSIGNALED(status):
        return f"signal {os.WTERMSIG(status)}"
    return f"exit code {os.waitstatus_to_exitcode(status)}"


def parse_answers(text):
    if text in ("true", "top-left", "silent") or re.fullmatch(r"late-once:\d+(\.\d*)?", text):
        return text
    raise argparse.ArgumentTypeError(f"not an answers mode: {text}")


def parse_size(text):
    cols, rows = text.lower().split("x")
    return int(cols), int(rows)


def run(driver_class, name, doc, answers, flags=()):
    """The command line (see the doc above), shared with kitty_driver.py and tmux_driver.py: runs
    the scenario's steps with a driver_class(args, command) and reports the first failure under
    `name`. `answers` is the list of --answers values the driver takes, or a function that parses
    one; `flags` are more options without a value, for the driver to read from args."""
    argv = sys.argv[1:]
    if "--" not in argv:
        sys.exit(doc)
    split = argv.index("--")
    parser = argparse.ArgumentParser(usage=doc)
    parser.add_argument("scenario")
    parser.add_argument("--size", type=parse_size, default=(120, 40))
    if callable(answers):
        parser.add_argument("--answers", type=answers, default="true")
    else:
        parser.add_argument("--answers", choices=answers, default="true")
    for flag in flags:
        parser.add_argument(flag, action="store_true")
    parser.add_argument("--record")
    parser.add_argument("--time-limit", type=float, default=60)
    args = parser.parse_args(argv[:split])
    command = argv[split + 1:]
    if not command:
        sys.exit(doc)
    with open(args.scenario) as f:
        steps = json.load(f)
    driver = None
    try:
        driver = driver_class(args, command)
        for number, step in enumerate(steps, 1):
            driver.check_time()
            try:
                driver.step(step)
            except Failure as failure:
                raise Failure(f"step {number} {json.dumps(step)}: {failure}")
    except Failure as failure:
        print(f"{name}: FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        if driver is not None:
            driver.close()
    return 0


def main():
    return run(Driver, "xterm_driver", __doc__, parse_answers, ["--tmux-env"])


if __name__ == "__main__":
    sys.exit(main())
