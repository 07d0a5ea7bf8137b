#!/usr/bin/env bash
# Keys typed while the shell still runs the command before zarn ("sleep 1; zarn"): the terminal's
# line discipline holds them, and zarn takes them in one read as it starts. "@alice go" typed key
# by key, then Enter, is sent as typed, five times out of five: the Enter sends it, where keys
# taken as one instant would make a paste of them and the Enter a new line in the input box.
# In a private tmux server, against the loopback fake Anthropic server.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

# The shell runs something for a second first; zarn starts after it, as "sleep 1; zarn" would.
printf '#!/bin/sh\nsleep 1\nexec sh %s "$@"\n' "'$work/pane.sh'" >"$work/pane_late.sh"
pane_script=$work/pane_late.sh

message="@alice go"
answers=$("$python" -c 'import json; print(json.dumps({"answers": [{"text": "Heard."}]}))')
for run in 1 2 3 4 5; do
  start_case "typed_ahead_$run" "$answers" && open_pane && {
    sleep 0.2
    for ((i = 0; i < ${#message}; i++)); do
      tmx send-keys -t "$target" -l "${message:i:1}"
      sleep 0.03
    done
    tmx send-keys -t "$target" Enter
    wait_until '[ -s "$dir/rec/001.json" ]' "the typed-ahead message to be sent" || { show_screen; continue; }
    [ "$(sent_text 001)" = "$message" ] || fail "sent \"$(sent_text 001)\", typed \"$message\""
    tmx kill-session -t "$target"
  }
done

finish "terminal typed ahead"
