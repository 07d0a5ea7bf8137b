#!/usr/bin/env bash
# zarn_mcp_probe against server-everything over stdio and Streamable HTTP (pinned to 127.0.0.1).
set -uo pipefail
probe=$1
support=$(cd "$2" && pwd)
everything=$support/node_modules/@modelcontextprotocol/server-everything/dist/index.js
if [ ! -f "$everything" ] || ! command -v node >/dev/null; then
  echo "skipped: server-everything is not installed (scripts/install-deps)"
  exit 0
fi
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$probe" --stdio --call echo '{"message":"hi"}' -- node "$everything" stdio >"$work/out" 2>"$work/err"
rc=$?
[ $rc -eq 0 ] || fail "stdio exit $rc: $(cat "$work/err")"
grep -qx "tools: 13" "$work/out" || fail "stdio: no 'tools: 13' in $(cat "$work/out")"
grep -qx "call echo: Echo: hi" "$work/out" || fail "stdio: no echo answer in $(cat "$work/out")"
[ "$(grep -c '^call ' "$work/out")" = 1 ] || fail "stdio: more than the one --call was made"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
PORT=$port node --require "$support/mcp_loopback_preload.js" "$everything" streamableHttp >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 200); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
  sleep 0.05
done
"$probe" --call echo '{"message":"hi"}' "http://127.0.0.1:$port/mcp" >"$work/out" 2>"$work/err"
rc=$?
[ $rc -eq 0 ] || fail "http exit $rc: $(cat "$work/err")"
grep -qx "tools: 13" "$work/out" || fail "http: no 'tools: 13' in $(cat "$work/out")"
grep -qx "call echo: Echo: hi" "$work/out" || fail "http: no echo answer in $(cat "$work/out")"

"$probe" --stdio -- zarn-no-such-server >"$work/out" 2>"$work/err"
rc=$?
[ $rc -eq 1 ] || fail "a missing command exited $rc"
grep -q "failed to spawn MCP server 'zarn-no-such-server'" "$work/err" || fail "missing command: $(cat "$work/err")"

[ $failures -eq 0 ] || { echo "$failures probe check(s) failed" >&2; exit 1; }
echo "probe checks passed"
