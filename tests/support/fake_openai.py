#!/usr/bin/env python3
"""A loopback stand-in for the two OpenAI streaming endpoints, for end-to-end tests.

    fake_openai.py --script answers.json --record DIR [--time-limit 60] [--parent PID] > port.txt &

Binds 127.0.0.1 on a free port and prints the port as its first line. Every request is recorded
as DIR/NNN.json ({"method", "path", "headers", "body"}; a JSON body is stored parsed) before it is
answered. POST /v1/chat/completions streams Chat Completions chunks ending in "data: [DONE]";
POST /v1/responses streams named Responses events ending in "response.completed". Both take
their answers, in request order, from one script:

    {"answers": [
      {"text": ["Hel", "lo"], "reasoning": "Thinking.", "usage": {"input_tokens": 12, "output_tokens": 2}},
      {"tool_calls": [{"name": "write_file", "arguments": {"path": "a.txt", "content": "x"}}]},
      {"stream_error": "overloaded"},
      {"status": 500, "body": {"error": {"message": "boom"}}}
    ]}

An answer may hold "reasoning" and "text" (a string or its streamed pieces), "tool_calls" (one
call or a list; "arguments" a JSON value or its text, "id" optional), "usage" and "delay"
(seconds to wait before each text piece after the first). Reasoning comes first, then text, then
the calls, whose argument text is split in two so the client has to join it. "stream_error"
ends the stream with the endpoint's failure instead of its normal end: an {"error": ...} chunk
for Chat Completions, a "response.failed" event for Responses. "status" other than 200 answers
with that status and "body" as JSON. Requests past the end of the script, and other paths, get a
500 or 404 that names the fault. The server stops by itself after --time-limit seconds or as soon
as its parent process (or the one named by --parent) is gone.
"""

import argparse
import http.server
import json
import os
import sys
import threading
import time


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def pieces_of(answer, key):
    value = answer.get(key, [])
    return [value] if isinstance(value, str) else list(value)


def calls_of(answer, number):
    calls = answer.get("tool_calls", [])
    calls = [calls] if isinstance(calls, dict) else calls
    result = []
    for index, call in enumerate(calls):
        arguments = call.get("arguments", {})
        result.append({"id": call.get("id", f"call_{number:03d}_{index}"), "name": call["name"],
                       "arguments": arguments if isinstance(arguments, str) else compact(arguments)})
    return result


def usage_of(answer):
    usage = answer.get("usage", {})
    return usage.get("input_tokens", 0), usage.get("output_tokens", 0)


def delayed(answer, pieces, make):
    """Events for streamed pieces, with the answer's pause before every piece after the first."""
    events = []
    for number, piece in enumerate(pieces):
        if number and answer.get("delay"):
            events.append(float(answer["delay"]))
        events.append(make(piece))
    return events


def chat_events(answer, number):
    def chunk(delta, finish=None, **extra):
        data = {"id": f"chatcmpl-{number:03d}", "object": "chat.completion.chunk", "model": "fake-model",
                "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
        data.update(extra)
        return f"data: {compact(data)}\n\n".encode()

    events = [chunk({"role": "assistant", "content": ""})]
    events += [chunk({"reasoning_content": piece}) for piece in pieces_of(answer, "reasoning")]
    events += delayed(answer, pieces_of(answer, "text"), lambda piece: chunk({"content": piece}))
    calls = calls_of(answer, number)
    for index, call in enumerate(calls):
        middle = len(call["arguments"]) // 2
        events.append(chunk({"tool_calls": [{"index": index, "id": call["id"], "type": "function",
                                             "function": {"name": call["name"],
                                                          "arguments": call["arguments"][:middle]}}]}))
        events.append(chunk({"tool_calls": [{"index": index,
                                             "function": {"arguments": call["arguments"][middle:]}}]}))
    if "stream_error" in answer:
        events.append(f"data: {compact({'error': {'message': answer['stream_error']}})}\n\n".encode())
        return events
    events.append(chunk({}, "tool_calls" if calls else "stop"))
    prompt, completion = usage_of(answer)
    events.append(f"data: {compact({'choices': [], 'usage': {'prompt_tokens': prompt, 'completion_tokens': completion, 'total_tokens': prompt + completion}})}\n\n".encode())
    events.append(b"data: [DONE]\n\n")
    return events


def responses_events(answer, number):
    def event(name, data):
        data = {"type": name, **data}
        return f"event: {name}\ndata: {compact(data)}\n\n".encode()

    response_id = f"resp_{number:03d}"
    events = [event("response.created", {"response": {"id": response_id, "status": "in_progress"}})]
    output = []
    reasoning = pieces_of(answer, "reasoning")
    if reasoning:
        events += [event("response.reasoning_summary_text.delta", {"delta": piece}) for piece in reasoning]
        output.append({"type": "reasoning", "summary": [{"type": "summary_text", "text": "".join(reasoning)}]})
    text = pieces_of(answer, "text")
    if text:
        events += delayed(answer, text, lambda piece: event("response.output_text.delta", {"delta": piece}))
        output.append({"type": "message", "role": "assistant",
                       "content": [{"type": "output_text", "text": "".join(text)}]})
    for call in calls_of(answer, number):
        item = {"type": "function_call", "call_id": call["id"], "name": call["name"],
                "arguments": call["arguments"], "status": "completed"}
        events.append(event("response.output_item.added", {"item": {**item, "arguments": "", "status": "in_progress"}}))
        events.append(event("response.output_item.done", {"item": item}))
        output.append(item)
    if "stream_error" in answer:
        events.append(event("response.failed", {"response": {
            "id": response_id, "status": "failed", "error": {"message": answer["stream_error"]}}}))
        return events
    prompt, completion = usage_of(answer)
    events.append(event("response.completed", {"response": {
        "id": response_id, "status": "completed", "output": output,
        "usage": {"input_tokens": prompt, "output_tokens": completion,
                  "total_tokens": prompt + completion}}}))
    return events


ENDPOINTS = {"/v1/chat/completions": chat_events, "/v1/responses": responses_events}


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
            return number, {"status": 500, "body": {"error": {
                "type": "server_error", "message": f"fake server: no scripted answer {number + 1}"}}}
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
        events_of = ENDPOINTS.get(self.path.split("?")[0])
        if events_of is None:
            self.send_plain(404, {"error": {"type": "not_found", "message": self.path}})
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
            for event in events_of(answer, number + 1):
                if isinstance(event, float):
                    time.sleep(event)
                    continue
                self.wfile.write(event)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        self.record(b"")
        self.send_plain(404, {"error": {"type": "not_found", "message": self.path}})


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
