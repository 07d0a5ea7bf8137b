# Shared by the bench scripts that time the built zarn: sourced after `root`, `python` and `work`
# are set. `start_fake_provider SCRIPT TIME_LIMIT` starts the loopback fake Anthropic server on the
# answers in SCRIPT and sets `port`; `write_bench_project DIR` writes a project of one agent
# without tools on it. The EXIT trap stops the server and removes `work`.
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

start_fake_provider() {  # script.json time-limit
  "$python" "$root/tests/support/fake_anthropic.py" --script "$1" --record "$work/rec" \
    --time-limit "$2" --parent $$ >"$work/port" &
  server_pid=$!
  for _ in $(seq 300); do
    [ -s "$work/port" ] && break
    sleep 0.05
  done
  port=$(head -n1 "$work/port")
  [ -n "$port" ] || { echo "the fake server did not start" >&2; exit 1; }
}

write_bench_project() {  # project dir
  mkdir -p "$1/.zarn"
  cat >"$1/.zarn/settings.toml" <<EOF2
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
EOF2
}

# The project and home a terminal-session bench runs zarn in, entered: keys the driver types are
# never taken for a paste, and no update check runs.
enter_session_bench_project() {
  mkdir -p "$work/home"
  write_bench_project "$work/project"
  printf '\n[settings]\nupdate_check = false\npaste_burst_detection = false\n' >>"$work/project/.zarn/settings.toml"
  cd "$work/project"
  export HOME=$work/home TERM=xterm-256color
}
