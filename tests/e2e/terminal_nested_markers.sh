#!/usr/bin/env bash
# An answer of 64 KiB of nested list markers ("- - - … x"), as a model may write one, in a tmux
# pane against the fake Anthropic server: shown whole within a generous 15 s (an indent growing
# with the depth wrote gigabytes and froze the session), the deep items indented no deeper than
# the renderer's cap, and /exit acted on afterwards. bench/tui_nested_markers_bench.sh times it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

levels=32768
cap_indent=34  # the transcript's two columns, then two per level up to 16 levels
script=$("$python" -c '
import json, sys
text = "- " * int(sys.argv[1]) + "x\n\nZZ-END-OF-ANSWER\n"
print(json.dumps({"answers": [{"text": [text[i:i + 12] for i in range(0, len(text), 12)]}]}))
' "$levels")

now_ms() { echo $(($(date +%s%N) / 1000000)); }

start_case nested "$script" && open_pane && {
  wait_line "$input_re"
  tmx send-keys -t "$target" -l '@alice markers'
  wait_line '^› @alice markers$'
  sleep 0.2
  started=$(now_ms)
  tmx send-keys -t "$target" Enter
  shown=""
  while [ $(($(now_ms) - started)) -lt 15000 ]; do
    if screen | grep -q '^  ZZ-END-OF-ANSWER$'; then
      shown=$(($(now_ms) - started))
      break
    fi
    sleep 0.1
  done
  if [ -z "$shown" ]; then
    fail "the answer of $levels nested markers was not shown within 15 s"
    show_screen
  else
    echo "the answer of $levels nested markers was shown in $shown ms"
    text=$(screen -S -100)
    grep -Eq "^ {$cap_indent}• x\$" <<<"$text" || { fail "the deepest item is not at the capped indent"; show_screen; }
    ! grep -Eq "^ {$((cap_indent + 1)),}•" <<<"$text" || { fail "an item indented past the cap"; show_screen; }
    grep -Eq "^ {$cap_indent}•\$" <<<"$text" || { fail "no marker line at the capped indent"; show_screen; }
  fi
  send_message '/exit'
  wait_exit
}

finish terminal-nested-markers
