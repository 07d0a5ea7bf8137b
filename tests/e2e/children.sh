#!/usr/bin/env bash
# Nothing the model started outlives zarn: a shell command still running, and a stdio MCP server
# that ignores the end of its input and SIGTERM while it is busy in a call, are gone within 3 s
# of every way out: Esc (the command), Ctrl+C twice and SIGINT, SIGTERM, SIGHUP, in prompt mode
# and in the terminal session. So is what a finished command left running in the background.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

shell_script='{"answers": [{"tool_use": {"name": "shell", "input": {"command": "echo $$ >child.pid; exec sleep 300"}}},
  {"text": "done"}]}'
mcp_script='{"answers": [{"tool_use": {"name": "mcp__s_block", "input": {}}}, {"text": "done"}]}'
full_auto='[settings]
approval_mode = "full-auto"'
stubborn_server="[[mcp_servers]]
name = \"s\"
command = \"$python\"
args = [\"$support/mcp_scripted_server.py\", \"stubborn\"]
trust = \"auto\""

# A zombie waiting for a parent that never reaps counts as gone: it runs no more.
gone() {  # pid
  [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]
}
expect_gone() {  # pid-file what
  local pid
  pid=$(cat "$1" 2>/dev/null)
  [ -n "$pid" ] || { fail "no pid in $1"; return 1; }
  for _ in $(seq 60); do
    gone "$pid" && return 0
    sleep 0.05
  done
  fail "$2 (pid $pid) still runs 3 s after zarn went"
  kill -9 "$pid" 2>/dev/null
}
wait_file() {  # path [empty: the file's being there is enough]
  file_waited=$1
  empty_ok=${2:-}
  wait_until '[ -s "$file_waited" ] || { [ -n "$empty_ok" ] && [ -e "$file_waited" ]; }' "the file $1"
}

# The case's child: the shell command's pid file, or the server's and its mark of a call.
child_file() { [ "$1" = shell ] && echo "$dir/child.pid" || echo "$dir/server.pid"; }
wait_busy() {  # kind
  if [ "$1" = shell ]; then wait_file "$dir/child.pid"; else wait_file "$dir/server.pid.blocked" empty; fi
}
case_settings() {  # kind
  if [ "$1" = shell ]; then echo "$full_auto"; else printf '%s\n\n%s\n' "$full_auto" "$stubborn_server"; fi
}
case_script() { [ "$1" = shell ] && echo "$shell_script" || echo "$mcp_script"; }
signal_code() { case $1 in INT) echo 130 ;; TERM) echo 143 ;; HUP) echo 129 ;; esac; }

# Prompt mode: a signal to zarn while the call runs.
for kind in shell mcp; do
  for sig in INT TERM HUP; do
    start_case "prompt_${kind}_$sig" "$(case_script $kind)" "$(case_settings $kind)" || continue
    (cd "$dir" && exec env -u ZARN_E2E_UNSET_KEY HOME="$dir/home" ZARN_E2E_SERVER_PID="$dir/server.pid" \
      "$zarn" -p '@alice go' </dev/null >"$dir/out" 2>"$dir/err") &
    zarn_pid=$!
    if wait_busy $kind; then
      kill -s "$sig" "$zarn_pid"
      { wait "$zarn_pid"; } 2>/dev/null
      rc=$?
      [ "$rc" = "$(signal_code "$sig")" ] || fail "zarn ended with $rc after SIG$sig"
      expect_gone "$(child_file $kind)" "the $kind child"
    fi
    kill -9 "$zarn_pid" 2>/dev/null
    wait "$zarn_pid" 2>/dev/null
  done
done

# The terminal session: the pane's zarn gets the server's pid file through its environment.
cat >"$work/pane_env.sh" <<EOF2
#!/bin/sh
export ZARN_E2E_SERVER_PID="\$1/server.pid"
exec sh '$work/pane.sh' "\$@"
EOF2
pane_script=$work/pane_env.sh

quit() {  # way
  case $1 in
    esc) tmx send-keys -t "$target" Escape ;;
    ctrl_c) tmx send-keys -t "$target" C-c C-c ;;
    INT | TERM | HUP) kill -s "$1" "$(cat "$dir/zarn.pid")" ;;
  esac
}

for run in shell:esc shell:ctrl_c shell:INT shell:TERM shell:HUP mcp:ctrl_c mcp:TERM mcp:HUP; do
  kind=${run%%:*}
  way=${run#*:}
  start_case "terminal_${kind}_$way" "$(case_script $kind)" "$(case_settings $kind)" && open_pane && {
    wait_line "$input_re" && send_message '@alice go' && wait_busy $kind || continue
    quit "$way"
    if [ "$way" = esc ]; then
      # The session goes on; only the call ended.
      expect_gone "$(child_file $kind)" "the $kind child after Esc"
      wait_line 'Cancelled by user \(ESC\)$'
      send_message '/quit'
      wait_exit
      continue
    fi
    wait_exit
    expect_gone "$(child_file $kind)" "the $kind child after $way"
  }
done

# What a shell command leaves running in its group when it ends by itself: a background job and
# the grandchild of a double fork. Both go with zarn, at the end of prompt mode and on every way
# out of the terminal session.
left_script='{"answers": [{"tool_use": {"name": "shell", "input": {"command": "sleep 300 & echo $! >bg.pid; (sleep 300 & echo $! >grand.pid) & echo started"}}},
  {"text": "Left running."}]}'
expect_left_gone() {  # way
  expect_gone "$dir/bg.pid" "the background sleep after $1"
  expect_gone "$dir/grand.pid" "the double fork's grandchild after $1"
}

start_case prompt_left_running "$left_script" "$full_auto" && {
  run_zarn -p '@alice go'
  expect_rc 0
  grep -q 'Left running' "$dir/out" || fail "the answer after the call is missing: $(cat "$dir/out")"
  expect_left_gone "the end of prompt mode"
}

for way in exit ctrl_c TERM HUP; do
  start_case "terminal_left_running_$way" "$left_script" "$full_auto" && open_pane && {
    wait_line "$input_re" && send_message '@alice go' && wait_line '^  Left running\.$' || continue
    wait_gone '[●◦] Alice Working' || continue
    case $way in
      exit) send_message '/exit' ;;
      *) quit "$way" ;;
    esac
    wait_exit
    expect_left_gone "$way"
  }
done

finish children
