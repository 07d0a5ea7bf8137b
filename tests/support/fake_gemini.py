#!/usr/bin/env python3
"""A loopback stand-in for the Gemini API of Google AI Studio, for end-to-end tests.

    fake_gemini.py --script answers.json --record DIR [--time-limit 60] > port.txt &

Binds 127.0.0.1 on a free port and prints the port as its first line. Point the provider's
base_url at http://127.0.0.1:PORT/v1beta. Every request is recorded as DIR/NNN.json
({"method", "path", "query", "model", "headers", "body"}; "path" is without the query, "query"
maps each name to its first value, a JSON body is stored parsed) before it is answered. The Nth
POST to /v1beta/models/{model}:streamGenerateContent?alt=sse&key=... gets the Nth answer:

    {"key": "test-key",
     "answers": [
      {"text": ["Hel", "lo"], "usage": {"prompt_tokens": 12, "completion_tokens": 2}},
      {"function_call": {"name": "write_file", "args": {"path": "a.txt", "content": "x"}}},
      {"finish_reason": "SAFETY"},
      {"status": 500, "body": {"error": {"code": 500, "message": "boom", "status": "INTERNAL"}}}
    ]}

An answer may hold "thought" (thought-summary pieces), "text" (a string or its streamed pieces),
"function_call" (one call or a list; "thought_signature" beside "name" and "args" is sent with
it), "finish_reason" (default "STOP") and "usage"; each piece is one event, thoughts first, then
text, then the calls, as the real service sends them, and the last event carries the finish
reason and the usage. With "delay" (seconds) the server waits that long before each event after
the first. With "interrupted": true the body ends before any finish reason.
With a top-level "key", a request carrying another key gets a 400 as the service answers a bad
key, and one without a key a 403; neither uses up an answer. Requests past the end of the script
get a 500 that names the fault, so a test sees it.
The server stops by itself after --time-limit seconds or as soon as its parent process (or the
one named by --parent) is gone.
"""

import argparse
import http.server
import json
import os
import re
import sys
import threading
import time
import urllib.parse

PATH = re.compile(r"^/v1beta/models/([^/:]+):streamGenerateContent$")


def sse(chunk):
    return f"data: {json.dumps(chunk, separators=(',', ':'), ensure_ascii=False)}\r\n\r\n".encode()


def pieces_of(value):
    if value is None:
        return []
    return [value] if isinstance(value, str) else list(value)


def calls_of(answer):
    calls = answer.get("function_call", [])
    return [calls] if isinstance(calls, dict) else calls


def chunk(parts, usage, finish_reason=None):
    candidate = {"content": {"role": "model", "parts": parts}, "index": 0}
    if finish_reason is not None:
        candidate["finishReason"] = finish_reason
    prompt = usage.get("prompt_tokens", 0)
    completion = usage.get("completion_tokens", 0)
    return {"candidates": [candidate],
            "usageMetadata": {"promptTokenCount": prompt, "candidatesTokenCount": completion,
                              "totalTokenCount": prompt + completion},
            "modelVersion": "fake-gemini", "responseId": "fake-response"}


def answer_events(answer):
    usage = answer.get("usage", {})
    parts = [{"text": piece, "thought": True} for piece in pieces_of(answer.get("thought"))]
    parts += [{"text": piece} for piece in pieces_of(answer.get("text"))]
    for call in calls_of(answer):
        part = {"functionCall": {"name": call["name"], "args": call.get("args", {})}}
        if "thought_signature" in call:
            part["thoughtSignature"] = call["thought_signature"]
        parts.append(part)
    finish_reason = answer.get("finish_reason", "STOP")
    events = []
    for number, part in enumerate(parts):
        if number and answer.get("delay"):
            events.append(float(answer["delay"]))  # a pause, not an event
        last = number == len(parts) - 1 and not answer.get("interrupted")
        events.append(sse(chunk([part], usage, finish_reason if last else None)))
    if not parts and not answer.get("interrupted"):
        # A withheld answer: a candidate with a finish reason and no content.
        events.append(sse({"candidates": [{"finishReason": finish_reason, "index": 0}],
                           "usageMetadata": {"promptTokenCount": usage.get("prompt_tokens", 0)}}))
    return events


def error_body(code, message, status):
    return {"error": {"code": code, "message": message, "status": status}}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def split_target(self):
        url = urllib.parse.urlsplit(self.path)
        query = {name: values[0] for name, values in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        return url.path, query

    def record(self, body_bytes):
        server = self.server
        with server.lock:
            server.request_count += 1
            number = server.request_count
        try:
            body = json.loads(body_bytes) if body_bytes else None
        except ValueError:
            body = body_bytes.decode("utf-8", "replace")
        path, query = self.split_target()
        match = PATH.match(path)
        entry = {"method": self.command, "path": path, "query": query, "model": match.group(1) if match else None,
                 "headers": {name.lower(): value for name, value in self.headers.items()}, "body": body}
        target = os.path.join(server.record_dir, f"{number:03d}.json")
        with open(target + ".tmp", "w", encoding="utf-8") as out:
            json.dump(entry, out, indent=1, ensure_ascii=False)
        os.replace(target + ".tmp", target)

    def next_answer(self):
        server = self.server
        with server.lock:
            number = server.answer_count
            server.answer_count += 1
        answers = server.script.get("answers", [])
        if number >= len(answers):
            return {"status": 500, "body": error_body(500, f"fake server: no scripted answer {number + 1}", "INTERNAL")}
        return answers[number]

    def send_plain(self, status, body):
        data = (body if isinstance(body, str) else json.dumps(body)).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=UTF-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        self.record(body)
        path, query = self.split_target()
        if not PATH.match(path) or query.get("alt") != "sse":
            self.send_plain(404, error_body(404, f"fake server: no route {self.path.split('?')[0]}", "NOT_FOUND"))
            return
        expected_key = self.server.script.get("key")
        if expected_key is not None:
            if "key" not in query:
                self.send_plain(403, error_body(403, "Method doesn't allow unregistered callers", "PERMISSION_DENIED"))
                return
            if query["key"] != expected_key:
                self.send_plain(400, error_body(400, "API key not valid. Please pass a valid API key.",
                                                "INVALID_ARGUMENT"))
                return
        answer = self.next_answer()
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
            for event in answer_events(answer):
                if isinstance(event, float):
                    time.sleep(event)
                    continue
                self.wfile.write(event)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        self.record(b"")
        self.send_plain(404, error_body(404, f"fake server: no route {self.path.split('?')[0]}", "NOT_FOUND"))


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
