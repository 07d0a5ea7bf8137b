"""The HTTP plumbing the loopback fake provider servers share.

Each fake_*.py here is run as a script and imports this sibling module. It supplies the command
line (--script, --record, --time-limit, --parent), the recording of every request as
DIR/NNN.json before it is answered, the handing out of scripted answers in request order, the
streaming of an answer's events (a float among them is a pause in seconds), and the watchdog
that stops the server after --time-limit seconds or once the parent process is gone.

A server subclasses Handler, sets the error bodies of its service and routes POSTs in do_POST;
main(Handler) then runs it, printing the port as the first line of stdout. Its events' JSON is
written by dumps, and a streamed text piece of a script is read by piece_text and piece_members.
"""

import argparse
import http.server
import json
import os
import re
import threading
import time


class RawJson(str):
    """A JSON text that dumps writes as it stands where a value goes (a number past a double's range)."""


def dumps(value, ensure_ascii=False):
    """Compact JSON of `value`: a lone surrogate (as a sender that cuts text by UTF-16 units writes
    one) as its escape, a RawJson as its text."""
    raws = []

    def swap(item):
        if isinstance(item, RawJson):
            raws.append(str(item))
            return f"\0raw{len(raws) - 1}\0"
        if isinstance(item, dict):
            return {key: swap(member) for key, member in item.items()}
        if isinstance(item, list):
            return [swap(member) for member in item]
        return item

    text = json.dumps(swap(value), separators=(",", ":"), ensure_ascii=ensure_ascii)
    text = re.sub("[\ud800-\udfff]", lambda half: f"\\u{ord(half.group()):04x}", text)
    for number, raw in enumerate(raws):
        text = text.replace(json.dumps(f"\0raw{number}\0"), raw)
    return text


def piece_text(piece):
    """A streamed text piece of a script is its text, or {"text": ..., "raw": {name: JSON text}}."""
    return piece["text"] if isinstance(piece, dict) else piece


def piece_members(piece):
    """The members a piece puts beside its text in its event: its "raw" ones, written as they stand."""
    raw = piece.get("raw", {}) if isinstance(piece, dict) else {}
    return {name: RawJson(text) for name, text in raw.items()}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    json_content_type = "application/json"

    def log_message(self, format, *args):
        pass

    # --- what a server overrides -------------------------------------------------------------
    def record_entry(self, body):
        """The recorded form of the current request; body is already parsed."""
        return {"method": self.command, "path": self.path,
                "headers": {name.lower(): value for name, value in self.headers.items()}, "body": body}

    def missing_answer_body(self, number):
        """The 500 body for request `number` (1-based) past the end of the script."""
        return {"error": {"message": f"fake server: no scripted answer {number}"}}

    def not_found_body(self):
        return {"error": {"message": self.path}}

    # --- shared plumbing ----------------------------------------------------------------------
    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def record(self, body_bytes):
        server = self.server
        with server.lock:
            server.request_count += 1
            number = server.request_count
        try:
            body = json.loads(body_bytes) if body_bytes else None
        except ValueError:
            body = body_bytes.decode("utf-8", "replace")
        path = os.path.join(server.record_dir, f"{number:03d}.json")
        # Written whole and renamed, so a test never reads half a record.
        with open(path + ".tmp", "w", encoding="utf-8") as out:
            json.dump(self.record_entry(body), out, indent=1, ensure_ascii=False)
        os.replace(path + ".tmp", path)

    def next_answer(self):
        """(0-based number, answer); past the end of the script, a 500 that names the fault."""
        server = self.server
        with server.lock:
            number = server.answer_count
            server.answer_count += 1
        answers = server.script.get("answers", [])
        if number >= len(answers):
            return number, {"status": 500, "body": self.missing_answer_body(number + 1)}
        return number, answers[number]

    def send_plain(self, status, body):
        data = (body if isinstance(body, str) else json.dumps(body)).encode()
        self.send_response(status)
        self.send_header("Content-Type", self.json_content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def send_answer(self, answer, events_of):
        """Answers with the scripted status and body, or streams events_of(answer) as SSE."""
        status = answer.get("status", 200)
        if status != 200:
            self.send_plain(status, answer.get("body", ""))
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            for event in events_of(answer):
                if isinstance(event, float):
                    time.sleep(event)
                    continue
                self.wfile.write(event)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        self.record(b"")
        self.send_plain(404, self.not_found_body())


def parent_alive(parent):
    if os.getppid() == parent:
        return True
    try:
        os.kill(parent, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # Still there but no longer our parent: only a zombie waiting to be reaped, or a reused id.
    with open(f"/proc/{parent}/stat", encoding="ascii", errors="replace") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] != "Z"


def watch_parent(server, parent, deadline):
    while time.monotonic() < deadline and parent_alive(parent):
        time.sleep(0.1)
    server.shutdown()


def main(handler_class):
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--time-limit", type=float, default=60.0)
    # The process whose end stops the server; give it when the parent may end before we start.
    parser.add_argument("--parent", type=int, default=os.getppid())
    options = parser.parse_args()

    with open(options.script, encoding="utf-8") as source:
        script = json.load(source)
    os.makedirs(options.record, exist_ok=True)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_class)
    server.daemon_threads = True
    server.script = script
    server.record_dir = options.record
    server.lock = threading.Lock()
    server.request_count = 0
    server.answer_count = 0

    watcher = threading.Thread(target=watch_parent,
                               args=(server, options.parent, time.monotonic() + options.time_limit),
                               daemon=True)
    watcher.start()
    print(server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.1)
    server.server_close()
