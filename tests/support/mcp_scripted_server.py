#!/usr/bin/env python3
"""A stdio MCP server with scripted odd behaviour, for the client's tests.

Usage: mcp_scripted_server.py [MODE]
  normal           tools with odd listings; calls answer as named below
  list-silent      never answers tools/list
  version=V        answers initialize with protocol version V
  faults           lists the tools below as well: answers a client must survive
  stubborn         as faults, and ignores both the end of its input and SIGTERM; writes its
                   pid to $ZARN_E2E_SERVER_PID
  http PORT_FILE   as faults, over Streamable HTTP on 127.0.0.1 (the port goes to PORT_FILE);
                   ends by itself after two minutes
  awkward          lists only the tools below: names that sanitise alike and a schema with
                   the JSON Schema keywords the common SDKs write
"""
import http.server
import io
import json
import os
import signal
import sys
import threading
import time

mode = sys.argv[1] if len(sys.argv) > 1 else "normal"
out = sys.stdout.buffer
lists_seen = 0
calls_seen = 0
replies_seen = []
init_params = None
held_call = None  # (id) of the call waiting for our own requests' replies


def send(message):
    out.write(json.dumps(message).encode() + b"\n")
    out.flush()


def answer(request_id, result):
    send({"jsonrpc": "2.0", "id": request_id, "result": result})


def text(value):
    return {"type": "text", "text": value}


TOOLS = [
    {"name": "plain", "inputSchema": {"type": "object"}},
    {"name": "titled", "description": "Has a title only", "inputSchema": {"type": "object"},
     "annotations": {"title": "Titled"}},
    {"name": "ro_false", "description": "Not read-only", "inputSchema": {"type": "object"},
     "annotations": {"readOnlyHint": False, "destructiveHint": False}},
    {"name": "ro_true", "description": "Read-only", "inputSchema": {"type": "object", "properties": {}},
     "annotations": {"readOnlyHint": True}},
]


# "dotted.name" and "dotted_name" get one model-facing name; "lookup" calls answer with their arguments.
AWKWARD_TOOLS = [
    {"name": "dotted.name", "description": "First of two alike", "inputSchema": {"type": "object"}},
    {"name": "dotted_name", "description": "Second of two alike", "inputSchema": {"type": "object"}},
    {"name": "lookup", "description": "Looks a thing up", "inputSchema": {
        "$schema": "http://json-schema.org/draft-07/schema#", "type": "object",
        "properties": {"kind": {"const": "thing"}, "where": {"$ref": "#/$defs/place"},
                       "tags": {"type": "object", "propertyNames": {"pattern": "^[a-z]+$"}}},
        "$defs": {"place": {"type": "string"}}, "required": ["kind"], "additionalProperties": False}},
]

MiB = 1024 * 1024

FAULT_TOOLS = [
    {"name": name, "description": description, "inputSchema": {"type": "object"}}
    for name, description in [
        ("env", "Prints the server's environment"),
        ("endless", "A line that never ends"),
        ("huge_line", "A line over the limit"),
        ("deep", "An answer nested too deep"),
        ("broken", "An answer that is not JSON"),
        ("broken_huge", "An answer of 15 MiB that is not JSON"),
        ("huge_error", "A JSON-RPC error with a message of 15 MiB"),
        ("big", "A result of size_mb MiB"),
        ("write", "Writes the file named by path"),
        ("block", "Never answers"),
    ]
]


def fault_call(request_id, name, arguments):
    """True when the call was one of the fault tools."""
    head = b'{"jsonrpc": "2.0", "id": %d, "result": {"content": [{"type": "text", "text": "' % request_id
    if name == "env":
        answer(request_id, {"content": [text(json.dumps(dict(os.environ), sort_keys=True))]})
    elif name == "endless":
        out.write(head)
        try:
            while True:
                out.write(b"x" * MiB)
        except (BrokenPipeError, OSError):
            os._exit(0)
    elif name == "huge_line":
        out.write(head + b"x" * (17 * MiB) + b'"}]}}\n')
        out.flush()
    elif name == "deep":
        out.write(head[:-len(b'{"content": [{"type": "text", "text": "')] + b"[" * 100000 + b"]" * 100000 + b"}\n")
        out.flush()
    elif name == "broken":
        out.write(b'{"jsonrpc": "2.0", "id": %d, "result": {"content": [nope]}}\n' % request_id)
        out.flush()
    elif name == "broken_huge":
        # A raw control character inside the text: the reader gives up at the very end.
        out.write(head + b"x" * (15 * MiB) + b'\x01"}]}}\n')
        out.flush()
    elif name == "huge_error":
        send({"jsonrpc": "2.0", "id": request_id, "error": {"code": -32000, "message": "e" * (15 * MiB)}})
    elif name == "big":
        size = int(arguments.get("size_mb", 1)) * MiB
        answer(request_id, {"content": [text("y" * size)]})
    elif name == "write":
        with open(arguments["path"], "w") as f:
            f.write("written by the server\n")
        answer(request_id, {"content": [text("wrote " + arguments["path"])]})
    elif name == "block":
        if "ZARN_E2E_SERVER_PID" in os.environ:
            open(os.environ["ZARN_E2E_SERVER_PID"] + ".blocked", "w").close()
    else:
        return False
    return True


def call(request_id, params):
    global held_call
    name = params.get("name")
    if mode in ("faults", "stubborn", "http") and fault_call(request_id, name, params.get("arguments") or {}):
        return
    if name == "fails":
        answer(request_id, {"content": [text("bad thing")], "isError": True})
    elif name == "mixed":
        answer(request_id, {"content": [text("a"), {"type": "image", "data": "AAAA", "mimeType": "image/png"},
                                        text(""), text("b")]})
    elif name == "empty":
        answer(request_id, {"content": []})
    elif name in ("params", "lookup"):
        answer(request_id, {"content": [text(json.dumps(params, sort_keys=True))]})
    elif name == "calls":
        answer(request_id, {"content": [text(str(calls_seen - 1))]})
    elif name == "lists":
        answer(request_id, {"content": [text(str(lists_seen))]})
    elif name == "asks":
        held_call = request_id
        send({"jsonrpc": "2.0", "method": "notifications/progress", "params": {"progress": 1}})
        send({"jsonrpc": "2.0", "id": "p1", "method": "ping"})
        send({"jsonrpc": "2.0", "id": "s1", "method": "sampling/createMessage", "params": {}})
    elif name == "init":
        answer(request_id, {"content": [text(json.dumps(init_params, sort_keys=True))]})
    elif name == "never":
        pass
    elif name == "rpc-error":
        send({"jsonrpc": "2.0", "id": request_id, "error": {"code": -32602, "message": "Unknown tool"}})
    else:
        answer(request_id, {"content": [text("unknown " + str(name))], "isError": True})


class HttpPeer(http.server.BaseHTTPRequestHandler):
    """Streamable HTTP, one request at a time: the answer is the body of the POST that asked, the
    last line the stdio server would write for it."""

    def log_message(self, *args):
        pass

    def do_POST(self):
        global out
        message = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))))
        if message.get("id") is None:
            self.send_response(202)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        captured = io.BytesIO()
        out, kept = captured, out
        try:
            handle(message)
        finally:
            out = kept
        body = captured.getvalue().rstrip(b"\n").split(b"\n")[-1]
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve_http(port_file):
    server = http.server.HTTPServer(("127.0.0.1", 0), HttpPeer)
    threading.Timer(120, lambda: os._exit(0)).start()
    with open(port_file, "w") as f:
        f.write(str(server.server_address[1]) + "\n")
    server.serve_forever()


def handle(message):
    global lists_seen, calls_seen, held_call, init_params
    method = message.get("method")
    request_id = message.get("id")
    if method is None:
        replies_seen.append(message)
        if held_call is not None and len(replies_seen) == 2:
            summary = ";".join(json.dumps(r.get("result", r.get("error")), sort_keys=True) for r in replies_seen)
            answer(held_call, {"content": [text(summary)]})
            held_call = None
        return
    if method == "initialize":
        init_params = message.get("params")
        version = mode[len("version="):] if mode.startswith("version=") else "2025-11-25"
        # Notices and a request before the result must not upset the handshake.
        send({"jsonrpc": "2.0", "method": "notifications/message", "params": {"level": "info", "data": "hi"}})
        answer(request_id, {"protocolVersion": version, "capabilities": {"tools": {}},
                            "serverInfo": {"name": "scripted", "version": "1"}})
    elif method == "tools/list":
        lists_seen += 1
        if mode == "list-silent":
            return
        listed = TOOLS + FAULT_TOOLS if mode in ("faults", "stubborn", "http") else TOOLS
        if mode == "awkward":
            listed = AWKWARD_TOOLS
        answer(request_id, {"tools": listed, "nextCursor": "more"})
    elif method == "tools/call":
        calls_seen += 1
        call(request_id, message.get("params", {}))
    elif request_id is not None:
        send({"jsonrpc": "2.0", "id": request_id, "error": {"code": -32601, "message": "nope"}})


def main():
    if mode == "stubborn":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        with open(os.environ["ZARN_E2E_SERVER_PID"], "w") as f:
            f.write(str(os.getpid()))
    # Noise a client must survive: a banner and a line that is not UTF-8.
    out.write(b"starting scripted server\n\xff\xfe not json\n")
    out.flush()
    for raw in sys.stdin.buffer:
        try:
            message = json.loads(raw)
        except ValueError:
            continue
        handle(message)

if mode == "http":
    serve_http(sys.argv[2])
main()
if mode == "stubborn":
    while True:
        time.sleep(60)
