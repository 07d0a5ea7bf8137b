#!/usr/bin/env python3
"""A loopback stand-in for the Anthropic Messages API, for end-to-end tests.

    fake_anthropic.py --script answers.json --record DIR [--time-limit 60] > port.txt &

Binds 127.0.0.1 on a free port and prints the port as its first line. Every request is recorded
as DIR/NNN.json ({"method", "path", "headers", "body"}; a JSON body is stored parsed) before it is
answered. The Nth POST to /v1/messages gets the Nth answer of the script:

    {"answers": [
      {"text": ["Hel", "lo"], "usage": {"input_tokens": 12, "output_tokens": 2}},
      {"tool_use": {"name": "write_file", "input": {"path": "a.txt", "content": "x"}}},
      {"status": 500, "body": {"type": "error", "error": {"type": "api_error", "message": "boom"}}}
    ]}

An answer may hold "text" (a string or its streamed pieces), "tool_use" (one call or a list),
"stop_reason" and "usage"; text comes before the tool calls, as the real service sends them.
With "delay" (seconds) the server waits that long before each text piece after the first, so a
test can watch an answer arrive piece by piece.
An answer with "stream_error" ({"type": ..., "message": ...}) fails inside the stream: after
message_start and its content blocks comes one "error" event, and the stream ends there.
Requests past the end of the script get a 500 that names the fault, so a test sees it.
The server stops by itself after --time-limit seconds or as soon as its parent process (or the
one named by --parent) is gone.
"""

import argparse
import http.server
import json
import os
import sys
import threading
import time


def sse(event, data):
    return f"event: {event}\ndata: {json.dumps(data, separators=(',', ':'))}\n\n".encode()


def tool_calls_of(answer):
    calls = answer.get("tool_use", [])
    return [calls] if isinstance(calls, dict) else calls


def answer_events(answer, number):
    usage = answer.get("usage", {})
    text = answer.get("text", [])
    pieces = [text] if isinstance(text, str) else text
    calls = tool_calls_of(answer)
    events = [sse("message_start", {
        "type": "message_start",
        "message": {"id": f"msg_{number:03d}", "type": "message", "role": "assistant",
                    "model": "fake-model", "content": [], "stop_reason": None, "stop_sequence": None,
                    "usage": {"input_tokens": usage.get("input_tokens", 0), "output_tokens": 1}}})]
    index = 0
    if pieces:
        events.append(sse("content_block_start", {"type": "content_block_start", "index": index,
                                                  "content_block": {"type": "text", "text": ""}}))
        events.append(sse("ping", {"type": "ping"}))
        for number_of_piece, piece in enumerate(pieces):
            if number_of_piece and answer.get("delay"):
                events.append(float(answer["delay"]))  # a pause, not an event
            events.append(sse("content_block_delta", {"type": "content_block_delta", "index": index,
                                                      "delta": {"type": "text_delta", "text": piece}}))
        events.append(sse("content_block_stop", {"type": "content_block_stop", "index": index}))
        index += 1
    for call_number, call in enumerate(calls):
        call_id = call.get("id", f"toolu_{number:03d}_{call_number}")
        arguments = json.dumps(call.get("input", {}))
        events.append(sse("content_block_start", {
            "type": "content_block_start", "index": index,
            "content_block": {"type": "tool_use", "id": call_id, "name": call["name"], "input": {}}}))
        # Split the argument text so the client has to join partial JSON.
        middle = len(arguments) // 2
        for part in (arguments[:middle], arguments[middle:]):
            events.append(sse("content_block_delta", {"type": "content_block_delta", "index": index,
                                                      "delta": {"type": "input_json_delta", "partial_json": part}}))
        events.append(sse("content_block_stop", {"type": "content_block_stop", "index": index}))
        index += 1
    if "stream_error" in answer:
        error = answer["stream_error"]
        events.append(sse("error", {"type": "error", "error": {"type": error.get("type", "api_error"),
                                                                "message": error.get("message", "")}}))
        return events
    stop_reason = answer.get("stop_reason", "tool_use" if calls else "end_turn")
    events.append(sse("message_delta", {"type": "message_delta",
                                        "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                                        "usage": {"output_tokens": usage.get("output_tokens", 0)}}))
    events.append(sse("message_stop", {"type": "message_stop"}))
    return events


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def record(self, body_bytes):
        server = self.server
        with server.lock:
            server.request_count += 1
            number = server.request_count
        try:
            body = json.loads(body_bytes) if body_bytes else None
        except ValueError:
            body = body_bytes.decode("utf-8", "replace")
        entry = {"method": self.command, "path": self.path,
                 "headers": {name.lower(): value for name, value in self.headers.items()}, "body": body}
        path = os.path.join(server.record_dir, f"{number:03d}.json")
        with open(path + ".tmp", "w", encoding="utf-8") as out:
            json.dump(entry, out, indent=1, ensure_ascii=False)
        os.replace(path + ".tmp", path)

    def next_answer(self):
        server = self.server
        with server.lock:
            number = server.answer_count
            server.answer_count += 1
        answers = server.script.get("answers", [])
        if number >= len(answers):
            return number, {"status": 500, "body": {"type": "error", "error": {
                "type": "api_error", "message": f"fake server: no scripted answer {number + 1}"}}}
        return number, answers[number]

    def send_plain(self, status, body):
        data = (body if isinstance(body, str) else json.dumps(body)).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        self.record(body)
        if self.path.split("?")[0] != "/v1/messages":
            self.send_plain(404, {"type": "error", "error": {"type": "not_found_error", "message": self.path}})
            return
        number, answer = self.next_answer()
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
            for event in answer_events(answer, number + 1):
                if isinstance(event, float):
                    time.sleep(event)
                    continue
                self.wfile.write(event)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        self.record(b"")
        self.send_plain(404, {"type": "error", "error": {"type": "not_found_error", "message": self.path}})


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


def main():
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

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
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


if __name__ == "__main__":
    sys.exit(main())
