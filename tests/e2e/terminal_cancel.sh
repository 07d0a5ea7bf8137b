#!/usr/bin/env bash
# Esc stops the agent at work in the full-screen session: what it had streamed stays in the
# transcript and in the saved conversation, marked as cancelled, and the session goes on; Up and
# Down walk the input history, "/" opens the command popup, the built-in commands list what the
# session knows, /clear starts over and /quit ends it. Driven in a tmux pane
# against the loopback fake Anthropic server.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

script='{"answers": [
  {"text": ["First line\n", "second ", "line never ", "ends"], "delay": 1.5},
  {"text": "Back again.", "usage": {"input_tokens": 1200, "output_tokens": 34}}]}'

start_case cancel "$script" && open_pane && {
  wait_line "$input_re"
  send_message '@alice talk'
  wait_line '^  First line$'
  tmx send-keys -t "$target" Escape
  wait_line 'Cancelled by user \(ESC\)$'
  wait_gone '[●◦] Alice Working'
  wait_line "$input_re"
  send_message '@alice again'
  wait_line '^  Back again\.$'
  wait_saved 'Back again.'
  session_id=$(ls "$dir/.zarn/sessions" | sed -n 's/\.toml$//p' | head -n1)
  check_py "
import sys, tomllib
with open(sys.argv[1] + '/.zarn/sessions/${session_id:-none}.toml', 'rb') as f:
    m = tomllib.load(f)['messages']
answers = [x['content'] for x in m if x['role'] == 'assistant']
assert answers[0].startswith('First line') and answers[0].endswith('\n\n[Cancelled by user]'), answers
assert 'ends' not in answers[0], answers
assert answers[1] == 'Back again.', answers
"
  # Up recalls what was sent last, Down brings back the empty draft.
  tmx send-keys -t "$target" Up
  wait_line '^› @alice again$'
  tmx send-keys -t "$target" Down
  wait_line '^›$'
  # A "/" opens the command popup in place of the footer; Enter runs the command picked.
  tmx send-keys -t "$target" -l '/he'
  wait_line '^▸ /help +Show available commands$'
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^Available commands:$'
  wait_line '^  suggest · '
  # A built-in command writes its block into the transcript: the finished answer's tokens.
  send_message '/agents'
  wait_line '^Agents:$'
  wait_line '^  \[alice\]  Alice            fake/claude-test  1,234 tokens \(1,200 in / 34 out\)$'
  # /clear starts a new session: the screen shows the banner again with the new id at the top.
  send_message '/clear'
  if wait_line '^New session started: [0-9a-f]{8}$'; then
    shown=$(screen)
    new_id=$(grep -oE '^New session started: [0-9a-f]{8}$' <<<"$shown" | cut -c22-)
    [ "$new_id" != "$session_id" ] || fail "/clear kept the session id $session_id"
    first=$(grep -m1 -v '^$' <<<"$shown")
    [[ "$first" == ╭* ]] || { fail "the screen does not start with the banner after /clear"; show_screen; }
    grep -qF "— $new_id" <<<"$shown" || { fail "the banner does not show the new id $new_id"; show_screen; }
    grep -q 'Back again' <<<"$shown" && { fail "the old conversation is still on the screen"; show_screen; }
    [ -s "$dir/.zarn/sessions/$session_id.toml" ] || fail "the old session file is gone"
  fi
  send_message '/quit'
  wait_exit && { [ "$(cat "$dir/pane_rc")" = rc=0 ] || fail "exit after /quit: $(cat "$dir/pane_rc")"; }
}

finish "terminal cancel"
