#!/usr/bin/env python3
"""A loopback stand-in for the Anthropic Messages API, for end-to-end tests.

    fake_anthropic.py --script answers.json --record DIR [--time-limit 60] [--parent PID] > port.txt &

Binds 127.0.0.1 on a free port and prints the port as its first line. Every request is recorded
as DIR/NNN.json ({"method", "path", "headers", "body"}; a JSON body is stored parsed) before it is
answered. The Nth POST to /v1/messages, or to the Vertex AI path
/v1/projects/{project}/locations/{location}/publishers/anthropic/models/{model}:streamRawPredict
(base_url http://127.0.0.1:PORT for a vertex-anthropic provider), gets the Nth answer of the script:

    {"answers": [
      {"text": ["Hel", "lo"], "usage": {"input_tokens": 12, "output_tokens": 2}},
      {"tool_use": {"name": "write_file", "input": {"path": "a.txt", "content": "x"}}},
      {"status": 500, "body": {"type": "error", "error": {"type": "api_error", "message": "boom"}}}
    ]}

An answer may hold "text" (a string or its streamed pieces, each a string or {"text": ...,
"raw": {name: JSON text}} whose members go into its delta as written), "tool_use" (one call or a list),
"stop_reason" and "usage"; text comes before the tool calls, as the real service sends them.
With "delay" (seconds) the server waits that long before each text piece after the first, so a
test can watch an answer arrive piece by piece.
An answer with "stream_error" ({"type": ..., "message": ...}) fails inside the stream: after
message_start and its content blocks comes one "error" event, and the stream ends there.
Requests past the end of the script get a 500 that names the fault, so a test sees it.
With "routes" the answer is picked by the request's system text instead of by arrival order:

    {"routes": [{"system_contains": "You are a reviewer", "answers": [...]}], "answers": [...]}

a request whose system text (a string, or its text blocks joined) contains the route's text
takes that route's next answer (the first such route wins); any other request takes the next of
"answers". Requests made at once by several runs then still meet their own answers.
The server stops by itself after --time-limit seconds or as soon as its parent process (or the
one named by --parent) is gone.
The plumbing is shared with the other fakes in fake_server_common.py.
"""

import json
import re
import sys

import fake_server_common

# Claude on Vertex AI: the same Messages stream behind a per-model path.
VERTEX_PATH = re.compile(r"^/v1/projects/[^/]+/locations/[^/]+/publishers/anthropic/models/[^/:]+:streamRawPredict$")


def sse(event, data):
    return f"event: {event}\ndata: {fake_server_common.dumps(data, ensure_ascii=True)}\n\n".encode()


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
            delta = {"type": "text_delta", "text": fake_server_common.piece_text(piece),
                     **fake_server_common.piece_members(piece)}
            events.append(sse("content_block_delta", {"type": "content_block_delta", "index": index, "delta": delta}))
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


def system_text(body):
    system = body.get("system", "") if isinstance(body, dict) else ""
    if isinstance(system, list):
        return "".join(block.get("text", "") for block in system if isinstance(block, dict))
    return system if isinstance(system, str) else ""


class Handler(fake_server_common.Handler):
    def routed_answer(self, body_bytes):
        """(0-based number within the route, answer) for a request a route claims, else None."""
        routes = self.server.script.get("routes", [])
        if not routes:
            return None
        try:
            text = system_text(json.loads(body_bytes))
        except ValueError:
            return None
        for index, route in enumerate(routes):
            if route.get("system_contains", "") in text:
                with self.server.lock:
                    counts = getattr(self.server, "route_counts", {})
                    self.server.route_counts = counts
                    number = counts.get(index, 0)
                    counts[index] = number + 1
                answers = route.get("answers", [])
                if number >= len(answers):
                    return number, {"status": 500, "body": self.missing_answer_body(number + 1)}
                return number, answers[number]
        return None

    def missing_answer_body(self, number):
        return {"type": "error", "error": {"type": "api_error", "message": f"fake server: no scripted answer {number}"}}

    def not_found_body(self):
        return {"type": "error", "error": {"type": "not_found_error", "message": self.path}}

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        path = self.path.split("?")[0]
        if path != "/v1/messages" and not VERTEX_PATH.match(path):
            self.send_plain(404, self.not_found_body())
            return
        routed = self.routed_answer(body)
        number, answer = routed if routed is not None else self.next_answer()
        self.send_answer(answer, lambda answer: answer_events(answer, number + 1))


if __name__ == "__main__":
    sys.exit(fake_server_common.main(Handler))
