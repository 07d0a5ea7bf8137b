# Shared by the prompt-mode scripts here: sourced with the zarn binary's path as $1. Each case
# gets its own project directory, HOME and fake Anthropic server (more fakes with launch_fake);
# every failure is counted by `fail`, and `finish` reports them and sets the exit code.
zarn=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
support=$here/../support
python=/usr/bin/python3
[ -x "$python" ] || python=python3

work=$(mktemp -d)
# No case may ask the public registry: a closed loopback port makes the update check fail at once.
export ZARN_UPDATE_REGISTRY_URL=http://127.0.0.1:9
server_pids=()
failures=0
case_name=""
dir=""

stop_server() {  # every fake server of the case
  local pid
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  server_pids=()
}
trap 'stop_server; rm -rf "$work"' EXIT

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# A fresh project whose provider points at a fresh server answering with the given script.
# Further settings text (tables after the agents) comes as the third argument.
start_case() {
  stop_server
  case_name=$1
  dir=$work/$1
  mkdir -p "$dir/.zarn" "$dir/home"
  launch_fake anthropic rec "$2" || return 1
  cat >"$dir/.zarn/settings.toml" <<EOF
[providers.fake]
type = "anthropic"
api_key = "sk-test-key"
base_url = "$(server_url rec)"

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

# Starts tests/support/fake_KIND.py in the case with the script text, under a name: it records
# into $dir/NAME/, its script is $dir/NAME.json and its port $dir/NAME.port. start_case's
# Anthropic server is named rec.
launch_fake() {  # kind name script
  local port_file=$dir/$2.port
  mkdir -p "$dir/$2"
  printf '%s' "$3" >"$dir/$2.json"
  "$python" "$support/fake_$1.py" --script "$dir/$2.json" --record "$dir/$2" --time-limit 120 --parent $$ \
    >"$port_file" &
  server_pids+=($!)
  for _ in $(seq 300); do
    [ -s "$port_file" ] && break
    sleep 0.05
  done
  [ -n "$(head -n1 "$port_file")" ] || { fail "the fake $1 server $2 did not start"; return 1; }
}

# A fake server's root URL (start_case's by default), for providers added after start_case.
server_url() { echo "http://127.0.0.1:$(head -n1 "$dir/${1:-rec}.port")"; }

agent() {  # name provider [model]: one more [[agents]] entry; it starts with the line feed $(…) drops
  printf '\n[[agents]]\nname = "%s"\ndisplay_name = "%s"\nprovider = "%s"\nmodel = "%s"\ncolor = "green"\n' \
    "$1" "$1" "$2" "${3:-claude-test}"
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

# The user message of the recorded request number $1 (001, 002, ...), without the "[user] " the
# meeting puts before a message of the user.
sent_text() {
  "$python" -c '
import json, sys
body = json.load(open(sys.argv[1]))["body"]
content = body["messages"][-1]["content"]
text = content if isinstance(content, str) else "".join(b.get("text", "") for b in content)
print(text.removeprefix("[user] "), end="")
' "$dir/rec/$1.json"
}

# The case's agents use a provider whose key is read from ZARN_E2E_SECRET_KEY.
use_key_from_env() {
  sed -i 's/^provider = "fake"$/provider = "from_env"/' "$dir/.zarn/settings.toml"
  cat >>"$dir/.zarn/settings.toml" <<TOML
[providers.from_env]
type = "anthropic"
api_key_env = "ZARN_E2E_SECRET_KEY"
base_url = "$(server_url)"
TOML
}
