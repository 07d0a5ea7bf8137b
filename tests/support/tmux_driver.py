#!/usr/bin/env python3
"""Runs a command in a pane of a private tmux server, for the e2e tests that read the terminal's
whole history after resizes: the command line, the steps and the dump of xterm_driver.py.

  tmux_driver.py [--size 120x40] [--answers true] [--record PATH] [--time-limit S]
                 [--no-tmux-env] SCENARIO.json -- COMMAND...

The server is `tmux -L <a socket of its own> -f /dev/null`, with a history of 50,000 rows, and
ends with the driver. Its pane runs this file as a wrapper (--pane), which prints the lines of
"shell" steps as a shell's output before the command and, on "start", runs COMMAND as its child
with the driver's environment and working directory; TERM, TMUX and TMUX_PANE are the pane's, as
in any tmux pane. --no-tmux-env leaves TMUX and TMUX_PANE out, as zarn sees it over ssh from a
tmux pane or under env -i. Once the command has ended the wrapper becomes a shell that holds the
terminal, as a user's would.

tmux answers the command's queries itself, so --answers takes only `true`. --record PATH keeps
what the command writes (from the start on, as tmux's control mode reports it); PATH.marks.json
then holds the recording's length at each resize, as {"resizes": [[offset, cols, rows], ...]}.

The steps are xterm_driver.py's, with one more:
  {"sh": COMMAND}                   before the start: COMMAND run by sh in the pane, on its
                                    terminal (such as "stty cols 80")
"resize" is resize-window -x COLS -y ROWS: tmux resizes the pane's terminal and tells the command
later, as it does when its own window changes size. A dump is the pane's, as JSON in the format
of xterm_screen.js: "lines" the whole history with wrapped rows joined (capture-pane -J), "screen"
the visible rows, "wrapped" those of them that continue the row above, "cursor", "cols", "rows",
and "baseY" the rows of history above the screen.
"""
import json
import os
import queue
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from xterm_driver import EXIT_TIMEOUT_S, KEY_GAP_S, Failure, end_child, nap_for, run, status_text, wait_for

COMMAND_TIMEOUT_S = 10
TMUX_VARIABLES = ("TMUX", "TMUX_PANE")
SESSION = "main"
STEP_KINDS = ("shell", "sh", "start", "wait", "type", "enter", "resize", "sleep", "dump", "quit")
OCTAL = re.compile(rb"\\([0-7]{3})")


# --- the pane's side -----------------------------------------------------------------------------

def run_pane(setup_path):
    """The pane's program: follows the driver's orders until "start", runs the command, writes
    its wait status, then holds the terminal as a shell."""
    with open(setup_path) as f:
        setup = json.load(f)
    # The terminal's signals are the command's; handlers (not SIG_IGN) are reset by exec.
    for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP):
        signal.signal(number, lambda *_: None)
    with open(setup["orders"]) as orders:
        for line in orders:
            order = json.loads(line)
            if "shell" in order:
                text = "".join(f"shell line {n:03d}\r\n" for n in range(1, order["shell"] + 1))
                os.write(1, text.encode())
            elif "sh" in order:
                subprocess.run(["sh", "-c", order["sh"]])
            acknowledge(setup, order)
            if "start" in order:
                break
    env = {name: value for name, value in setup["env"].items() if name not in TMUX_VARIABLES}
    env["TERM"] = os.environ.get("TERM", "tmux-256color")
    if setup["tmux_env"]:
        env.update({name: os.environ[name] for name in TMUX_VARIABLES if name in os.environ})
    try:
        child = subprocess.Popen(setup["command"], env=env, cwd=setup["cwd"])
    except OSError as error:
        write_whole(setup["status"], json.dumps({"error": str(error)}))
    else:
        write_whole(setup["pid"], str(child.pid))
        _, status = os.waitpid(child.pid, 0)
        write_whole(setup["status"], json.dumps({"status": status}))
    os.execvpe("sh", ["sh"], {**os.environ, "PS1": "$ "})


def acknowledge(setup, order):
    with open(setup["acks"], "a") as acks:
        acks.write(json.dumps(order) + "\n")


def write_whole(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


# --- the driver's side ---------------------------------------------------------------------------

class Control:
    """A control-mode client of the server: commands go in one per line, their output comes back
    between %begin and %end, and the pane's output as %output notifications, read by a thread
    all along so that tmux never holds the pane up."""

    def __init__(self, tmux, on_output):
        self.proc = subprocess.Popen(tmux + ["-C", "attach-session", "-t", SESSION],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.blocks = queue.Queue()
        self.on_output = on_output
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        block = None
        for line in self.proc.stdout:
            line = line.rstrip(b"\n")
            if block is not None:
                if line.startswith((b"%end ", b"%error ")) and line.split(b" ")[1:3] == block["guard"]:
                    if block["ours"]:
                        self.blocks.put((line.startswith(b"%end "), block["lines"]))
                    block = None
                else:
                    block["lines"].append(line.decode("utf-8", "replace"))
            elif line.startswith(b"%begin "):
                fields = line.split(b" ")
                block = {"guard": fields[1:3], "ours": fields[3:4] == [b"1"], "lines": []}
            elif line.startswith(b"%output "):
                _, _, data = line.split(b" ", 2)
                self.on_output(OCTAL.sub(lambda m: bytes([int(m.group(1), 8)]), data))
        self.blocks.put(None)

    def run(self, *commands, deadline=None):
        """The output lines of each command, run one after another with nothing between them."""
        try:
            self.proc.stdin.write((" ; ".join(commands) + "\n").encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            raise Failure("the tmux client has ended")
        end = min(deadline or float("inf"), time.monotonic() + COMMAND_TIMEOUT_S)
        outputs = []
        for command in commands:
            try:
                answer = self.blocks.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                raise Failure(f"tmux did not answer {command!r}")
            if answer is None:
                raise Failure(f"the tmux client ended during {command!r}")
            ok, lines = answer
            if not ok:
                raise Failure(f"tmux: {command!r}: {' '.join(lines)}")
            outputs.append(lines)
        return outputs

    def close(self):
        end_child(self.proc)
        self.reader.join(timeout=5)


def wrapped_rows(rows, joined):
    """The screen rows that continue the row above: each joined line takes as many rows as its
    text needs."""
    wrapped, i = [], 0
    for line in joined:
        if i >= len(rows):
            break
        text, want = rows[i], len(line.rstrip())
        i += 1
        while len(text.rstrip()) < want and i < len(rows):
            wrapped.append(i)
            text += rows[i]
            i += 1
    return wrapped


class Driver:
    def __init__(self, args, command):
        self.cols, self.rows = args.size
        self.deadline = time.monotonic() + args.time_limit
        self.record = open(args.record, "wb") if args.record else None
        self.record_path = args.record
        self.recorded = 0
        self.recording = False
        self.resizes = []
        self.started = False
        self.work = tempfile.mkdtemp(prefix="tmux-driver.")
        self.files = {name: os.path.join(self.work, name) for name in ("orders", "acks", "pid", "status", "setup")}
        os.mkfifo(self.files["orders"])
        env = {name: value for name, value in os.environ.items() if name not in TMUX_VARIABLES}
        with open(self.files["setup"], "w") as f:
            json.dump({"env": env, "cwd": os.getcwd(), "command": command, "tmux_env": not args.no_tmux_env,
                       **{name: self.files[name] for name in ("orders", "acks", "pid", "status")}}, f)
        self.tmux = ["tmux", "-L", f"zarn-driver-{os.getpid()}", "-f", "/dev/null"]
        self.tmux_env = env
        self.pane = " ".join(shlex.quote(word) for word in
                             ("exec", sys.executable, os.path.abspath(__file__), "--pane", self.files["setup"]))
        self.control = None
        self.socket = None
        self.orders = None
        try:
            self.launch()
        except BaseException:
            self.close()
            raise

    def launch(self):
        """The server, its pane with the wrapper, the control client and the wrapper's orders."""
        self.tmux_command("new-session", "-d", "-s", "holder", ";",
                          "set-option", "-g", "history-limit", "50000", ";",
                          "set-option", "-g", "default-terminal", "tmux-256color", ";",
                          "new-session", "-d", "-s", SESSION, "-x", str(self.cols), "-y", str(self.rows), self.pane,
                          ";",
                          "set-option", "-w", "-t", SESSION, "window-size", "manual")
        self.control = Control(self.tmux, self.output)
        self.socket = self.control.run("display-message -p '#{socket_path}'", deadline=self.deadline)[0][0]
        self.orders = self.open_orders()

    def tmux_command(self, *args):
        done = subprocess.run(self.tmux + list(args), env=self.tmux_env, capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure(f"tmux {' '.join(args[:2])}: {done.stderr.strip()}")

    def open_orders(self):
        """The write end of the wrapper's order pipe, once the wrapper has opened it."""
        end = min(self.deadline, time.monotonic() + COMMAND_TIMEOUT_S)
        while True:
            try:
                fd = os.open(self.files["orders"], os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # ENXIO: no reader yet
                if time.monotonic() > end:
                    raise Failure("the pane's wrapper did not start")
                time.sleep(0.01)
                continue
            os.set_blocking(fd, True)
            return fd

    def output(self, data):
        if self.recording:
            if self.record:
                self.record.write(data)
            self.recorded += len(data)

    def order(self, order):
        """Hands the wrapper an order and waits until it has been carried out."""
        done = len(self.acks()) + 1
        try:
            os.write(self.orders, (json.dumps(order) + "\n").encode())
        except BrokenPipeError:
            raise Failure("the pane's wrapper has ended")
        while len(self.acks()) < done:
            self.check_time()
            time.sleep(0.01)

    def acks(self):
        try:
            with open(self.files["acks"]) as f:
                return f.readlines()
        except FileNotFoundError:
            return []

    def check_time(self):
        if time.monotonic() > self.deadline:
            raise Failure("the overall time limit passed")

    def status(self):
        try:
            with open(self.files["status"]) as f:
                return json.load(f)
        except FileNotFoundError:
            return None

    def exit_text(self):
        status = self.status()
        if "error" in status:
            return f"no start: {status['error']}"
        return status_text(status["status"])

    def needs_running(self, what):
        if not self.started:
            raise Failure(f"{what} before the command was started")
        if self.status() is not None:
            raise Failure(f"{what}, but the command has ended ({self.exit_text()})")

    def keys(self, data):
        """The bytes as keys: ASCII by its code (control characters too), the rest literally."""
        for ch in data:
            if ord(ch) < 0x80:
                self.control.run(f"send-keys -t {SESSION} -H {ord(ch):02x}", deadline=self.deadline)
            else:
                self.control.run(f"send-keys -t {SESSION} -l '{ch}'", deadline=self.deadline)

    def dump(self):
        whole, rows, joined, where = self.control.run(
            f"capture-pane -p -J -S - -E - -t {SESSION}", f"capture-pane -p -N -t {SESSION}",
            f"capture-pane -p -J -t {SESSION}",
            f"display-message -p -t {SESSION} '#{{cursor_x}} #{{cursor_y}} #{{history_size}} #{{pane_width}} #{{pane_height}}'",
            deadline=self.deadline)
        x, y, history, cols, height = (int(value) for value in where[0].split())
        rows = (rows + [""] * height)[:height]
        return {"lines": [line.rstrip() for line in whole], "screen": [row.rstrip() for row in rows],
                "wrapped": wrapped_rows(rows, joined), "cursor": [x, y], "baseY": history,
                "rows": height, "cols": cols}

    def step(self, step):
        kind = next((kind for kind in STEP_KINDS if kind in step), None)
        if kind is None:
            raise Failure(f"unknown step {json.dumps(step)}")
        getattr(self, f"do_{kind}")(step)

    def do_shell(self, step):
        if self.started:
            raise Failure("a step for before the start after the command was started")
        self.order(step)
        if step.get("shell"):
            self.do_wait({"wait": f"^shell line {step['shell']:03d}$"})

    do_sh = do_shell

    def do_start(self, _):
        self.recording = True
        self.order({"start": True})
        while not os.path.exists(self.files["pid"]) and self.status() is None:
            self.check_time()
            time.sleep(0.01)
        self.started = True

    def do_type(self, step):
        for ch in step["type"]:
            self.needs_running("typing")
            self.keys(ch)
            time.sleep(KEY_GAP_S)

    def do_enter(self, _):
        self.needs_running("Enter")
        self.keys("\r")

    def do_resize(self, step):
        cols, rows = step["resize"]
        self.control.run(f"resize-window -t {SESSION} -x {cols} -y {rows}", deadline=self.deadline)
        if self.started:
            self.resizes.append([self.recorded, cols, rows])

    def do_sleep(self, step):
        self.sleep(step["sleep"])

    def do_dump(self, step):
        with open(step["dump"], "w") as f:
            json.dump(self.dump(), f)

    def do_quit(self, _):
        self.quit()

    def sleep(self, seconds):
        nap_for(seconds, self.check_time)

    def do_wait(self, step):
        try:
            wait_for(step, self.dump, self.sleep, self.deadline)
        except Failure as failure:
            if self.started and self.status() is not None:
                raise Failure(f"{failure}\n(the command had ended: {self.exit_text()})")
            raise

    def quit(self):
        self.needs_running("quitting")
        self.keys("\x03")
        self.sleep(0.05)
        self.keys("\x03")
        end = min(self.deadline, time.monotonic() + EXIT_TIMEOUT_S)
        while self.status() is None:
            if time.monotonic() > end:
                raise Failure("the command did not end after Ctrl+C twice")
            time.sleep(0.02)
        self.sleep(0.2)  # what it wrote last, on its way through tmux
        if self.exit_text() != "exit code 0":
            raise Failure(f"the command ended with {self.exit_text()}")

    def close(self):
        if self.started and self.status() is None:
            try:
                with open(self.files["pid"]) as f:
                    os.kill(int(f.read()), signal.SIGKILL)
            except (OSError, ValueError):
                pass
        if self.control is not None:
            self.control.close()
        subprocess.run(self.tmux + ["kill-server"], env=self.tmux_env, capture_output=True)
        if self.socket:  # tmux leaves it behind
            try:
                os.unlink(self.socket)
            except OSError:
                pass
        if self.orders is not None:
            os.close(self.orders)
        shutil.rmtree(self.work, ignore_errors=True)
        if self.record:
            self.record.close()
            with open(self.record_path + ".marks.json", "w") as f:
                json.dump({"resizes": self.resizes}, f)


def main():
    if sys.argv[1:2] == ["--pane"] and len(sys.argv) == 3:
        return run_pane(sys.argv[2])
    if shutil.which("tmux") is None:
        sys.exit("tmux_driver: tmux is not installed")
    # tmux answers the command's queries itself: no other --answers
    return run(Driver, "tmux_driver", __doc__, ["true"], ["--no-tmux-env"])


if __name__ == "__main__":
    sys.exit(main())
