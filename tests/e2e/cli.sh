#!/usr/bin/env bash
# Start-up of the built binary: command line, exit codes, the order of the early checks, logging.
set -euo pipefail
zarn=$(realpath "$1")
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home
# No run may ask the public registry: a closed loopback port makes the update check fail at once.
export ZARN_UPDATE_REGISTRY_URL=http://127.0.0.1:9
mkdir -p "$HOME/.zarn" "$work/empty"
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run DIR ARGS...: runs zarn in DIR, leaving $out, $err and $rc.
run() {
  local dir=$1
  shift
  rc=0
  (cd "$dir" && "$zarn" "$@" >"$work/out" 2>"$work/err") || rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

# expect NAME CODE STDOUT STDERR: compares the last run exactly.
expect() {
  [ "$rc" = "$2" ] || fail "$1: exit code $rc, expected $2"
  [ "$out" = "$3" ] || fail "$1: stdout was [$out], expected [$3]"
  [ "$err" = "$4" ] || fail "$1: stderr was [$err], expected [$4]"
}

run "$work/empty" --version
expect "--version" 0 "zarn 0.11.13" ""
run "$work/empty" -V
expect "-V" 0 "zarn 0.11.13" ""

run "$work/empty" -p hi --resume
expect "-p with --resume" 2 "" "Error: -p/--prompt and --resume cannot be used together"
run "$work/empty" --resume abc -p hi
expect "--resume with an id and -p" 2 "" "Error: -p/--prompt and --resume cannot be used together"
run "$work/empty" --format JSON
expect "--format JSON" 2 "" 'Error: invalid --format value "JSON", expected "text" or "json"'
run "$work/empty" -p hi --format Json
expect "--format Json with -p" 2 "" 'Error: invalid --format value "Json", expected "text" or "json"'
# These checks come before logging: nothing may have been written.
[ ! -e "$work/empty/.zarn" ] || fail "the early checks created .zarn"

run "$work/empty" --bogus
expect "--bogus" 2 "" "error: unexpected argument found"
run "$work/empty" hello
expect "a bare word" 2 "" "error: unrecognized subcommand"
run "$work/empty" -p
expect "-p without its value" 2 "" "error: more values required for an argument"
run "$work/empty" config init --user --project
expect "init conflict" 2 "" "error: an argument cannot be used with one or more of the other specified arguments"
run "$work/empty" config --version
expect "config --version" 2 "" "error: unexpected argument found"

run "$work/empty" --help
[ "$rc" = 0 ] || fail "--help exit code $rc"
[ -z "$err" ] || fail "--help wrote to stderr: $err"
for line in "Multi-Agent Meeting CLI" "Usage: zarn [OPTIONS] [COMMAND]" \
  "  -c, --config PATH         Path to config file" \
  "      --resume [ID]         Resume a session (optionally by ID)" \
  "  -p, --prompt PROMPT       Run a single prompt non-interactively and exit" \
  "      --format FORMAT       Output format for prompt mode (text, json) [default: text]" \
  "  -V, --version             Print version" "  config  Configuration management"; do
  grep -qxF -- "$line" <<<"$out" || fail "--help lacks the line [$line]"
done
run "$work/empty" help config
grep -qxF "Configuration management" <<<"$out" || fail "help config: [$out]"
run "$work/empty" config
[ "$rc" = 2 ] || fail "bare config exit code $rc"
[ -z "$out" ] || fail "bare config wrote to stdout"
grep -qxF "  doctor  Diagnose configuration completeness" <<<"$err" || fail "bare config help: [$err]"

# The config road reads no directory and touches no log, even where no log could be created.
mkdir -p "$work/blocked"
touch "$work/blocked/.zarn"
run "$work/blocked" config list providers
expect "config road" 0 'No providers configured. Run `zarn config add provider` to add one.' ""
[ -f "$work/blocked/.zarn" ] || fail "config road touched .zarn"
# The conversation roads do need the log directory.
run "$work/blocked" -p '@alice hi'
[ "$rc" = 1 ] || fail "blocked log directory: exit code $rc"
[[ $err == "Error: failed to initialize logging: "*"(os error "*")" ]] || fail "blocked log directory: [$err]"

# No agents anywhere: the refusal names the way to start and leaves the directory as it was.
mkdir -p "$work/bare"
run "$work/bare" -p '@alice hi'
expect "no agents" 2 "" 'Error: No agents configured. Run `zarn config init` to set up a provider and agents,
or write .zarn/settings.toml yourself (`zarn config help` shows the format).'
[ ! -e "$work/bare/.zarn" ] || fail "refusing to start created $(find "$work/bare/.zarn")"
mkdir -p "$work/bare/.zarn"
run "$work/bare"
[ "$rc" = 1 ] || fail "no agents on the terminal-session road: exit code $rc"
[ ! -e "$work/bare/.zarn/logs" ] || fail "refusing to start created .zarn/logs"

# A configuration error: 1 on the terminal-session road, 2 with -p, the same line.
mkdir -p "$work/broken/.zarn/logs"
touch -d '8 days ago' "$work/broken/.zarn/logs/zarn.log.2020-01-01"
touch -d '1 day ago' "$work/broken/.zarn/logs/zarn.log.recent"
touch -d '30 days ago' "$work/broken/.zarn/logs/notes.txt"
run "$work/broken" -c "$work/missing.toml"
expect "config error without -p" 1 "" "Error: Config file not found: $work/missing.toml"
run "$work/broken" -c "$work/missing.toml" -p '@alice hi'
expect "config error with -p" 2 "" "Error: Config file not found: $work/missing.toml"
logs=$work/broken/.zarn/logs
[ ! -e "$logs/zarn.log.2020-01-01" ] || fail "an eight-day-old log file was kept"
[ -e "$logs/zarn.log.recent" ] || fail "a recent log file was pruned"
[ -e "$logs/notes.txt" ] || fail "a file without the log prefix was pruned"
today=$logs/zarn.log.$(date -u +%Y-%m-%d)
[ "$(grep -c ' INFO zarn: zarn starting$' "$today")" = 2 ] || fail "the day's file lacks two start lines"
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z  INFO zarn: zarn starting$' "$today" ||
  fail "log line format: $(head -1 "$today")"

# A valid configuration reaches the runtime and the terminal session's road.
mkdir -p "$work/project/.zarn"
cat >"$HOME/.zarn/settings.toml" <<'TOML'
[providers.anth]
type = "anthropic"
api_key = "test-key"
TOML
cat >"$work/project/.zarn/settings.toml" <<'TOML'
[[agents]]
name = "alice"
display_name = "Alice"
provider = "anth"
model = "test-model"
color = "red"
TOML
run "$work/project" --resume abc
# Standard input is not a terminal here: the session refuses to start.
expect "terminal session" 1 "" "Error: cannot enter raw mode: Inappropriate ioctl for device (os error 25)"
grep -q ' INFO zarn: runtime created worker_threads=4$' "$work/project/.zarn/logs/zarn.log.$(date -u +%Y-%m-%d)" ||
  fail "no runtime line in the log"
# With -p the configuration warnings come first on standard error, before prompt mode says anything.
printf '\n[settings]\nshell_allow_commands = ["ls"]\n' >>"$work/project/.zarn/settings.toml"
run "$work/project" -p 'no addressing here'
[ "$rc" = 2 ] || fail "unaddressed prompt: exit code $rc"
first=$(head -n 1 <<<"$err")
[[ $first == "Warning: "*"'shell_allow_commands'"* ]] || fail "the first line is not the warning: [$err]"
[ "$(grep -c '^Warning: ' <<<"$err")" = 1 ] || fail "expected one warning line: [$err]"
# On the terminal-session road the warnings are the session's to show.
run "$work/project"
expect "terminal session with warnings" 1 "" "Error: cannot enter raw mode: Inappropriate ioctl for device (os error 25)"

# With the directory unlistable (but writable) start-up warns and still logs.
if [ "$(id -u)" != 0 ]; then
  chmod 300 "$work/project/.zarn/logs"
  run "$work/project"
  [[ $err == "Warning: failed to read log directory: "* ]] || fail "unlistable log directory: [$err]"
  chmod 700 "$work/project/.zarn/logs"
fi

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
