#!/usr/bin/env bash
# Dotted keys and table headers of 100,000 parts get the parse error any other fault in the file
# gets, never a crash: a project file stops -p, config doctor and config list with it; a user
# file is reported and skipped; a session file is refused by --resume with its reason, and
# /resume lists the sessions beside it. Against the loopback fake Anthropic server.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
cols=200
# shellcheck source=tmux.bash
source "$here/tmux.bash"

parts=100000
long_line() {  # key | header
  "$python" -c 'import sys; key = ".".join(["a"] * int(sys.argv[2])); print(key + " = 1" if sys.argv[1] == "key" else "[" + key + "]")' "$1" "$parts"
}
reason="keys nest too deeply"

# The run ended by itself (no signal) with the parse error of `file` on stderr or stdout.
expect_parse_error() {  # what file rc
  local rc
  rc=$(cat "$dir/rc")
  [ "$rc" = "$3" ] || fail "$1: exit code $rc, expected $3; stderr: $(head -c 300 "$dir/err")"
  grep -qF "$2" "$dir/out" "$dir/err" || fail "$1: $2 is not named; stderr: $(head -c 300 "$dir/err")"
  grep -qF "parse error" "$dir/out" "$dir/err" || fail "$1: no parse error; stderr: $(head -c 300 "$dir/err")"
  grep -qxF "$reason" "$dir/out" "$dir/err" || fail "$1: no line '$reason'; stderr: $(tail -c 300 "$dir/err")"
}

for shape in key header; do
  start_case "project_$shape" '{"answers": [{"text": "never asked"}]}' "$(long_line "$shape")" && {
    run_zarn -p '@alice hi'
    expect_parse_error "-p" \
      "Error: Failed to load $dir/.zarn/settings.toml: config parse error: TOML parse error at line 17, column" 2
    [ -z "$(ls "$dir/rec")" ] || fail "-p asked the provider"
    run_zarn config doctor
    expect_parse_error "config doctor" \
      "❌ Project config: .zarn/settings.toml (parse error: TOML parse error at line 17, column" 0
    run_zarn config list agents
    expect_parse_error "config list" "Error: config parse error: TOML parse error at line 17, column" 1
  }

  start_case "user_$shape" '{"answers": [{"text": "Hello there."}]}' && {
    mkdir -p "$dir/home/.zarn" && long_line "$shape" >"$dir/home/.zarn/settings.toml"
    run_zarn -p '@alice hi'
    expect_rc 0
    grep -qF "Hello there." "$dir/out" || fail "the answer is missing: $(cat "$dir/out")"
    grep -qF "Warning: failed to parse $dir/home/.zarn/settings.toml: TOML parse error at line 1, column" \
      "$dir/err" || fail "no warning for the user file: $(head -c 300 "$dir/err")"
    grep -qxF "$reason" "$dir/err" || fail "the warning lacks the line '$reason': $(tail -c 300 "$dir/err")"
    run_zarn config list providers
    expect_parse_error "config list" "Error: config parse error: TOML parse error at line 1, column" 1
  }
done

# A saved session, then a copy of it with a long key or header added: --resume refuses the copy
# with the parse error, /resume still lists the sound one.
start_case sessions '{"answers": [{"text": "Saved answer."}]}' && {
  run_zarn -p '@alice keep this'
  expect_rc 0
  saved=$(sessions)
  [ -n "$saved" ] || fail "no session was saved"
  id=$(basename "$saved" .toml)
  for shape in key header; do
    { cat "$saved"; long_line "$shape"; } >"$dir/.zarn/sessions/long-$shape.toml"
  done
  real_zarn=$zarn
  for shape in header key; do
    tmx kill-session -t "$target" 2>/dev/null
    rm -f "$dir/pane_rc"
    printf '#!/bin/sh\nexec "%s" "$@" --resume long-%s\n' "$real_zarn" "$shape" >"$dir/zarn-resume"
    chmod +x "$dir/zarn-resume"
    zarn=$dir/zarn-resume open_pane
    # The warning quotes the line cut around the column; its head may be in the pane's history.
    refusal="^⚠ Failed to resume session: Failed to load session long-$shape: Failed to load session: "
    refusal+="TOML parse error: TOML parse error at line [0-9]+, column [0-9]+"
    wait_until 'screen -S - | grep -Eq -- "$refusal"' "the refusal of long-$shape"
    wait_line "$reason"
    wait_line "$input_re"
  done
  send_message '/resume'
  wait_line "^▸ $id +[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}  \\(alice\\)  \"@alice keep this\"\$"
  screen | grep -Eq '^[▸ ] long-' && fail "a session that does not load is listed"
  tmx send-keys -t "$target" Escape
  wait_gone "^▸ $id "
  sleep 0.2
  send_message '/quit'
  wait_exit
  grep -qx 'rc=0' "$dir/pane_rc" || fail "zarn ended with $(cat "$dir/pane_rc")"
  zarn=$real_zarn
}

finish "long keys"
