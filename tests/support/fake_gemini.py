#!/usr/bin/env python3
"""A loopback stand-in for the Gemini API of Google AI Studio, for end-to-end tests.

    fake_gemini.py --script answers.json --record DIR [--time-limit 60] [--parent PID] > port.txt &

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

An answer may hold "thought" (thought-summary pieces), "text" (a string or its streamed pieces,
each a string or {"text": ..., "raw": {name: JSON text}} whose members go into its part as written),
"function_call" (one call or a list; "thought_signature" beside "name" and "args" is sent with
it), "finish_reason" (default "STOP") and "usage"; each piece is one event, thoughts first, then
text, then the calls, as the real service sends them, and the last event carries the finish
reason and the usage. With "delay" (seconds) the server waits that long before each event after
the first. With "interrupted": true the body ends before any finish reason.
With a top-level "key", a request carrying another key gets a 400 as the service answers a bad
key, and one without a key a 403; neither uses up an answer. Requests past the end of the script
get a 500 that names the fault, so a test sees it.
As the service does, a function declaration whose "parameters" hold a JSON Schema keyword outside
Google's OpenAPI subset ("$schema", "additionalProperties", "$ref", "$defs", "const",
"propertyNames", at any depth) gets a 400 "Invalid JSON payload received. Unknown name ..."; a
schema under "parametersJsonSchema" is taken whole. Such a request uses up no answer either.
The server stops by itself after --time-limit seconds or as soon as its parent process (or the
one named by --parent) is gone.
The plumbing is shared with the other fakes in fake_server_common.py.
"""

import json
import re
import sys
import urllib.parse

import fake_server_common

PATH = re.compile(r"^/v1beta/models/([^/:]+):streamGenerateContent$")


def sse(chunk):
    return f"data: {fake_server_common.dumps(chunk)}\r\n\r\n".encode()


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
    parts += [{"text": fake_server_common.piece_text(piece), **fake_server_common.piece_members(piece)}
              for piece in pieces_of(answer.get("text"))]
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


REFUSED_UNDER_PARAMETERS = ("$schema", "additionalProperties", "$ref", "$defs", "const", "propertyNames")


def refused_keyword(schema):
    if isinstance(schema, list):
        return next((found for item in schema if (found := refused_keyword(item))), None)
    if isinstance(schema, dict):
        for key, value in schema.items():
            if key in REFUSED_UNDER_PARAMETERS:
                return key
            if found := refused_keyword(value):
                return found
    return None


def refused_declaration(body):
    """The service's message for the first declaration whose parameters it cannot read, or None."""
    tools = body.get("tools") if isinstance(body, dict) else None
    for t, tool in enumerate(tools if isinstance(tools, list) else []):
        for d, declaration in enumerate(tool.get("functionDeclarations", []) if isinstance(tool, dict) else []):
            found = refused_keyword(declaration.get("parameters")) if isinstance(declaration, dict) else None
            if found:
                return (f'Invalid JSON payload received. Unknown name "{found}" at '
                        f"'tools[{t}].function_declarations[{d}].parameters': Cannot find field.")
    return None


def error_body(code, message, status):
    return {"error": {"code": code, "message": message, "status": status}}


class Handler(fake_server_common.Handler):
    json_content_type = "application/json; charset=UTF-8"

    def split_target(self):
        url = urllib.parse.urlsplit(self.path)
        query = {name: values[0] for name, values in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        return url.path, query

    def record_entry(self, body):
        path, query = self.split_target()
        match = PATH.match(path)
        return {**super().record_entry(body), "path": path, "query": query,
                "model": match.group(1) if match else None}

    def missing_answer_body(self, number):
        return error_body(500, f"fake server: no scripted answer {number}", "INTERNAL")

    def not_found_body(self):
        return error_body(404, f"fake server: no route {self.path.split('?')[0]}", "NOT_FOUND")

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        path, query = self.split_target()
        if not PATH.match(path) or query.get("alt") != "sse":
            self.send_plain(404, self.not_found_body())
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
        try:
            refused = refused_declaration(json.loads(body)) if body else None
        except ValueError:
            refused = None
        if refused:
            self.send_plain(400, error_body(400, refused, "INVALID_ARGUMENT"))
            return
        _, answer = self.next_answer()
        self.send_answer(answer, answer_events)


if __name__ == "__main__":
    sys.exit(fake_server_common.main(Handler))
