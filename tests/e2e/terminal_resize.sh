#!/usr/bin/env bash
# Resizing the pane while an answer streams, in tmux against the fake Anthropic server: a taller
# pane pulls scrollback rows into the screen, a narrower one rewraps the rows, and through it all
# every paragraph reaches the scrollback once, in order, and no copy of the input box is left
# behind in it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
rows=20
cols=100
# shellcheck source=tmux.bash
source "$here/tmux.bash"

paragraphs=60
answer=$("$python" -c '
import json, sys
count = int(sys.argv[1])
pieces = [f"P{n} paragraph number {n} of {count}.\n\n" for n in range(1, count + 1)]
print(json.dumps({"answers": [{"delay": 0.15, "text": pieces}]}))' "$paragraphs")

# Resizes the pane once the paragraph named has been written (it may have scrolled on already).
resize_after() {  # paragraph columns rows
  local pattern="^  P$1 "
  wait_until 'screen -S -1000 | grep -Eq -- "$pattern"' "paragraph $1" || return 1
  tmx resize-window -t "$target" -x "$2" -y "$3"
}

count_lines() { grep -cE -- "$1" <<<"$text"; }

start_case streamed_through_resizes "$answer" && open_pane && {
  wait_line "$input_re"
  send_message '@alice sixty paragraphs please'
  resize_after 8 100 30 && resize_after 25 60 30 && resize_after 40 100 30
  wait_line "^  P$paragraphs "
  wait_gone 'ESC to interrupt'

  text=$(screen -S -1000)
  got=$(grep -oE '^  P[0-9]+ paragraph' <<<"$text" | grep -oE '[0-9]+' | tr '\n' ' ')
  want=$(seq -s ' ' 1 "$paragraphs")' '
  [ "$got" = "$want" ] ||
    { fail "the paragraphs in the scrollback are not 1..$paragraphs once each: $got"; show_screen; }
  # The live viewport holds the only input box: two rules, the input line and the footer.
  rules=$(count_lines '^─+$')
  inputs=$(count_lines "$input_re")
  footers=$(count_lines '^  suggest · auto-compact')
  [ "$rules/$inputs/$footers" = "2/1/1" ] ||
    { fail "copies of the input box: $rules rules, $inputs input lines, $footers footers"; show_screen; }
  [ "$(count_lines 'ESC to interrupt')" = 0 ] || { fail "a status line was left behind"; show_screen; }

  tmx send-keys -t "$target" C-c C-c
  wait_exit
}

finish terminal-resize
