#!/usr/bin/env bash
# A double fork that ends its command at once, `(sh -c "sleep N &" &); echo dbl`: the sleep is
# left in the command's process group while the command's shell exits, the in-between shell
# exiting at the same moment. Ten runs in a row, in prompt mode and in the terminal session, the
# sleep runs while zarn does and is gone once zarn has ended.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

runs=10
full_auto='[settings]
approval_mode = "full-auto"'

# Each run's sleep has a length of its own, so that pgrep finds this run's sleep and no other.
length_of() { printf '317.%d%02d' $$ "$1"; }
sleeps() { pgrep -fx "sleep $length"; }
script_for() {
  printf '{"answers": [{"tool_use": {"name": "shell", "input": {"command": "(sh -c \\"sleep %s &\\" &); echo dbl"}}}, {"text": "Left running."}]}' \
    "$length"
}

# Up to 3 s for the sleep to go after zarn; one still there is ended here.
expect_sleep_gone() {  # way
  local _ left
  for _ in $(seq 60); do
    sleeps >/dev/null || return 0
    sleep 0.05
  done
  left=$(sleeps | tr '\n' ' ')
  fail "the double fork's sleep (pid $left) still runs 3 s after $1"
  for pid in $left; do kill -9 "$pid" 2>/dev/null; done
}

for run in $(seq "$runs"); do
  length=$(length_of "$run")
  start_case "prompt_$run" "$(script_for)" || continue
  (cd "$dir" && exec env -u ZARN_E2E_UNSET_KEY HOME="$dir/home" timeout 60 "$zarn" -p '@alice go' \
    --approval-mode full-auto </dev/null >"$dir/out" 2>"$dir/err") &
  zarn_pid=$!
  seen=""
  while kill -0 "$zarn_pid" 2>/dev/null; do
    [ -z "$seen" ] && sleeps >/dev/null && seen=yes
    sleep 0.02
  done
  wait "$zarn_pid"
  rc=$?
  [ "$rc" = 0 ] || fail "zarn ended with $rc: $(cat "$dir/err")"
  grep -q 'Left running' "$dir/out" || fail "the answer after the call is missing: $(cat "$dir/out")"
  [ -n "$seen" ] || fail "the sleep was never seen running while zarn ran"
  expect_sleep_gone "the end of prompt mode"
done

for run in $(seq "$runs"); do
  length=$(length_of $((runs + run)))
  start_case "terminal_$run" "$(script_for)" "$full_auto" && open_pane && {
    wait_line "$input_re" && send_message '@alice go' && wait_line '^  Left running\.$' || continue
    wait_gone '[●◦] Alice Working' || continue
    sleeps >/dev/null || fail "the sleep does not run after the call"
    send_message '/exit'
    wait_exit
    expect_sleep_gone "/exit"
  }
done

finish double_fork
