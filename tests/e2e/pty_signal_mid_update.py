#!/usr/bin/env python3
"""A fatal signal while a long answer is on its way to a slow terminal.

  pty_signal_mid_update.py SIGNAL COMMAND...

Starts COMMAND (zarn, whose fake provider answers with megabytes) on a 100x30 pseudo-terminal
that answers every cursor query with 1;1, sends "@alice hi" once the banner is up, then reads as a
slow terminal does, a few KiB at a time. Once an update (ESC[?2026h ... ESC[?2026l) has been open
for MID_UPDATE bytes, zarn is sent SIGNAL; then everything is read. It must end by the signal,
the terminal's restore must be the last thing written (only the cursor's move below the viewport
after it, none of the update), and no synchronized update may be left open.
Prints one line per check and exits 1 when one fails.
"""
import os
import re
import select
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pty_driver import spawn_on_pty  # noqa: E402

COLUMNS, ROWS = 100, 30
CURSOR_QUERY = b"\x1b[6n"
CURSOR_ANSWER = b"\x1b[1;1R"
BANNER = "╭".encode()
BEGIN, END = b"\x1b[?2026h", b"\x1b[?2026l"
# The restore's bytes from the keyboard flags' pop on (what comes before them is looked at apart).
RESTORE = b"\x1b[<1u\x1b[>4m\x1b[?2004l\x1b7\x1b[r\x1b8\x1b[0m\x1b[?7h\x1b[?25h"
CURSOR_BELOW = re.compile(rb"(\x1b\[\d+;1H\r\n|\x1b\[H)?")
KEY_GAP_S = 0.06
SLOW_READ = 4096      # bytes a read takes
SLOW_PAUSE_S = 0.005  # between reads: under 1 MB/s
MID_UPDATE = 256 << 10
TIMEOUT_S = 60




class Reader:
    def __init__(self, master):
        self.master = master
        self.output = bytearray()
        self.closed = False

    def read(self, timeout_s, size=65536):
        """One read within `timeout_s`, answering cursor queries; false once closed."""
        if self.closed:
            return False
        ready, _, _ = select.select([self.master], [], [], max(0.0, timeout_s))
        if not ready:
            return True
        try:
            chunk = os.read(self.master, size)
        except OSError:  # EIO: zarn is gone
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        before = len(self.output)
        self.output += chunk
        if CURSOR_QUERY in self.output[max(0, before - len(CURSOR_QUERY)):]:
            os.write(self.master, CURSOR_ANSWER)
        return True

    def until(self, done, deadline):
        while not done():
            if time.monotonic() > deadline or not self.read(0.05):
                return False
        return True

    def idle(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.read(deadline - time.monotonic()):
            pass

    def open_update(self):
        """Bytes read since the start of an update not yet ended, or 0."""
        begin, end = self.output.rfind(BEGIN), self.output.rfind(END)
        return len(self.output) - begin if begin > end else 0


def main():
    signal_number = getattr(signal, "SIG" + sys.argv[1])
    pid, master = spawn_on_pty(sys.argv[2:], COLUMNS, ROWS)
    reader = Reader(master)
    failures = []

    def check(ok, message):
        print(("ok   " if ok else "FAIL ") + message)
        if not ok:
            failures.append(message)

    try:
        deadline = time.monotonic() + TIMEOUT_S
        if not reader.until(lambda: BANNER in reader.output, deadline):
            check(False, "the banner showed")
            return 1
        reader.idle(0.5)
        for key in b"@alice hi":
            os.write(master, bytes([key]))
            reader.idle(KEY_GAP_S)
        reader.idle(0.3)
        os.write(master, b"\r")
        sent_at = len(reader.output)
        mid = False
        while time.monotonic() < deadline and reader.read(0.05, SLOW_READ):
            if len(reader.output) > sent_at and reader.open_update() >= MID_UPDATE:
                mid = True
                break
            time.sleep(SLOW_PAUSE_S)
        check(mid, f"an update of more than {MID_UPDATE} bytes was under way")
        if not mid:
            return 1
        signalled_at = len(reader.output)
        os.kill(pid, signal_number)
        # Still slowly for a while, as the slow terminal would, then all of it.
        slow_until = time.monotonic() + 1.0
        while time.monotonic() < slow_until and reader.read(0.05, SLOW_READ):
            time.sleep(SLOW_PAUSE_S)
        while reader.read(1.0):
            pass
        _, status = os.waitpid(pid, 0)
        pid = 0
        out = bytes(reader.output)
        check(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal_number,
              f"zarn ended by SIG{sys.argv[1]} (status {status})")
        at = out.rfind(RESTORE)
        check(at >= 0, "the terminal was restored")
        if at >= 0:
            after = out[at + len(RESTORE):]
            check(CURSOR_BELOW.fullmatch(after) is not None,
                  f"nothing follows the restore but the cursor's move ({len(after)} bytes do)")
            check(out.count(RESTORE) == 1, "restored once")
        check(out.rfind(BEGIN) < out.rfind(END),
              "every synchronized update is ended "
              f"({len(out) - signalled_at} bytes came after the signal)")
        return 1 if failures else 0
    finally:
        if pid:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        os.close(master)


if __name__ == "__main__":
    sys.exit(main())
