# Shared by the prompt-mode scripts here: sourced with the zarn binary's path as $1. Each case
# gets its own project directory, HOME and fake Anthropic server; every failure is counted by
# `fail`, and `finish` reports them and sets the exit code.
zarn=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
fake=$here/../support/fake_anthropic.py
python=/usr/bin/python3
[ -x "$python" ] || python=python3

work=$(mktemp -d)
server_pid=""
failures=0
case_name=""
dir=""

stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# A fresh project whose provider points at a fresh server answering with the given script.
# Further settings text (tables after the agents) comes as the second argument.
start_case() {
  stop_server
  case_name=$1
  dir=$work/$1
  mkdir -p "$dir/.zarn" "$dir/home" "$dir/rec"
  printf '%s' "$2" >"$dir/script.json"
  "$python" "$fake" --script "$dir/script.json" --record "$dir/rec" --time-limit 120 --parent $$ >"$dir/port" &
  server_pid=$!
  for _ in $(seq 300); do
    [ -s "$dir/port" ] && break
    sleep 0.05
  done
  local port
  port=$(head -n1 "$dir/port")
  [ -n "$port" ] || { fail "the fake server did not start"; return 1; }
  cat >"$dir/.zarn/settings.toml" <<EOF
[providers.fake]
type = "anthropic"
api_key = "sk-test-key"
base_url = "http://127.0.0.1:$port"

[providers.keyless]
type = "anthropic"
api_key_env = "ZARN_E2E_UNSET_KEY"

[[agents]]
name = "alice"
display_name = "Alice"
provider = "fake"
model = "claude-test"
color = "cyan"

${3:-}
EOF
}

# The case's fake server, for providers added to the settings after start_case.
server_url() { echo "http://127.0.0.1:$(head -n1 "$dir/port")"; }

agent() {  # name provider: one more [[agents]] entry; it starts with the line feed $(…) drops
  printf '\n[[agents]]\nname = "%s"\ndisplay_name = "%s"\nprovider = "%s"\nmodel = "claude-test"\ncolor = "green"\n' "$1" "$1" "$2"
}

# Runs zarn in the case's project with stdin from /dev/null unless ZARN_STDIN names a file.
run_zarn() {
  (cd "$dir" && env -u ZARN_E2E_UNSET_KEY HOME="$dir/home" timeout 60 "$zarn" "$@" \
    <"${ZARN_STDIN:-/dev/null}" >"$dir/out" 2>"$dir/err")
  echo $? >"$dir/rc"
}

expect_rc() { [ "$(cat "$dir/rc")" = "$1" ] || fail "exit code $(cat "$dir/rc"), expected $1; stderr: $(cat "$dir/err")"; }
expect_file() {  # path expected-text
  local actual
  actual=$(cat "$1"; printf x)
  [ "$actual" = "$2x" ] || fail "$(basename "$1") differs:
--- got ---
${actual%x}
--- expected ---
$2"
}
expect_stdout() { expect_file "$dir/out" "$1"; }
expect_stderr() { expect_file "$dir/err" "$1"; }
sessions() { find "$dir/.zarn/sessions" -name '*.toml' 2>/dev/null; }
expect_no_session() { [ -z "$(sessions)" ] || fail "a session file was written: $(sessions)"; }

# Runs a Python check with the case directory as argv[1]; its assertion text becomes the failure.
check_py() {
  local output
  output=$("$python" - "$dir" 2>&1 <<<"$1") || fail "$output"
}


finish() {  # what: the name the failures are counted under
  stop_server
  if [ "$failures" -ne 0 ]; then
    echo "$failures $1 check(s) failed" >&2
    exit 1
  fi
}
