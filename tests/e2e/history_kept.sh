#!/usr/bin/env bash
# The terminal's history through resizes, in one terminal, against the fake Anthropic server:
# the same scenarios in every terminal, each checked by tests/support/history_check.py (the shell's
# lines from before zarn and every answer line there once, one banner per conversation, the live
# viewport once, nothing stale of it, no run of blank rows).
#
#   history_kept.sh TERMINAL ZARN [SCENARIO...]
#
# TERMINAL is xterm (headless xterm.js), xterm-tmux-env (the same, with TMUX in zarn's
# environment as when the terminal was started from a tmux shell), kitty (skipped, exit 77, while
# tests/support/kitty_driver.py, or HISTORY_KEPT_KITTY_DRIVER, is absent, or kitty or Xvfb outside
# CI), tmux (a pane of a
# private tmux server) or tmux-no-env (the same, without TMUX and TMUX_PANE, as over ssh). Without
# scenario names every scenario that applies to the terminal runs, HISTORY_KEPT_JOBS (default 3)
# at a time. HISTORY_KEPT_EXPECTED_FAILURES lists known failures as TERMINAL:SCENARIO words (shell
# patterns, such as kitty:* or *:popup_open): their failures are reported but do not fail the run,
# and one that comes out clean is reported as such. The failing cases' directories (dumps, driver
# output, zarn's log under .zarn/logs) are kept in a directory named at the end: HISTORY_KEPT_KEEP,
# which also gets the known failures' ones, or a new one under /tmp.
set -uo pipefail
terminal=${1:-}
shift
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
shift
check=$support/history_check.py

driver=()
case $terminal in
  xterm) driver=("$support/xterm_driver.py") ;;
  xterm-tmux-env) driver=("$support/xterm_driver.py" --tmux-env) ;;
  tmux) driver=("$support/tmux_driver.py") ;;
  tmux-no-env) driver=("$support/tmux_driver.py" --no-tmux-env) ;;
  kitty)
    driver=("${HISTORY_KEPT_KITTY_DRIVER:-$support/kitty_driver.py}")
    [ -f "${driver[0]}" ] || { echo "skipped: no kitty driver at ${driver[0]}"; exit 77; }
    if ! command -v kitty >/dev/null || ! command -v Xvfb >/dev/null; then
      [ -n "${CI:-}" ] && { echo "FAIL: kitty or Xvfb missing (scripts/install-deps --terminals)" >&2; exit 1; }
      echo "skipped: kitty or Xvfb missing (scripts/install-deps --terminals installs them)"
      exit 77
    fi ;;
  *) echo "usage: history_kept.sh xterm|xterm-tmux-env|kitty|tmux|tmux-no-env ZARN [SCENARIO...]" >&2; exit 2 ;;
esac

# Runs zarn at 100x30 in the terminal's driver on the case's steps, recording what it writes.
drive() {  # driver options...
  (cd "$dir" && env -u ZARN_E2E_UNSET_KEY HOME="$dir/home" TERM=xterm-256color \
    "$python" "${driver[@]}" --size 100x30 --time-limit 80 --record "$dir/out.bin" "$@" \
    "$dir/scenario.json" -- "$zarn") >"$dir/driver.out" 2>&1
}

# One case: a fake server with the answers that the calls make (history_check.py answers), the
# project's settings from $settings, $setup run in the case first when set; then the steps and
# expectations that the statements make (history_check.py's Scenario), after $shell_lines (300)
# shell lines, the statement in $before and zarn's start; then the run, with the driver options
# in $options.
play() {  # name answer-calls statement...
  local name=$1 calls=$2
  shift 2
  # shellcheck disable=SC2086 # $options are words
  start_case "$name" "$("$python" "$check" answers "$calls")" "${settings:-}" &&
    { [ -z "${setup:-}" ] || $setup; } &&
    "$python" "$check" build "$dir" "$dir/rec.json" "shell(${shell_lines:-300})" "${before:-pass}" 'ready()' "$@" &&
    run ${options:-}
}

suggest='[settings]
approval_mode = "suggest"'

# An older conversation with the tokens r9-0001..r9-0020, saved as updated last (in 2099), so
# that /resume offers it first.
old_session() {
  mkdir -p "$dir/.zarn/sessions"
  "$python" - "$dir/.zarn/sessions/0a1b2c3d.toml" <<'PY'
import sys
items = "".join(f"- r9-{i:04d} item {i} of the old answer\n" for i in range(1, 21))
with open(sys.argv[1], "w") as out:
    out.write('[session]\nid = "0a1b2c3d"\ncwd = "/work"\nagents = ["alice"]\n'
              'created_at = "2099-01-01T08:00:00Z"\nupdated_at = "2099-01-01T09:00:00Z"\n'
              '\n[[messages]]\nrole = "user"\ncontent = "@alice the old topic"\ncreated_at = "2099-01-01T08:00:05Z"\n'
              f"\n[[messages]]\nrole = \"assistant\"\nagent_name = \"alice\"\ncontent = '''\n{items}'''\n"
              'created_at = "2099-01-01T08:00:09Z"\n')
PY
}

# --- the scenarios -------------------------------------------------------------------------------

drag() { play drag 'lists(3, 200)' 'ask()' 'ask()' 'drag()' 'settle("dragged")' 'ask()' 'settle("next_answer")'; }
drag_with_pauses() { play drag_with_pauses 'lists(2, 200)' 'ask()' 'ask()' 'drag(pauses=True)' 'settle("dragged")'; }
seven_narrowings() { play seven_narrowings 'lists(2, 200)' 'ask()' 'ask()' 'narrowings()'; }
# Width and height at once at the first resize, a second after an answer.
first_resize_to_90_columns_and() {  # rows
  play "first_resize_to_90x$1" 'lists(2, 200)' 'ask()' 'sleep(1)' "resize(90, $1)" "settle('90x$1')" \
    'ask()' 'settle("next_answer")'
}
first_resize_to_90x29() { first_resize_to_90_columns_and 29; }
first_resize_to_90x31() { first_resize_to_90_columns_and 31; }
# A narrowing 0, 20 or 50 ms after the answer's last line shows, while the run ends.
narrowing_after_answer() {  # milliseconds
  play "narrowing_${1}ms_after_answer" 'lists(2, 200)' 'ask(idle=False, poll=0.01)' "sleep($1 / 1000)" \
    'resize(92, 30)' 'settle("92_columns")' 'ask()' 'settle("next_answer")'
}
narrowing_0ms_after_answer() { narrowing_after_answer 0; }
narrowing_20ms_after_answer() { narrowing_after_answer 20; }
narrowing_50ms_after_answer() { narrowing_after_answer 50; }
to_20_columns_and_back() {
  play to_20_columns_and_back 'lists(2, 200)' 'ask()' 'resize(20, 30)' 'settle("20_columns")' \
    'resize(100, 30)' 'settle("back")' 'ask()' 'settle("next_answer")'
}
approval_prompt() {
  settings=$suggest play approval_prompt 'lists(1, 200); tool("touch made-during-resize"); text("Skipped.")' \
    'ask()' 'send("@alice touch it")' 'wait("— approve\\?$", screen=True)' 'expect(viewport="approval")' \
    'sleep(0.6)' 'resize(90, 30)' 'settle("narrower")' 'resize(100, 30)' 'settle("back")' \
    'keys("\x1b")' 'wait("^  Skipped\\.$")' 'gone(STATUS, screen=True)' 'answered(2)' 'expect(viewport="input")' \
    'settle("denied")'
}
# Escape closes the popup (a stale copy of it would stay: no wait for it to go) and Ctrl+U, not
# right after the Escape, empties the input line.
popup_open() {
  play popup_open 'lists(2, 200)' 'ask()' 'keys("/")' 'wait("^▸ /", screen=True)' 'resize(90, 30)' 'sleep(1.5)' \
    'keys("\x1b")' 'sleep(0.5)' 'keys("\x15")' 'wait("^› ?$", screen=True)' 'settle("closed")' \
    'ask()' 'settle("next_answer")'
}
code_block_streaming() {
  play code_block_streaming 'lists(1, 200); code(160)' 'ask()' 'send("@alice some code")' 'wait(r"\bc2-0020\b")' \
    'resize(90, 30)' 'wait(r"\bc2-0080\b")' 'resize(100, 30)' 'answer_shown()' 'gone(STATUS, screen=True)' \
    'settle("streamed")'
}
# One paragraph of 2,500 words streams for about 3 s; the width changes in the middle of it.
paragraph_narrowed_to() {  # columns
  play "paragraph_narrowed_to_$1" 'lists(1, 200); paragraph(2500)' 'ask()' 'send("@alice a long paragraph")' \
    'wait(r"\bp2-0400\b")' "resize($1, 30)" 'answer_shown()' 'gone(STATUS, screen=True, timeout=20)' 'settle("streamed")'
}
paragraph_narrowed_to_60() { paragraph_narrowed_to 60; }
paragraph_narrowed_to_50() { paragraph_narrowed_to 50; }
# /clear or /resume right after an answer; with a resize right after the command's Enter. The
# previous conversation stays above the new banner.
session_command() {  # name command resize-statement
  local name=$1 command=$2 resize=$3
  local after=('expect(banners=2)' 'after(r"\ba1-0200\b", "^╭")' 'settle("after_command")' 'ask()' 'settle("next_answer")')
  if [ "$command" = /clear ]; then
    play "$name" 'lists(2, 200)' 'ask()' 'send("/clear")' "$resize" 'wait("New session started")' "${after[@]}"
  else
    setup=old_session play "$name" 'lists(2, 200)' 'ask()' 'send("/resume")' 'wait("^▸ 0a1b2c3d ", screen=True)' \
      'sleep(0.3)' 'enter()' "$resize" 'wait(r"\br9-0020\b")' 'expect(extra_tokens=[f"r9-{i:04d}" for i in range(1, 21)])' \
      'after("^╭", r"\br9-0001\b")' "${after[@]}"
  fi
}
clear_after_answer() { session_command clear_after_answer /clear pass; }
clear_then_resize() { session_command clear_then_resize /clear 'resize(90, 30)'; }
resume_after_answer() { session_command resume_after_answer /resume pass; }
resume_then_resize() { session_command resume_then_resize /resume 'resize(90, 30)'; }
idle_fresh_narrowings() {
  play idle_fresh_narrowings '' 'sleep(0.5)' 'expect(under_banner=True)' 'settle("idle")' 'narrowings()'
}
# The same on a screen that was empty when zarn started: the banner on its top row.
idle_empty_screen_narrowings() {
  shell_lines=0 play idle_empty_screen_narrowings '' 'sleep(0.5)' 'expect(under_banner=True)' 'settle("idle")' \
    'narrowings()'
}
# (tmux) The pane's terminal says 80 columns in a pane of 100 when zarn starts.
stty_cols() {
  before='sh("stty cols 80")' play stty_cols '' 'keys("hello")' 'wait("^› hello$", screen=True, timeout=0.5)'
}
# (xterm) The cursor report after the first resize comes 1.5 s late; the resizes after it still ask.
late_cursor_answer() {
  options=--answers=late-once:1.5 play late_cursor_answer 'lists(1, 200)' 'ask()' 'resize(96, 30)' 'sleep(3)' \
    'resize(92, 30)' 'asks_after_this_resize()' 'settle("92_columns")' \
    'resize(88, 30)' 'asks_after_this_resize()' 'settle("88_columns")'
}

everywhere=(drag drag_with_pauses seven_narrowings first_resize_to_90x29 first_resize_to_90x31
  narrowing_0ms_after_answer narrowing_20ms_after_answer narrowing_50ms_after_answer to_20_columns_and_back
  approval_prompt popup_open code_block_streaming paragraph_narrowed_to_60 paragraph_narrowed_to_50
  clear_after_answer clear_then_resize resume_after_answer resume_then_resize idle_fresh_narrowings
  idle_empty_screen_narrowings)
case $terminal in
  tmux*) scenarios=("${everywhere[@]}" stty_cols) ;;
  xterm*) scenarios=("${everywhere[@]}" late_cursor_answer) ;;
  *) scenarios=("${everywhere[@]}") ;;
esac
if [ $# -gt 0 ]; then
  for scenario in "$@"; do
    [[ " ${scenarios[*]} " == *" $scenario "* ]] || { echo "no scenario $scenario in $terminal" >&2; exit 2; }
  done
  scenarios=("$@")
fi

results=$work/results
mkdir -p "$results"

# Drives the case and checks its dumps; the outcome goes to $results/NAME: "clean", or the first
# problem on the first line with the others after it.
run() {
  local outcome
  if ! drive "$@"; then
    outcome="the driver: $(grep -m1 'FAIL' "$dir/driver.out" || tail -n 3 "$dir/driver.out")
$(cat "$dir/driver.out")"
  elif ! outcome=$("$python" "$check" check "$dir" 2>&1); then
    :
  else
    outcome=clean
  fi
  printf '%s\n' "$outcome" >"$results/$case_name"
}

expected_failure() {  # scenario
  local entry
  for entry in ${HISTORY_KEPT_EXPECTED_FAILURES:-}; do
    # shellcheck disable=SC2053 # the entry is a pattern
    [[ "$terminal:$1" == $entry ]] && return 0
  done
  return 1
}

jobs=${HISTORY_KEPT_JOBS:-3}
for scenario in "${scenarios[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  # Each case in a process of its own, which stops its fake server when done.
  ( "$scenario" || printf 'could not be set up\n' >"$results/${case_name:-$scenario}"; stop_server ) &
done
wait

kept=""
keep() {  # case
  [ -n "$kept" ] || { kept=${HISTORY_KEPT_KEEP:-$(mktemp -d "${TMPDIR:-/tmp}/history-kept-$terminal.XXXXXX")}; mkdir -p "$kept"; }
  [ ! -d "$work/$1" ] || cp -r "$work/$1" "$kept/"
}
echo "history kept in $terminal:"
for case_name in "${scenarios[@]}"; do
  file=$results/$case_name
  [ -s "$file" ] || echo "no outcome" >"$file"
  first=$(head -n1 "$file")
  if [ "$first" = clean ]; then
    if expected_failure "$case_name"; then
      echo "  now clean  $case_name (listed as a known failure)"
    else
      echo "  clean      $case_name"
    fi
  elif expected_failure "$case_name"; then
    echo "  known      $case_name: $first"
    [ -z "${HISTORY_KEPT_KEEP:-}" ] || keep "$case_name"
  else
    echo "  FAIL       $case_name: $first"
    fail "$(head -n 40 "$file")"
    keep "$case_name"
  fi
done
[ -z "$kept" ] || echo "failed cases kept in $kept"
finish "history kept in $terminal"
