#!/usr/bin/env python3
"""A stdio MCP server with scripted odd behaviour, for the client's tests.

Usage: mcp_scripted_server.py [MODE]
  normal           tools with odd listings; calls answer as named below
  list-silent      never answers tools/list
  version=V        answers initialize with protocol version V
"""
import json
import sys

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


def call(request_id, params):
    global held_call
    name = params.get("name")
    if name == "fails":
        answer(request_id, {"content": [text("bad thing")], "isError": True})
    elif name == "mixed":
        answer(request_id, {"content": [text("a"), {"type": "image", "data": "AAAA", "mimeType": "image/png"},
                                        text(""), text("b")]})
    elif name == "empty":
        answer(request_id, {"content": []})
    elif name == "params":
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


def main():
    global lists_seen, calls_seen, held_call, init_params
    # Noise a client must survive: a banner and a line that is not UTF-8.
    out.write(b"starting scripted server\n\xff\xfe not json\n")
    out.flush()
    for raw in sys.stdin.buffer:
        try:
            message = json.loads(raw)
        except ValueError:
            continue
        method = message.get("method")
        request_id = message.get("id")
        if method is None:
            replies_seen.append(message)
            if held_call is not None and len(replies_seen) == 2:
                summary = ";".join(json.dumps(r.get("result", r.get("error")), sort_keys=True) for r in replies_seen)
                answer(held_call, {"content": [text(summary)]})
                held_call = None
            continue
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
                continue
            answer(request_id, {"tools": TOOLS, "nextCursor": "more"})
        elif method == "tools/call":
            calls_seen += 1
            call(request_id, message.get("params", {}))
        elif request_id is not None:
            send({"jsonrpc": "2.0", "id": request_id, "error": {"code": -32601, "message": "nope"}})


main()
