#!/usr/bin/env bash
# The terminal's history stays whole through resizes, in tmux with a history of 50,000 rows: the
# shell's 300 lines from before zarn started, the banner and three answers of 600 lines each are
# there once each after a narrowing, a widening and a dragged window edge, and nothing of the
# viewport but the live input box.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
rows=40
cols=120
# shellcheck source=tmux.bash
source "$here/tmux.bash"

answers=$("$python" -c '
import json
answers = []
for a in (1, 2, 3):
    items = [f"- a{a}-{n:04d} answer line {n} of 600\n" for n in range(1, 601)]
    pieces = ["".join(items[i:i + 20]) for i in range(0, 600, 20)]
    answers.append({"delay": 0.02, "text": pieces})
print(json.dumps({"answers": answers}))')

cat >"$work/shell_first.sh" <<'SCRIPT'
#!/bin/sh
i=1
while [ $i -le 300 ]; do echo "shell line $i"; i=$((i + 1)); done
exec sh "$(dirname "$0")/pane.sh" "$@"
SCRIPT

# The history limit applies to panes made after it is set, on a server that is already running.
tmx new-session -d -s holder
tmx set-option -g history-limit 50000

whole() { screen -J -S - -E -; }

# A window edge dragged: 64 sizes 20 ms apart through one control-mode client, ending at 100x30.
drag() {
  local i
  for i in $(seq 1 32); do
    echo "resize-window -t $target -x $((120 - i)) -y $((40 - i % 5))"
    sleep 0.02
  done
  for i in $(seq 1 32); do
    echo "resize-window -t $target -x $((88 + i / 3)) -y $((30 + i % 3))"
    sleep 0.02
  done
  echo "resize-window -t $target -x 100 -y 30"
} 

expect_once() {  # what pattern count
  local got distinct
  got=$(grep -oE -- "$2" <<<"$text" | wc -l)
  distinct=$(grep -oE -- "$2" <<<"$text" | sort -u | wc -l)
  [ "$got/$distinct" = "$3/$3" ] || { fail "$1: $got in the history, $distinct of them distinct, want $3"; show_screen; }
}

start_case meeting_through_resizes "$answers" && pane_script="$work/shell_first.sh" open_pane && {
  wait_line "$input_re"
  for a in 1 2 3; do
    send_message "@alice answer $a"
    wait_until 'whole | grep -q "a$a-0600 "' "answer $a's last line" || break
    wait_gone 'ESC to interrupt'
  done
  tmx resize-window -t "$target" -x 100 -y 40
  sleep 1.5
  tmx resize-window -t "$target" -x 140 -y 40
  sleep 1.5
  drag | tmx -C attach -t holder >/dev/null
  sleep 2
  text=$(whole)
  expect_once "shell lines" '^shell line [0-9]+$' 300
  expect_once "answer lines" 'a[123]-[0-9]{4} answer' 1800
  [ "$(grep -c '^╭' <<<"$text")" = 1 ] || { fail "$(grep -c '^╭' <<<"$text") banners"; show_screen; }
  [ "$(grep -cE "$input_re" <<<"$text")" = 1 ] || { fail "$(grep -cE "$input_re" <<<"$text") input lines"; show_screen; }
  [ "$(grep -c '^  suggest · auto-compact' <<<"$text")" = 1 ] || { fail "more than one footer"; show_screen; }
  [ "$(grep -cE '^─+$' <<<"$text")" = 2 ] || { fail "$(grep -cE '^─+$' <<<"$text") rules: a copy of the box"; show_screen; }
  tmx send-keys -t "$target" C-c C-c
  wait_exit
}

finish terminal-history-kept
