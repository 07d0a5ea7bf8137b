#!/usr/bin/env python3
"""A stdio MCP server that logs to its stdout, as fast as the pipe takes it.

Usage: mcp_chatty_server.py MODE SECONDS
  first   only logs for SECONDS, then reads its input and serves
  along   serves from the start and logs alongside for SECONDS
  json    serves from the start, and before each answer logs JSON lines that carry the request's
          id (and its method), as structured loggers do; SECONDS is not used
Its one tool, "echo", answers with the `text` it was given.
"""
import json
import os
import sys
import threading
import time

mode, seconds = sys.argv[1], float(sys.argv[2])
out = sys.stdout.buffer
lock = threading.Lock()
LOG = b"".join(b"2025-01-01T00:00:00Z INFO worker %05d: heartbeat, nothing to report\n" % i for i in range(1000))


def log_for(limit):
    end = time.monotonic() + limit
    try:
        while time.monotonic() < end:
            with lock:
                out.write(LOG)
                out.flush()
        with lock:
            out.write(b"chatty server: last log line\n")
            out.flush()
    except OSError:  # the client is gone
        os._exit(0)


def send(message):
    with lock:
        out.write(json.dumps(message).encode() + b"\n")
        out.flush()


def handle(message):
    method, request_id = message.get("method"), message.get("id")
    if request_id is None:
        return
    if mode == "json":
        with lock:
            out.write(json.dumps({"id": request_id, "method": method, "level": "debug", "msg": "received"}).encode()
                      + b"\n")
            out.write(json.dumps({"id": request_id, "level": "info", "msg": "handling " + method}).encode() + b"\n")
            out.flush()
    if method == "initialize":
        result = {"protocolVersion": "2025-11-25", "capabilities": {"tools": {}},
                  "serverInfo": {"name": "chatty", "version": "1"}}
    elif method == "tools/list":
        result = {"tools": [{"name": "echo", "inputSchema": {"type": "object"}}]}
    elif method == "tools/call":
        text = (message.get("params", {}).get("arguments") or {}).get("text", "")
        result = {"content": [{"type": "text", "text": text}]}
    else:
        send({"jsonrpc": "2.0", "id": request_id, "error": {"code": -32601, "message": "nope"}})
        return
    send({"jsonrpc": "2.0", "id": request_id, "result": result})


if mode == "first":
    log_for(seconds)
elif mode == "along":
    threading.Thread(target=log_for, args=(seconds,), daemon=True).start()
for raw in sys.stdin.buffer:
    try:
        handle(json.loads(raw))
    except (ValueError, AttributeError):
        continue
