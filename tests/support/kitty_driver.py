#!/usr/bin/env python3
"""Runs a command inside a real kitty, on an X display of its own (Xvfb), for the e2e tests that
read the terminal's whole buffer, scrollback included, after resizes. The command line and the
scenario are xterm_driver.py's:

  kitty_driver.py [--size 120x40] [--answers true] [--record PATH] [--time-limit S]
                  SCENARIO.json -- COMMAND...

kitty runs a small wrapper (this file, --inside) on its own pty. The wrapper prints the "shell"
lines, as a shell's output before the command, and at "start" forks the command onto that same
pty as the foreground job, with the driver's environment and working directory; it stays behind
after the command ends, as a shell would, so that the screen can still be read. The driver talks
to kitty over its remote control socket: send-text types, resize-os-window resizes (in cells),
get-text reads the screen and the scrollback.

kitty answers the command's queries itself, so --answers takes only `true`. --record PATH keeps
what the command wrote as kitty received it (kitty's --dump-bytes, less the wrapper's own bytes
before the start); PATH.marks.json holds the recording's length when each resize was asked for,
as {"resizes": [[offset, cols, rows], ...]}.

The steps are xterm_driver.py's (shell, start, wait, type, enter, resize, sleep, dump, quit), and
a dump is the same JSON as xterm_screen.js's: "lines" (the whole buffer, wrapped rows joined,
trailing blanks trimmed), "screen" (the visible rows, trailing blanks trimmed), "wrapped",
"cursor" [x, y], "baseY", "rows", "cols". A resize asks kitty for the new window size and goes
on at once, as a window edge being dragged: kitty waits until the size has been still for
0.1 s, then reflows and tells the command, so resizes close together reach the command as one.
A step that reads the screen, types or quits first waits until kitty has the size asked for last.

The display and kitty are ended (by pid) when the driver ends; so is a command still running.
"""
import base64
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

import xterm_driver
from xterm_driver import EXIT_TIMEOUT_S, KEY_GAP_S, Failure

START_TIMEOUT_S = 30
SIZE_TIMEOUT_S = 10
WATCHDOG_GRACE_S = 15
RC_TIMEOUT_S = 20
# Large enough for a few hundred columns at kitty's 10 pt cells.
DISPLAY_SIZE = "4096x2304x24"
KITTY_VERSION = [0, 26, 5]
RC_PREFIX = b"\x1bP@kitty-cmd"
RC_SUFFIX = b"\x1b\\"


def send_message(sock, message, lock=None):
    data = (json.dumps(message) + "\n").encode()
    if lock is None:
        sock.sendall(data)
    else:
        with lock:
            sock.sendall(data)


# ---- inside kitty -------------------------------------------------------------------------


def write_all(data):
    while data:
        data = data[os.write(1, data):]


class Wrapper:
    """The program kitty runs: does what the driver asks over the control socket."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.lock = threading.Lock()
        self.child = None
        # Taking the terminal back from the command's job must not stop us.
        for sig in (signal.SIGTTOU, signal.SIGTTIN, signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP):
            signal.signal(sig, signal.SIG_IGN)

    def reply(self, message):
        send_message(self.sock, message, self.lock)

    def run(self):
        self.reply({"hello": os.getpid()})
        for line in self.sock.makefile("rb"):
            message = json.loads(line)
            if "print" in message:
                write_all(base64.b64decode(message["print"]))
                self.reply({"printed": True})
            elif "start" in message:
                self.start(message["start"], message["env"], message["cwd"])
            elif "sync" in message:
                self.sync()
                self.reply({"synced": True})

    def start(self, argv, env, cwd):
        self.child = os.fork()
        if self.child == 0:
            try:
                os.setpgid(0, 0)
                os.tcsetpgrp(0, os.getpid())
                # As a shell starts it (Python itself ignores SIGPIPE).
                for sig in (signal.SIGTTOU, signal.SIGTTIN, signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP,
                            signal.SIGPIPE):
                    signal.signal(sig, signal.SIG_DFL)
                os.chdir(cwd)
                os.execvpe(argv[0], argv, env)
            except OSError as error:
                os.write(2, f"kitty_driver: cannot run {argv[0]}: {error}\r\n".encode())
            os._exit(127)
        try:
            os.setpgid(self.child, self.child)
        except OSError:
            pass  # it has done so itself, or is gone already
        self.reply({"started": self.child})
        threading.Thread(target=self.reap, daemon=True).start()

    def reap(self):
        _, status = os.waitpid(self.child, 0)
        os.tcsetpgrp(0, os.getpgrp())
        self.reply({"exited": status})

    def sync(self):
        """Asks the terminal for its attributes and waits for the answer: kitty handles input in
        order, so by then it has parsed everything written before. Only while no command runs."""
        saved = termios.tcgetattr(0)
        try:
            tty.setraw(0)
            write_all(b"\x1b[c")
            answer = b""
            end = time.monotonic() + 10
            while not re.search(rb"\x1b\[\?[\d;]*c", answer) and time.monotonic() < end:
                if select.select([0], [], [], 0.1)[0]:
                    answer += os.read(0, 1024)
        finally:
            termios.tcsetattr(0, termios.TCSADRAIN, saved)


# ---- the driver ---------------------------------------------------------------------------


def end_process(process, timeout=5):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Display:
    """An Xvfb of our own: it picks a free display number and tells it on a pipe."""

    def __init__(self, deadline):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", DISPLAY_SIZE, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        try:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise Failure("Xvfb did not start")
                if select.select([read_end], [], [], 0.1)[0]:
                    chunk = os.read(read_end, 64)
                    if not chunk:
                        raise Failure("Xvfb did not start")
                    number += chunk
        finally:
            os.close(read_end)
        self.name = ":" + number.decode().strip()

    def close(self):
        end_process(self.process)


class Kitty:
    """kitty on the display, running the wrapper, and its remote control."""

    def __init__(self, display, tmp, size, record):
        self.tmp = tmp
        self.size_asked = size
        self.rc_path = os.path.join(tmp, "kitty.sock")
        self.control = socket.socket(socket.AF_UNIX)
        control_path = os.path.join(tmp, "control.sock")
        self.control.bind(control_path)
        self.control.listen(1)
        cols, rows = size
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "KITTY_WINDOW_ID", "KITTY_PID", "KITTY_LISTEN_ON", "KITTY_PUBLIC_KEY")}
        # kitty and Mesa keep their caches in the driver's directory, not in the test's HOME.
        env.update(DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", KITTY_CONFIG_DIRECTORY=tmp,
                   KITTY_CACHE_DIRECTORY=tmp, XDG_CACHE_HOME=tmp, XDG_RUNTIME_DIR=tmp)
        options = {"allow_remote_control": "yes", "linux_display_server": "x11", "font_size": "10",
                   "window_padding_width": "0", "remember_window_size": "no",
                   "initial_window_width": f"{cols}c", "initial_window_height": f"{rows}c",
                   "placement_strategy": "top-left", "scrollback_lines": "50000",
                   "enable_audio_bell": "no", "confirm_os_window_close": "0", "cursor_blink_interval": "0",
                   "shell_integration": "disabled", "update_check_interval": "0"}
        command = ["kitty", "--config", "NONE", "--listen-on", f"unix:{self.rc_path}"]
        for name, value in options.items():
            command += ["-o", f"{name}={value}"]
        if record:
            command += ["--dump-bytes", record]
        command += [sys.executable, os.path.abspath(__file__), "--inside", control_path]
        self.log_path = os.path.join(tmp, "kitty.log")
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(command, env=env, cwd=tmp, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
        self.messages = []
        self.cond = threading.Condition()
        self.conn = None

    def connect(self, deadline):
        """Waits for the wrapper to call and for the window to have its size."""
        self.control.settimeout(max(0.1, min(START_TIMEOUT_S, deadline - time.monotonic())))
        try:
            self.conn, _ = self.control.accept()
        except socket.timeout:
            raise Failure(f"kitty did not start the wrapper; its log:\n{self.log()}")
        self.conn.settimeout(None)
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("hello", deadline)
        self.wait_size(self.size_asked, deadline)

    def log(self):
        try:
            with open(self.log_path) as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def _read(self):
        for line in self.conn.makefile("rb"):
            with self.cond:
                self.messages.append(json.loads(line))
                self.cond.notify_all()
        with self.cond:
            self.messages.append(None)
            self.cond.notify_all()

    def tell(self, message):
        try:
            send_message(self.conn, message, self.lock)
        except OSError:
            raise Failure("the wrapper inside kitty has gone")

    def expect(self, key, deadline, keep=False):
        """The value of the wrapper's next message holding `key`."""
        with self.cond:
            while True:
                for message in self.messages:
                    if message is None:
                        raise Failure(f"the wrapper inside kitty has gone; kitty's log:\n{self.log()}")
                    if key in message:
                        if not keep:
                            self.messages.remove(message)
                        return message[key]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure(f"kitty's wrapper did not answer ({key})")
                self.cond.wait(min(left, 0.1))

    def has(self, key):
        with self.cond:
            return any(m is not None and key in m for m in self.messages)

    def command(self, cmd, no_response=False, **payload):
        """One remote control command, straight over kitty's socket; kitty answers none of those
        sent with `no_response` (send-text is one)."""
        message = {"cmd": cmd, "version": KITTY_VERSION, "no_response": no_response, "payload": payload}
        data = b""
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(RC_TIMEOUT_S)
                s.connect(self.rc_path)
                s.sendall(RC_PREFIX + json.dumps(message).encode() + RC_SUFFIX)
                if no_response:
                    return None
                while not data.endswith(RC_SUFFIX):
                    chunk = s.recv(1 << 20)
                    if not chunk:
                        break
                    data += chunk
        except OSError as error:
            raise Failure(f"kitty's remote control ({cmd}): {error}")
        if not data.startswith(RC_PREFIX) or not data.endswith(RC_SUFFIX):
            raise Failure(f"kitty's remote control ({cmd}) answered {data[:200]!r}")
        answer = json.loads(data[len(RC_PREFIX):-len(RC_SUFFIX)])
        if not answer.get("ok"):
            raise Failure(f"kitty's remote control ({cmd}): {answer.get('error', answer)}")
        return answer.get("data")

    def size(self):
        window = json.loads(self.command("ls"))[0]["tabs"][0]["windows"][0]
        return window["columns"], window["lines"]

    def wait_size(self, size, deadline):
        end = min(deadline, time.monotonic() + SIZE_TIMEOUT_S)
        while (now := self.size()) != tuple(size):
            if time.monotonic() > end:
                raise Failure(f"kitty is {now[0]}x{now[1]}, not {size[0]}x{size[1]}")
            time.sleep(0.02)

    def resize(self, cols, rows):
        self.command("resize-os-window", action="resize", unit="cells", width=cols, height=rows, incremental=False)

    def send_text(self, data):
        self.command("send-text", no_response=True, data="base64:" + base64.b64encode(data).decode())

    def dump(self):
        text = self.command("get-text", extent="all", cursor=True, wrap_markers=True)
        return parse_text(text, *self.size())

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.control.close()
        # Without the wrapper kitty closes its window and ends by itself.
        try:
            self.process.wait(3)
        except subprocess.TimeoutExpired:
            end_process(self.process)


def parse_text(text, cols, rows):
    """get-text with wrap markers and the cursor: every row ends with CR, a hard line end adds an
    LF; the cursor comes last as ESC[?25h ESC[row;colH and a cursor shape."""
    cursor = re.search(r"\x1b\[\?25[hl]\x1b\[(\d+);(\d+)H[^\n]*$", text)
    if cursor is None:
        raise Failure(f"kitty's text has no cursor: {text[-80:]!r}")
    body = text[:cursor.start()]
    all_rows = []  # [text, continues the row above]
    for line in body.split("\n"):
        parts = line.split("\r")
        if len(parts) > 1 and parts[-1] == "":
            parts.pop()
        for i, part in enumerate(parts):
            all_rows.append([part, i > 0])
    lines = []
    for row, wrapped in all_rows:
        if wrapped and lines:
            lines[-1] += row
        else:
            lines.append(row)
    base = max(0, len(all_rows) - rows)
    screen_rows = all_rows[base:]
    return {
        "lines": [line.rstrip() for line in lines],
        "screen": [row.rstrip() for row, _ in screen_rows],
        "wrapped": [y for y, (_, wrapped) in enumerate(screen_rows) if wrapped],
        "cursor": [int(cursor.group(2)) - 1, int(cursor.group(1)) - 1],
        "baseY": base,
        "rows": rows,
        "cols": cols,
    }


class Command:
    """The command the wrapper started, as xterm_driver's steps see a Pty: whether and how it
    has ended."""

    def __init__(self, kitty, pid):
        self.kitty = kitty
        self.pid = pid
        self.status = None

    def exited(self):
        if self.status is None and self.kitty.has("exited"):
            self.status = self.kitty.expect("exited", time.monotonic() + 1)
        return self.status is not None

    def kill(self):
        if not self.exited():
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


class Driver(xterm_driver.Driver):
    """xterm_driver's steps against kitty: its checks and waits are xterm_driver's own."""

    def __init__(self, args, command):
        self.size = args.size
        self.command_line = command
        self.deadline = time.monotonic() + args.time_limit
        self.record_path = args.record
        # Unix socket paths are short (108 bytes): a long TMPDIR gives way to /tmp.
        self.tmp = tempfile.mkdtemp(prefix="kitty-driver-", dir="/tmp" if len(tempfile.gettempdir()) > 60 else None)
        self.dump_path = os.path.join(self.tmp, "bytes.bin") if args.record else None
        self.record_start = 0
        self.resizes = []
        self.pending = None  # the size asked for last, until kitty has it
        self.pty = None  # the command, once started
        self.display = None
        self.kitty = None
        # The steps keep to the time limit; this ends everything should kitty itself hang.
        self.watchdog = threading.Timer(args.time_limit + WATCHDOG_GRACE_S, self.abort)
        self.watchdog.daemon = True
        self.watchdog.start()
        try:
            self.display = Display(self.deadline)
            self.kitty = Kitty(self.display.name, self.tmp, self.size, self.dump_path)
            self.kitty.connect(self.deadline)
        except BaseException:
            self.close()
            raise

    def abort(self):
        print("kitty_driver: FAIL: kitty stopped answering; the time limit has passed", file=sys.stderr)
        for pid in (self.pty and self.pty.pid, self.kitty and self.kitty.process.pid,
                    self.display and self.display.process.pid):
            if pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        shutil.rmtree(self.tmp, ignore_errors=True)
        os._exit(1)

    def recorded(self):
        try:
            return os.path.getsize(self.dump_path) - self.record_start
        except OSError:
            return 0

    def settle(self):
        if self.pending is not None:
            self.kitty.wait_size(self.pending, self.deadline)
            self.pending = None

    def sync(self):
        """Everything written so far is on kitty's screen; only while the command is not running."""
        self.kitty.tell({"sync": True})
        self.kitty.expect("synced", min(self.deadline, time.monotonic() + 20))

    def dump(self):
        self.settle()
        return self.kitty.dump()

    def pump_for(self, seconds):
        """kitty reads the command's output itself: waiting is all there is to do."""
        xterm_driver.nap_for(seconds, self.check_time)

    def send(self, data):
        self.settle()
        self.kitty.send_text(data)

    def step(self, step):
        actions = {"shell": self.shell, "start": self.start, "wait": self.wait, "type": self.type_keys,
                   "enter": self.enter, "resize": self.resize, "sleep": self.pump_for, "dump": self.dump_to,
                   "quit": self.quit}
        for key, action in actions.items():
            if key in step:
                return action(step) if key == "wait" else action(step[key])
        raise Failure(f"unknown step {json.dumps(step)}")

    def shell(self, count):
        if self.pty is not None:
            raise Failure("shell lines after the command was started")
        text = "".join(f"shell line {n:03d}\r\n" for n in range(1, count + 1))
        self.kitty.tell({"print": base64.b64encode(text.encode()).decode()})
        self.kitty.expect("printed", self.deadline)

    def start(self, _):
        self.settle()
        self.sync()
        if self.dump_path:
            self.record_start = os.path.getsize(self.dump_path)
        self.kitty.tell({"start": self.command_line, "env": dict(os.environ), "cwd": os.getcwd()})
        self.pty = Command(self.kitty, self.kitty.expect("started", self.deadline))

    def type_keys(self, text):
        for ch in text:
            self.needs_running("typing")
            self.send(ch.encode())
            self.pump_for(KEY_GAP_S)

    def enter(self, _):
        self.needs_running("Enter")
        self.send(b"\r")

    def resize(self, size):
        cols, rows = size
        if self.pty is not None and self.dump_path:
            self.resizes.append([self.recorded(), cols, rows])
        self.kitty.resize(cols, rows)
        self.pending = (cols, rows)

    def dump_to(self, path):
        with open(path, "w") as f:
            json.dump(self.dump(), f)

    def quit(self, _=None):
        self.needs_running("quitting")
        self.send(b"\x03")
        self.pump_for(0.05)
        self.send(b"\x03")
        end = min(self.deadline, time.monotonic() + EXIT_TIMEOUT_S)
        while not self.pty.exited():
            if time.monotonic() > end:
                raise Failure("the command did not end after Ctrl+C twice")
            time.sleep(0.02)
        self.sync()  # what it wrote last is on the screen
        if self.exit_text() != "exit code 0":
            raise Failure(f"the command ended with {self.exit_text()}")

    def close(self):
        self.watchdog.cancel()
        if self.pty is not None:
            self.pty.kill()
        if self.kitty is not None:
            self.kitty.close()
        if self.display is not None:
            self.display.close()
        if self.record_path:
            self.write_record()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write_record(self):
        data = b""
        if self.pty is not None:
            try:
                with open(self.dump_path, "rb") as f:
                    f.seek(self.record_start)
                    data = f.read()
            except OSError:
                pass
        with open(self.record_path, "wb") as f:
            f.write(data)
        with open(self.record_path + ".marks.json", "w") as f:
            json.dump({"resizes": self.resizes}, f)


def main():
    if sys.argv[1:2] == ["--inside"]:
        Wrapper(sys.argv[2]).run()
        return 0
    # kitty answers the command's queries itself: no other --answers
    return xterm_driver.run(Driver, "kitty_driver", __doc__, ["true"])


if __name__ == "__main__":
    sys.exit(main())
