#!/usr/bin/env python3
"""Start-up and piped-input cost of a built zarn, each as a ratio against a yardstick measured
in the same run, runs of the two interleaved.

    bench/cli_cost_bench.py startup ZARN [RUNS]
    bench/cli_cost_bench.py piped ZARN [RUNS] [MIB] [BIG_MIB]
    bench/cli_cost_bench.py answer ZARN [RUNS] [MIB] [SESSION_RUNS]
    bench/cli_cost_bench.py memory ZARN [MIB] [SETTLE_S]

startup: `zarn --version` against the start of a C++ program linked as zarn is (with <iostream>,
which zarn's command-line library includes; /bin/true is printed beside it); exec to the first byte of a one-shot `zarn -p`
request against curl sending the same body (both to a loopback server in this process), the
one-shot's whole wall time too, and its peak RSS; `ldd zarn` must list only the C and C++
runtime libraries.
piped: MIB MiB of text piped into `zarn -p` against curl piping the request body zarn sent plus the
session file zarn saved written as durably as zarn's saver writes it, as often (temporary file,
fsync, rename, directory fsync): what any tool keeping the conversation safely on disk pays. Then
BIG_MIB MiB piped in once, its peak RSS against the input's size.
answer: two answers of MIB MiB (default 20), one paragraph on one line (a renderer's worst case)
and ordinary Markdown (paragraphs of a few hundred bytes, headings, lists, code fences, a table),
each streamed to `zarn -p` against curl reading the same stream plus the two session files zarn
saves (before the answer and with it) written as durably as in piped (limit 3x; the session holds
the answer twice, as its text and as the provider's content block, and on most disks syncing that
costs more than reading the stream), the one-shot's peak RSS against the answer (limit 4x),
then SESSION_RUNS times (default 3) the full-screen session on a pseudo-terminal from the Enter to
the answer's end on the screen, against the one-shot's time (limit 4x).
memory: the same two answers of MIB MiB (default 50) in the full-screen session on a
pseudo-terminal, read from /proc/PID/status: its resident size once the first prompt is up and
what loads meanwhile has loaded (the start-up size); its peak (VmHWM) against the one-shot's peak
on the same answer (limit 2x); and its resident size (VmRSS, with the heap's and the other
anonymous maps' share from /proc/PID/smaps) SETTLE_S seconds (default 10) after the answer's end
showed, the session saved with it, against twice the conversation's text plus the start-up size
(limit 1x).
Wall times are medians; every process is started with posix_spawn so both sides pay the same.
"""

import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import pty_first_banner


def sse(event, data):
    return f"event: {event}\ndata: {data}\n\n"


ANSWER = "".join([
    sse("message_start", '{"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant",'
                         '"model":"m","content":[],"stop_reason":null,"stop_sequence":null,'
                         '"usage":{"input_tokens":3,"output_tokens":1}}}'),
    sse("content_block_start", '{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}'),
    sse("content_block_delta", '{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"}}'),
    sse("content_block_stop", '{"type":"content_block_stop","index":0}'),
    sse("message_delta", '{"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},'
                         '"usage":{"output_tokens":1}}'),
    sse("message_stop", '{"type":"message_stop"}'),
]).encode()


def http_response(stream):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n"
            b"Content-Length: " + str(len(stream)).encode() + b"\r\n\r\n" + stream)


RESPONSE = http_response(ANSWER)


class Server:
    """Answers every POST with one stream, by default a short one; notes when each request's first
    byte came."""

    def __init__(self, response=RESPONSE):
        self.response = response
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.first_bytes = []
        self.last_body = b""
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            connection, _ = self.sock.accept()
            threading.Thread(target=self.handle, args=(connection,), daemon=True).start()

    def handle(self, connection):
        with connection:
            data = bytearray()
            first = None
            while b"\r\n\r\n" not in data:
                chunk = connection.recv(1 << 16)
                if not chunk:
                    return
                if first is None:
                    first = time.perf_counter()
                data += chunk
            head, _, rest = bytes(data).partition(b"\r\n\r\n")
            length = int(re.search(rb"(?i)\r\ncontent-length:\s*(\d+)", head).group(1))
            if re.search(rb"(?i)\r\nexpect:\s*100-continue", head):
                connection.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            body = bytearray(rest)
            while len(body) < length:
                chunk = connection.recv(1 << 20)
                if not chunk:
                    return
                body += chunk
            with self.lock:
                self.first_bytes.append(first)
                self.last_body = bytes(body)
            connection.sendall(self.response)

    def take_first_byte(self):
        with self.lock:
            return self.first_bytes.pop() if self.first_bytes else None


def spawn(command, stdin_fd=None, cwd=None):
    """(pid, start time); stdout and stderr go to /dev/null, stdin is `stdin_fd` or /dev/null."""
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, stdin_fd if stdin_fd is not None else null, 0),
               (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, os.environ, file_actions=actions)
    os.close(null)
    return pid, start


def wait(pid, command):
    _, status, usage = os.wait4(pid, 0)
    end = time.perf_counter()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)} exited with {os.waitstatus_to_exitcode(status)}")
    return end, usage.ru_maxrss


def run(command, server=None, feed=None):
    """(wall s, exec to first request byte s or None, peak RSS KiB); `feed` is piped to stdin.
    The peak counts this process's size from before the exec: peak_kib measures it apart."""
    reader = writer = None
    if feed is not None:
        reader, writer = os.pipe()
    pid, start = spawn(command, stdin_fd=reader)
    if feed is not None:
        os.close(reader)
        thread = threading.Thread(target=lambda: (os.write(writer, feed) and None, os.close(writer)))
        thread.start()
    end, rss = wait(pid, command)
    if feed is not None:
        thread.join()
    first = server.take_first_byte() if server else None
    return end - start, (first - start) if first else None, rss


def build(source, output, compilers, flags=()):
    """bench/`source` compiled to `output` by the first of `compilers` found."""
    compiler = next((path for path in map(shutil.which, compilers) if path), None)
    if not compiler:
        sys.exit(f"no compiler for bench/{source}")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), source)
    subprocess.run([compiler, "-O2", *flags, "-o", output, path], check=True)
    return output


def peak_rss_launcher(work):
    """bench/peak_rss.c built into `work`: a small parent, so a peak is the command's own."""
    return build("peak_rss.c", f"{work}/peak_rss", ("cc", "gcc"))


def startup_floors(work):
    """bench/startup_floor.cpp linked as zarn is, with and without <iostream>."""
    flags = ("-static-libstdc++", "-static-libgcc", "-Wl,--as-needed", "-Wl,-z,pack-relative-relocs")
    return {"a C++ program with <iostream>": build("startup_floor.cpp", f"{work}/floor_iostream", ("c++", "g++"),
                                                   ("-DFLOOR_IOSTREAM", *flags)),
            "a C++ program without it": build("startup_floor.cpp", f"{work}/floor_bare", ("c++", "g++"), flags)}


def peak_kib(launcher, command, server=None, feed=None):
    """The command's peak RSS in KiB, measured by the launcher rather than from this process."""
    out = launcher + ".out"
    run([launcher, out] + command, server, feed)
    with open(out) as result:
        return int(result.read())


def median_ms(values):
    return statistics.median(values) * 1000


def ratio_line(label, ours, yardstick, limit, unit="ms"):
    ratio = ours / yardstick
    verdict = "ok" if ratio <= limit else "OVER"
    print(f"{label:<44} {ours:9.2f} {unit} vs {yardstick:9.2f} {unit}  ratio {ratio:5.2f} (limit {limit}) {verdict}")
    return ratio <= limit


def project(server):
    work = tempfile.mkdtemp(prefix="zarn-cost-")
    os.makedirs(f"{work}/project/.zarn")
    os.makedirs(f"{work}/home")
    with open(f"{work}/project/.zarn/settings.toml", "w") as out:
        out.write(f"""[providers.fake]
type = "anthropic"
api_key = "sk-bench"
base_url = "http://127.0.0.1:{server.port}"

[[agents]]
name = "alice"
display_name = "Alice"
provider = "fake"
model = "claude-bench"
color = "cyan"
tools = false

[settings]
update_check = false
""")
    os.environ["HOME"] = f"{work}/home"
    os.chdir(f"{work}/project")
    return work


def curl_command(server, body_path):
    curl = shutil.which("curl")
    if not curl:
        sys.exit("curl is not installed")
    return [curl, "-s", "-o", "/dev/null", "-X", "POST", "-H", "Content-Type: application/json",
            "-H", "Expect:", "--data-binary", body_path, f"http://127.0.0.1:{server.port}/v1/messages"]


def clear_sessions():
    shutil.rmtree(".zarn/sessions", ignore_errors=True)


def text_of(mib):
    line = 'fn main() { println!("a \\"quoted\\" line\tand a tab"); } // ünïcödé and more words here\n'
    whole = (line * ((mib << 20) // len(line.encode()) + 1)).encode()
    return whole[: mib << 20]


def check_ldd(zarn):
    listed = subprocess.run(["ldd", zarn], capture_output=True, text=True).stdout
    print("ldd " + zarn + ":\n" + listed.rstrip())
    allowed = re.compile(r"^(linux-vdso|libc|libstdc\+\+|libgcc_s|ld-linux-x86-64)\.so")
    extra = [line.split()[0] for line in listed.splitlines()
             if line.strip() and not allowed.match(os.path.basename(line.split()[0]))]
    print("ldd: only the C and C++ runtime" if not extra else f"ldd: OVER, also {' '.join(extra)}")
    return not extra


def startup(zarn, runs):
    ok = check_ldd(zarn)
    true = shutil.which("true", path="/bin:/usr/bin")
    floor_work = tempfile.mkdtemp(prefix="zarn-floor-")
    try:
        floors = startup_floors(floor_work)
        commands = [[zarn, "--version"], [true]] + [[path] for path in floors.values()]
        for _ in range(5):  # warm the page cache
            for command in commands:
                run(command)
        walls = [[] for _ in commands]
        for _ in range(runs):
            for command, times in zip(commands, walls):
                times.append(run(command)[0])
    finally:
        shutil.rmtree(floor_work, ignore_errors=True)
    print(f"{runs} interleaved runs each; medians")
    zarn_ms, true_ms = median_ms(walls[0]), median_ms(walls[1])
    print(f"{'zarn --version vs /bin/true':<44} {zarn_ms:9.2f} ms vs {true_ms:9.2f} ms  ratio {zarn_ms / true_ms:5.2f}")
    # What no program built on these libraries can go below, against /bin/true. zarn's command-line
    # library brings in <iostream>, whose start-up every such program pays: --version is judged
    # against that floor, not against /bin/true.
    for label, times in zip(floors, walls[2:]):
        ratio = median_ms(times) / true_ms
        print(f"{'  floor, ' + label:<44} {median_ms(times):9.2f} ms vs {true_ms:9.2f} ms  ratio {ratio:5.2f}")
    ratio_line("zarn --version vs the floor with <iostream>", zarn_ms, median_ms(walls[2]), 1.25)

    server = Server()
    work = project(server)
    try:
        prompt = [zarn, "-p", "@alice hi"]
        run(prompt, server)
        body_path = f"{work}/body.json"
        with open(body_path, "wb") as out:
            out.write(server.last_body)
        curl = curl_command(server, "@" + body_path)
        for _ in range(3):
            run(curl, server)
        launcher = peak_rss_launcher(work)
        zarn_first, curl_first, zarn_walls, curl_walls, peaks = [], [], [], [], []
        for _ in range(runs):
            clear_sessions()
            wall, first, _ = run(prompt, server)
            zarn_walls.append(wall), zarn_first.append(first)
            wall, first, _ = run(curl, server)
            curl_walls.append(wall), curl_first.append(first)
        ratio_line("exec to first request byte: zarn -p vs curl", median_ms(zarn_first), median_ms(curl_first), 1.3)
        ratio_line("whole one-shot: zarn -p vs curl", median_ms(zarn_walls), median_ms(curl_walls), 1.3)
        curl_peaks = []
        for _ in range(5):
            clear_sessions()
            peaks.append(peak_kib(launcher, prompt, server))
            curl_peaks.append(peak_kib(launcher, curl, server))
        peak = max(peaks) / 1024
        # The code a one-shot runs is spread over most of zarn's text, 64 KiB read ahead at a
        # time; with no ordering of the code that costs about 14 MiB, of which libcurl's TLS
        # start-up (which curl pays too) is over 3.
        limit = 14
        print(f"{'peak RSS of the one-shot':<44} {peak:9.2f} MiB (limit {limit}) {'ok' if peak <= limit else 'OVER'}"
              f"; curl sending it peaks at {max(curl_peaks) / 1024:.2f} MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return ok


# zarn -p saves the session twice: once the message is in the history, once the answer is.
SAVES_PER_PROMPT = 2


def durable_write(path, data):
    """As zarn's saver replaces a session file: a temporary file beside it written and synced,
    renamed over it, then the directory synced."""
    temp = path + ".tmp"
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temp, path)
    directory = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)


def durable_saves_s(work, *saves):
    """The wall time of writing the files one zarn -p saves, in turn over one path."""
    directory = f"{work}/yardstick"
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    start = time.perf_counter()
    for data in saves:
        durable_write(f"{directory}/session.toml", data)
    return time.perf_counter() - start


def before_the_answer(session):
    """The session file as the first save wrote it, near enough: up to the answer's message."""
    answer_at = session.find(b"\n[[messages]]", session.find(b"[[messages]]") + 1)
    return session[:answer_at + 1] if answer_at >= 0 else session


def saved_session():
    """The bytes of the one session file a run left."""
    names = [name for name in os.listdir(".zarn/sessions") if name.endswith(".toml")]
    if len(names) != 1:
        sys.exit(f"expected one saved session, found {names}")
    with open(f".zarn/sessions/{names[0]}", "rb") as saved:
        return saved.read()


def piped(zarn, runs, mib, big_mib):
    server = Server()
    work = project(server)
    try:
        prompt = [zarn, "-p", "@alice summarise this"]
        feed = text_of(mib)
        clear_sessions()
        run(prompt, server, feed)
        body = server.last_body
        session = saved_session()
        curl = curl_command(server, "@-")
        zarn_walls, yardstick_walls = [], []
        for _ in range(runs):
            clear_sessions()
            zarn_walls.append(run(prompt, server, feed)[0])
            yardstick_walls.append(run(curl, server, body)[0] + durable_saves_s(work, *[session] * SAVES_PER_PROMPT))
        print(f"{runs} interleaved runs each; medians; request body {len(body) / (1 << 20):.1f} MiB; "
              f"session file {len(session) / (1 << 20):.1f} MiB")
        ratio_line(f"{mib} MiB piped: zarn -p vs curl + {SAVES_PER_PROMPT} durable saves", median_ms(zarn_walls),
                   median_ms(yardstick_walls), 1.3)
        if big_mib:
            clear_sessions()
            big = text_of(big_mib)
            rss = peak_kib(peak_rss_launcher(work), prompt, server, big)
            ratio_line(f"{big_mib} MiB piped: peak RSS vs the input", rss / 1024, len(big) / (1 << 20), 3.0, "MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


END = "ZZ-END-OF-ANSWER"
PIECE = 64  # bytes of text per streamed delta
TUI_TIMEOUT_S = 600


def paragraph_of(mib):
    """One paragraph of about `mib` MiB on a single line, as models write them, then END."""
    sentence = "The agent goes on about what it found in `module_7`, **why** it matters and what is next. "
    return sentence * ((mib << 20) // len(sentence) + 1) + "\n\n" + END + "\n"


def markdown_of(mib):
    """About `mib` MiB of the Markdown models write: sections of a heading, paragraphs of a few
    hundred bytes, a list, a code fence and a table, each numbered so no two are alike; then END."""
    parts = []
    size = 0
    section = 0
    while size < mib << 20:
        section += 1
        part = (
            f"## Step {section}: the `parser_{section % 97}` module\n\n"
            f"The module reads its input in one pass and keeps **no copy** of what it has seen; section {section} "
            f"looks at how it reports an error, why the caller retries at most *three* times, and what the "
            f"log shows when a line is longer than the buffer. See [the notes](https://example.com/{section}) "
            f"for the measurements behind it, taken on the same machine each run.\n\n"
            f"A second paragraph explains the trade-off: reading ahead costs memory, while reading byte by "
            f"byte costs calls. The code below keeps a window of {section % 13 + 2} KiB, which the bench "
            f"of step {section} found the best of the sizes tried, and `flush()` empties it on every line end.\n\n"
            f"- the reader stops at the first `NUL` of item {section}\n"
            f"- a line of more than 1 MiB is cut, with a note\n"
            f"  - nested: the cut keeps whole characters\n"
            f"- errors carry the line number\n\n"
            f"```cpp\n"
            f"std::size_t read_window_{section}(Reader& reader, std::span<char> window) {{\n"
            f"  const auto got = reader.read(window.first({section % 13 + 2} * 1024));\n"
            f"  if (!got) return 0;  // the caller retries\n"
            f"  return *got;\n"
            f"}}\n"
            f"```\n\n"
            f"| size | calls | time (ms) |\n"
            f"|-----:|------:|----------:|\n"
            f"| 2 KiB | {section * 7 % 1000} | {section % 50}.{section % 10} |\n"
            f"| 8 KiB | {section * 3 % 1000} | {section % 30}.{section % 7} |\n\n")
        parts.append(part)
        size += len(part.encode())
    return "".join(parts) + END + "\n"


def answer_stream(text):
    """The Messages event stream of one text answer in PIECE-byte deltas."""
    events = [sse("message_start", '{"type":"message_start","message":{"id":"msg_1","type":"message",'
                                   '"role":"assistant","model":"m","content":[],"stop_reason":null,'
                                   '"stop_sequence":null,"usage":{"input_tokens":3,"output_tokens":1}}}'),
              sse("content_block_start",
                  '{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}')]
    for start in range(0, len(text), PIECE):
        delta = {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": text[start:start + PIECE]}}
        events.append(sse("content_block_delta", json.dumps(delta, separators=(",", ":"))))
    events += [sse("content_block_stop", '{"type":"content_block_stop","index":0}'),
               sse("message_delta", '{"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},'
                                    '"usage":{"output_tokens":1}}'),
               sse("message_stop", '{"type":"message_stop"}')]
    return "".join(events).encode()


def tui_seconds(zarn):
    """From the Enter to the answer's last line on the screen of zarn's full-screen session."""
    session = pty_first_banner.Session([zarn])
    session.type_message()
    wall = session.time_answer(END.encode(), TUI_TIMEOUT_S, "zarn's session did not show the end of the answer")
    session.output = bytearray()
    session.scanned = 0
    session.idle(0.3)
    session.quit()
    return wall


def answer_shapes(mib):
    """The two answers of about `mib` MiB that answer and memory stream: (shape, text)."""
    return (("one paragraph on one line", paragraph_of(mib)), ("ordinary Markdown", markdown_of(mib)))


def answer_project(mib, shape, text):
    """A project whose agent streams `text`, entered and ready for the session on a
    pseudo-terminal too: (its server, its folder, the label of its lines)."""
    server = Server(http_response(answer_stream(text)))
    work = project(server)
    with open(".zarn/settings.toml", "a") as settings:
        settings.write("paste_burst_detection = false\n")
    os.environ["TERM"] = "xterm-256color"
    return server, work, f"{mib} MiB answer, {'one line' if shape.startswith('one') else 'Markdown'}"


def answer(zarn, runs, mib, tui_runs):
    ok = True
    for shape, text in answer_shapes(mib):
        ok &= answer_of(zarn, runs, mib, tui_runs, shape, text)
    return ok


def answer_of(zarn, runs, mib, tui_runs, shape, text):
    size = len(text.encode())
    server, work, label = answer_project(mib, shape, text)
    try:
        prompt = [zarn, "-p", "@alice go"]
        clear_sessions()
        run(prompt, server)
        body_path = f"{work}/body.json"
        with open(body_path, "wb") as out:
            out.write(server.last_body)
        session = saved_session()
        curl = curl_command(server, "@" + body_path)
        zarn_walls, curl_walls, saves = [], [], []
        for _ in range(runs):
            clear_sessions()
            zarn_walls.append(run(prompt, server)[0])
            curl_walls.append(run(curl, server)[0])
            saves.append(durable_saves_s(work, before_the_answer(session), session))
        yardstick_walls = [read + saved for read, saved in zip(curl_walls, saves)]
        print(f"{runs} interleaved runs each; medians; an answer of {size / (1 << 20):.1f} MiB in {PIECE}-byte deltas, "
              f"{shape}; session file {len(session) / (1 << 20):.1f} MiB")
        print(f"{'  curl reading it alone':<44} {median_ms(curl_walls):9.2f} ms; "
              f"the {SAVES_PER_PROMPT} durable saves alone {median_ms(saves):9.2f} ms")
        ok = ratio_line(f"{label}: zarn -p vs curl + saves", median_ms(zarn_walls), median_ms(yardstick_walls), 3.0)
        clear_sessions()
        rss = peak_kib(peak_rss_launcher(work), prompt, server)
        ok &= ratio_line(f"{label}: zarn -p peak RSS vs it", rss / 1024, size / (1 << 20), 4.0, "MiB")
        if tui_runs:
            tui_walls = []
            for _ in range(tui_runs):
                clear_sessions()
                tui_walls.append(tui_seconds(zarn))
            ok &= ratio_line(f"{label}: the session vs zarn -p", median_ms(tui_walls), median_ms(zarn_walls), 4.0)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return ok


def proc_status_kib(pid):
    """VmRSS and VmHWM of a live process, in KiB."""
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                fields[name] = int(value.split()[0])
    return fields


def anonymous_kib(pid):
    """(the heap's resident KiB, the other anonymous maps' resident KiB) from /proc/PID/smaps."""
    heap = other = 0
    name = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+$", fields[0]):
                name = fields[5] if len(fields) > 5 else ""
            elif fields[0] == "Rss:":
                if name == "[heap]":
                    heap += int(fields[1])
                elif name == "":
                    other += int(fields[1])
    return heap, other


STARTUP_SETTLE_S = 1.5


def session_memory(zarn, settle_s):
    """The session's memory over one answer: start-up RSS, peak and what is resident `settle_s`
    after the answer's end showed, with its heap and anonymous maps, all in KiB."""
    session = pty_first_banner.Session([zarn])
    session.type_message()
    session.idle(STARTUP_SETTLE_S)  # what loads while the user types is part of the start
    started = proc_status_kib(session.pid)["VmRSS"]
    session.time_answer(END.encode(), TUI_TIMEOUT_S, "zarn's session did not show the end of the answer")
    session.output = bytearray()
    session.idle(settle_s)
    after = proc_status_kib(session.pid)
    heap, anonymous = anonymous_kib(session.pid)
    saved = END.encode() in saved_session()
    session.quit()
    if not saved:
        sys.exit("zarn's session had not saved the answer by then")
    return started, after["VmHWM"], after["VmRSS"], heap, anonymous


def memory(zarn, mib, settle_s):
    ok = True
    for shape, text in answer_shapes(mib):
        size = len(text.encode())
        server, work, label = answer_project(mib, shape, text)
        try:
            clear_sessions()
            prompt_peak = peak_kib(peak_rss_launcher(work), [zarn, "-p", "@alice go"], server) / 1024
            clear_sessions()
            started, peak, resident, heap, anonymous = (kib / 1024 for kib in session_memory(zarn, settle_s))
            text_mib = (size + len("go")) / (1 << 20)
            print(f"{label}: the session {started:.1f} MiB at its first prompt; {settle_s:g} s after the answer "
                  f"{resident:.1f} MiB resident (heap {heap:.1f}, other anonymous maps {anonymous:.1f})")
            ok &= ratio_line(f"{label}: the session's peak vs zarn -p's", peak, prompt_peak, 2.0, "MiB")
            ok &= ratio_line(f"{label}: resident after vs 2x text + start", resident, 2 * text_mib + started, 1.0,
                             "MiB")
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return ok


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("startup", "piped", "answer", "memory"):
        sys.exit(__doc__)
    zarn = os.path.realpath(sys.argv[2])
    if sys.argv[1] == "answer":
        arg = lambda index, default: int(sys.argv[index]) if len(sys.argv) > index else default  # noqa: E731
        sys.exit(0 if answer(zarn, arg(3, 5), arg(4, 20), arg(5, 3)) else 1)
    if sys.argv[1] == "memory":
        mib = int(sys.argv[3]) if len(sys.argv) > 3 else 50
        sys.exit(0 if memory(zarn, mib, float(sys.argv[4]) if len(sys.argv) > 4 else 10.0) else 1)
    if sys.argv[1] == "startup":
        ok = startup(zarn, int(sys.argv[3]) if len(sys.argv) > 3 else 200)
        sys.exit(0 if ok else 1)
    piped(zarn, int(sys.argv[3]) if len(sys.argv) > 3 else 10, int(sys.argv[4]) if len(sys.argv) > 4 else 6,
          int(sys.argv[5]) if len(sys.argv) > 5 else 50)


if __name__ == "__main__":
    main()
