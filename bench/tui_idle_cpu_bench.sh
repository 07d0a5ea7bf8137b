#!/usr/bin/env bash
# Idle cost of the full-screen session: `zarn` (no -p) on a pseudo-terminal that answers the
# cursor-position query, in a project with one agent on a loopback fake provider, no MCP servers
# and no update check. After the banner and a settling second, prints the CPU time (user + system,
# all threads) the process used over the idle window, with each thread's run time and wake-ups.
#
#   bench/tui_idle_cpu_bench.sh [path/to/zarn] [seconds, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zarn=$(realpath "${1:-$root/build/zarn}")
seconds=${2:-60}
python=/usr/bin/python3
[ -x "$python" ] || python=python3

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The session sends nothing unless asked; one answer is there in case it does.
echo '{"answers": [{"text": "Hello", "usage": {"input_tokens": 3, "output_tokens": 1}}]}' >"$work/script.json"
"$python" "$root/tests/support/fake_anthropic.py" --script "$work/script.json" --record "$work/rec" \
  --time-limit $((${seconds%.*} + 600)) --parent $$ >"$work/port" &
server_pid=$!
for _ in $(seq 300); do
  [ -s "$work/port" ] && break
  sleep 0.05
done
port=$(head -n1 "$work/port")
[ -n "$port" ] || { echo "the fake server did not start" >&2; exit 1; }

mkdir -p "$work/project/.zarn" "$work/home"
cat >"$work/project/.zarn/settings.toml" <<EOF
[providers.fake]
type = "anthropic"
api_key = "sk-bench"
base_url = "http://127.0.0.1:$port"

[[agents]]
name = "alice"
display_name = "Alice"
provider = "fake"
model = "claude-bench"
color = "cyan"
tools = false

[settings]
update_check = false
EOF

cd "$work/project"
export HOME=$work/home TERM=xterm-256color
"$python" "$root/bench/pty_first_banner.py" idle "$seconds" "$zarn"
