#!/usr/bin/env bash
# /clear, /resume and /rewind wipe the screen before the new banner: what the viewport showed
# when the command was given (the input box between its rules, the command popup, a picker) is
# erased first, so none of it is left above the banner, on the screen or in tmux's scrollback.
# Quitting while an answer streams (/exit, Ctrl+C twice) leaves the unfinished paragraph once on
# the screen, as the session file keeps it; each way runs several times, to catch a race.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

# The whole pane: tmux's scrollback, then the screen.
pane() { screen -S -; }
rule_re='^─+$'
session_row_re='^[▸ ] [0-9a-f]{8} +[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}  \('
message_row_re='^[▸ ] [0-9]+ +[0-9]{2}:[0-9]{2}:[0-9]{2}  "'
popup_row_re='^▸ /'

# Only the live viewport's rows may be in the pane: its two rules and its input line (waited for,
# as the frame after the wipe draws them); no popup or picker row of an old one, and nothing of an
# old viewport above the newest banner.
one_input_box() {
  local all
  all=$(pane)
  [ "$(grep -cE "$rule_re" <<<"$all")" = 2 ] && [ "$(grep -cE "$input_re" <<<"$all")" = 1 ]
}
expect_viewport_wiped() {  # what was wiped
  local all banner above
  wait_until one_input_box "$1: one input box (two rules, one input line) in the whole pane"
  all=$(pane)
  banner=$(grep -n '^╭─' <<<"$all" | tail -n1 | cut -d: -f1)
  [ -n "$banner" ] || { fail "$1: no banner in the pane"; show_screen; return; }
  above=$(head -n $((banner - 1)) <<<"$all")
  if grep -qE "$rule_re|$input_re|$popup_row_re|$session_row_re|$message_row_re" <<<"$above"; then
    fail "$1: rows of the old viewport above the new banner: $(grep -nE "$rule_re|$input_re|$popup_row_re|$session_row_re|$message_row_re" <<<"$above")"
    show_screen
  fi
  grep -qE "$popup_row_re|$session_row_re|$message_row_re" <<<"$all" &&
    { fail "$1: a popup or picker row is left in the pane"; show_screen; }
}

# A command typed with its popup row in sight, then Enter, so the popup is in the viewport then.
run_command() {  # command
  tmx send-keys -t "$target" -l "$1"
  wait_line "^▸ $1 "
  sleep 0.2; tmx send-keys -t "$target" Enter
}

answers='{"answers": [{"text": "Answer one."}, {"text": "Answer two."}, {"text": "Answer three."},
                      {"text": "Answer four."}]}'
start_case wipe "$answers" && open_pane && {
  wait_line "$input_re"
  send_message '@alice first topic'
  wait_line '^  Answer one\.$'
  run_command /clear
  wait_line '^New session started: '
  expect_viewport_wiped /clear
  send_message '@alice second topic'
  wait_line '^  Answer two\.$'
  send_message '@alice more on it'
  wait_line '^  Answer three\.$'
  send_message '@alice and again'
  wait_line '^  Answer four\.$'

  # The picker shows both sessions; the older one is loaded.
  run_command /resume
  wait_line "$session_row_re.*first topic"
  wait_line "$session_row_re.*second topic"
  tmx send-keys -t "$target" Down
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^> ● @alice first topic$' && wait_gone "$session_row_re"
  expect_viewport_wiped /resume

  # Loading wrote nothing, so the second session is still listed first.
  run_command /resume
  wait_line "^▸ .*second topic"
  wait_line "$session_row_re.*first topic"
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^> ● @alice and again$' && wait_gone "$session_row_re"
  expect_viewport_wiped "/resume back"

  # Every user message of the session is a picker row; rewinding to the second.
  run_command /rewind
  wait_line "$message_row_re@alice second topic\"$"
  wait_line "^▸ [0-9]+ .*\"@alice and again\"$"
  tmx send-keys -t "$target" Up
  wait_line "^▸ [0-9]+ .*\"@alice more on it\"$"
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^Rewound to selected message$'
  wait_line '^› @alice more on it$'
  expect_viewport_wiped /rewind
  tmx send-keys -t "$target" C-u
  sleep 0.2; tmx send-keys -t "$target" C-c C-c
  wait_exit
}

# The first paragraph stays unfinished for far longer than a run takes.
first_words='Partial words first'
streaming=$("$python" -c '
import json, sys
pieces = [sys.argv[1]] + [f" more{i}" for i in range(1, 40)] + [" end.\n"]
print(json.dumps({"answers": [{"delay": 0.5, "text": pieces}]}))' "$first_words")

quit() {  # way
  case $1 in
    exit) run_command /exit ;;
    ctrl_c) tmx send-keys -t "$target" C-c C-c ;;
  esac
}

for run in 1 2 3; do
  for way in exit ctrl_c; do
    start_case "quit_${way}_$run" "$streaming" && open_pane && {
      wait_line "$input_re" && send_message '@alice a slow answer' || continue
      wait_line "^  $first_words more1" || continue
      quit "$way"
      wait_exit || continue
      wait_until 'screen | grep -qx "\\$"' "the shell's prompt" || continue
      count=$(pane | grep -c "$first_words")
      [ "$count" = 1 ] || { fail "the unfinished paragraph shows $count times"; show_screen; }
      check_py "
import glob, sys, tomllib
files = glob.glob(sys.argv[1] + '/.zarn/sessions/*.toml')
assert len(files) == 1, files
messages = tomllib.load(open(files[0], 'rb'))['messages']
assert messages[-1]['content'].startswith('$first_words more1'), messages[-1]
"
    }
  done
done

finish "terminal wipe"
