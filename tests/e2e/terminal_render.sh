#!/usr/bin/env bash
# How the session renders an answer, in a tmux pane against the fake Anthropic server: Markdown
# turned into terminal lines (heading, emphasis, bullets, a table), a fenced block in the
# highlighter's 24-bit colours, and the status line while the answer streams.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

answer='{"answers": [{"delay": 0.4, "text": [
  "# Release notes\n\nThis is **important** and ~~old~~ gone.\n\n",
  "- first item\n- second item\n\n",
  "```python\ndef add(x, y):\n    return x + y\n```\n\n",
  "| name | size |\n|------|------|\n| a.txt | 12 |\n",
  "\nDone."]}]}'

start_case markdown "$answer" && open_pane && {
  wait_line "$input_re"
  tmx send-keys -t "$target" -l '@alice notes please'
  wait_line '^› @alice notes please'
  sleep 0.2; tmx send-keys -t "$target" Enter
  # The status line while the answer streams.
  wait_line 'Alice Working  \([0-9]+s · ESC to interrupt\)'
  wait_line '^  Done\.$'
  wait_gone 'ESC to interrupt'

  text=$(screen -S -200)
  for expected in '^  Release notes$' '^  This is important and old gone\.$' '^  • first item$' \
    '^  • second item$' '^  def add\(x, y\):$' '^      return x \+ y$' '^  \| name  \| size \|$' \
    '^  \| a\.txt \| 12   \|$'; do
    grep -Eq -- "$expected" <<<"$text" || { fail "no line matching /$expected/"; show_screen; }
  done
  for unwanted in '```' '\*\*' '^  #' '~~'; do
    ! grep -Eq -- "$unwanted" <<<"$text" || { fail "markup left in the transcript: /$unwanted/"; show_screen; }
  done
  # The code in the theme's 24-bit colours, every other line without them.
  coloured=$(screen -e -S -200 | grep -a 'add(x' | head -n1)
  [[ $coloured == *$'\e[38;2;'* ]] || fail "the code line is not in 24-bit colour: $(cat -v <<<"$coloured")"
  plain=$(screen -e -S -200 | grep -a 'first item' | head -n1)
  [[ $plain != *$'\e[38;2;'* ]] || fail "a bullet line carries a 24-bit colour"

  tmx send-keys -t "$target" C-c C-c
  wait_exit
}

finish terminal-render
