#!/usr/bin/env bash
# MCP servers in prompt mode: the built zarn, the fake Anthropic server and server-everything
# (from tests/support/node_modules) over stdio, beside a server whose command does not exist.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

everything=$support/node_modules/@modelcontextprotocol/server-everything/dist/index.js
if [ ! -f "$everything" ] || ! command -v node >/dev/null; then
  echo "skipped: server-everything is not installed (scripts/install-deps)"
  exit 0
fi

# The servers of a case carry a mark in their environment, so that survivors can be found.
servers() {  # mark
  cat <<EOF2
[[mcp_servers]]
name = "ev"
command = "node"
args = ["$everything", "stdio"]
env = { ZARN_E2E_MCP_MARK = "$1" }

[[mcp_servers]]
name = "bad"
command = "zarn-no-such-server"
EOF2
}

expect_no_server_left() {  # mark
  local pid
  for pid in /proc/[0-9]*; do
    if { tr '\0' '\n' <"$pid/environ"; } 2>/dev/null | grep -qx "ZARN_E2E_MCP_MARK=$1"; then
      fail "a server process is still running: $(tr '\0' ' ' <"$pid/cmdline")"
    fi
  done
}

spawn_warning="Warning: MCP 'bad': failed to spawn MCP server 'zarn-no-such-server': No such file or directory"

echo_script='{"answers": [
  {"tool_use": {"name": "mcp__ev_echo", "input": {"message": "hi"}}},
  {"text": "done"}
]}'

mark=echo-$$
start_case echo_result "$echo_script" "$(servers "$mark")" && {
  run_zarn -p '@alice use echo' --format text
  expect_rc 0
  grep -qxF "$spawn_warning" "$dir/err" || fail "no spawn warning; stderr: $(cat "$dir/err")"
  check_py '
import json, sys
first = json.load(open(sys.argv[1] + "/rec/001.json"))["body"]
names = [t["name"] for t in first["tools"]]
assert "mcp__ev_echo" in names and names.index("mcp__ev_echo") > 0, names
echo = next(t for t in first["tools"] if t["name"] == "mcp__ev_echo")
assert echo["description"].startswith("[mcp:ev/echo] "), echo
second = json.load(open(sys.argv[1] + "/rec/002.json"))["body"]
results = [b for m in second["messages"] if isinstance(m["content"], list) for b in m["content"]
           if b.get("type") == "tool_result"]
assert len(results) == 1, second["messages"]
content = results[0]["content"]
text = content if isinstance(content, str) else "".join(c.get("text", "") for c in content)
assert "Echo: hi" in text, results
'
  expect_no_server_left "$mark"
}

# Set-up that ends early (an addressed agent that could not be built) still stops the servers.
mark=early-$$
start_case early_exit '{"answers": []}' "$(agent bob keyless)
$(servers "$mark")" && {
  run_zarn -p '@bob hi' --format text
  expect_rc 2
  grep -qxF "$spawn_warning" "$dir/err" || fail "no spawn warning; stderr: $(cat "$dir/err")"
  grep -qxF "Warning: Agent unavailable: bob" "$dir/err" || fail "stderr: $(cat "$dir/err")"
  expect_no_server_left "$mark"
}

# While zarn runs, the check above does see a live server (so a pass means something).
mark=probe-$$
start_case check_sees_servers '{"answers": [{"text": "x", "delay": 0}]}' "$(servers "$mark")" && {
  (cd "$dir" && env ZARN_E2E_MCP_MARK="$mark" sleep 5) &
  sleeper=$!
  before=$failures
  expect_no_server_left "$mark" 2>/dev/null
  [ "$failures" -eq $((before + 1)) ] || fail "a live marked process was not found"
  failures=$before
  kill "$sleeper"
  wait "$sleeper" 2>/dev/null
}

finish mcp
