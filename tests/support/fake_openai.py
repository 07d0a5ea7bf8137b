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

An answer may hold "reasoning" and "text" (a string or its streamed pieces; a text piece may be
{"text": ..., "raw": {name: JSON text}}, whose members go beside its text as written), "tool_calls" (one
call or a list; "arguments" a JSON value or its text, "id" optional), "usage" and "delay"
(seconds to wait before each text piece after the first). Reasoning comes first, then text, then
the calls, whose argument text is split in two so the client has to join it. "stream_error"
ends the stream with the endpoint's failure instead of its normal end: an {"error": ...} chunk
for Chat Completions, a "response.failed" event for Responses. "status" other than 200 answers
with that status and "body" as JSON. Requests past the end of the script, and other paths, get a
500 or 404 that names the fault. The server stops by itself after --time-limit seconds or as soon
as its parent process (or the one named by --parent) is gone.
The plumbing is shared with the other fakes in fake_server_common.py.
"""

import sys

import fake_server_common


compact = fake_server_common.dumps
piece_text = fake_server_common.piece_text
piece_members = fake_server_common.piece_members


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
    events += delayed(answer, pieces_of(answer, "text"),
                      lambda piece: chunk({"content": piece_text(piece), **piece_members(piece)}))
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
        events += delayed(answer, text, lambda piece: event("response.output_text.delta",
                                                            {"delta": piece_text(piece), **piece_members(piece)}))
        output.append({"type": "message", "role": "assistant",
                       "content": [{"type": "output_text", "text": "".join(map(piece_text, text))}]})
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


class Handler(fake_server_common.Handler):
    def missing_answer_body(self, number):
        return {"error": {"type": "server_error", "message": f"fake server: no scripted answer {number}"}}

    def not_found_body(self):
        return {"error": {"type": "not_found", "message": self.path}}

    def do_POST(self):
        self.record(self.read_body())
        events_of = ENDPOINTS.get(self.path.split("?")[0])
        if events_of is None:
            self.send_plain(404, self.not_found_body())
            return
        number, answer = self.next_answer()
        self.send_answer(answer, lambda answer: events_of(answer, number + 1))


if __name__ == "__main__":
    sys.exit(fake_server_common.main(Handler))
