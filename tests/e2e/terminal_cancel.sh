#!/usr/bin/env bash
# Esc stops the agent at work in the full-screen session: what it had streamed stays in the
# transcript and in the saved conversation, marked as cancelled, and the session goes on; Up and
# Down walk the input history, "/" opens the command popup, the built-in commands list what the
# session knows, /clear starts over and /quit ends it. Esc while a shell command runs, asked about
# first or not, keeps the turn: the answer's text, the call and a result saying the user cancelled
# it are saved, sent before the next message, and shown again by `zarn --resume`; prompt mode
# told to go by SIGINT keeps them alike. Driven in a tmux pane against the loopback fake
# Anthropic server.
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

shell_script='{"answers": [
  {"text": "Running it.", "tool_use": {"id": "toolu_cut", "name": "shell",
                                       "input": {"command": "touch made-by-shell && sleep 30"}}},
  {"text": "Next answer."}]}'

# The session file holds the turn: the answer's text with the call, the call answered as
# cancelled by the user.
check_cut_turn() {
  check_py "
import glob, sys, tomllib
paths = glob.glob(sys.argv[1] + '/.zarn/sessions/????????.toml')
assert len(paths) == 1, paths
m = tomllib.load(open(paths[0], 'rb'))['messages']
assert [x['role'] for x in m[:3]] == ['user', 'assistant', 'tool'], m
assert m[1]['content'] == 'Running it.' and [c['id'] for c in m[1]['tool_calls']] == ['toolu_cut'], m[1]
assert m[2]['tool_call_id'] == 'toolu_cut' and m[2]['tool_outcome'] == 'cancelled', m[2]
assert m[2]['content'] == 'User cancelled execution of shell.', m[2]
"
}

for mode in full-auto suggest; do
  start_case "cancel_shell_$mode" "$shell_script" "[settings]
approval_mode = \"$mode\"" && open_pane && {
    wait_line "$input_re"
    send_message '@alice go'
    wait_line '^  ⚡ shell\(command="touch made-by-shell && sleep 30"\)'
    if [ "$mode" = suggest ]; then
      wait_line 'approve\?$'
      sleep 0.6  # an answer counts only when it stands alone
      tmx send-keys -t "$target" y
      wait_line '^  ✓ Approved$'
    fi
    wait_until '[ -e "$dir/made-by-shell" ]' "the command to start"
    tmx send-keys -t "$target" Escape
    wait_line '^  ✗ Cancelled by user \(ESC\)$'
    wait_line "$input_re"
    wait_saved 'User cancelled execution of shell.'
    check_cut_turn
    send_message '@alice next'
    wait_line '^  Next answer\.$'
    # The next request: the turn as it went, then the new message, each a message of its own.
    check_py '
import json, sys
messages = json.load(open(sys.argv[1] + "/rec/002.json"))["body"]["messages"]
def blocks(m):
    return [{"type": "text", "text": m["content"]}] if isinstance(m["content"], str) else m["content"]
def text(b):
    c = b.get("text", b.get("content", ""))
    return c if isinstance(c, str) else "".join(p.get("text", "") for p in c)
shape = [(m["role"], [(b["type"], b.get("id", b.get("tool_use_id")), text(b)) for b in blocks(m)]) for m in messages]
assert len(shape) == 4, shape
assert shape[0][0] == "user" and shape[0][1][-1][2].endswith("@alice go"), shape[0]
assert shape[1] == ("assistant", [("text", None, "Running it."), ("tool_use", "toolu_cut", "")]), shape[1]
assert shape[2] == ("user", [("tool_result", "toolu_cut", "User cancelled execution of shell.")]), shape[2]
assert shape[3][0] == "user" and shape[3][1][-1][2].endswith("@alice next"), shape[3]
'
    session_id=$(basename "$(ls "$dir"/.zarn/sessions/????????.toml)" .toml)
    send_message '/quit'
    wait_exit
    # Resumed, the turn shows as it did: the text, the call and the cancel, then what followed.
    restart --resume "$session_id"
    wait_line '^  Next answer\.$'
    shown=$(screen)
    turn=$(sed -n '/^  Running it\.$/,/^> ● @alice next$/p' <<<"$shown" | grep -v '^$')
    expected='  Running it.
  ⚡ shell(command="touch made-by-shell && sleep 30")
  ✗ Cancelled by user (ESC)
> ● @alice next'
    [ "$turn" = "$expected" ] || { fail "the resumed turn reads: $turn"; show_screen; }
    send_message '/quit'
    wait_exit
  }
done

# Prompt mode told to go by SIGINT while the command runs keeps the turn the same way.
start_case cancel_shell_prompt "$shell_script" && {
  (cd "$dir" && exec env HOME="$dir/home" "$zarn" -p "@alice go" </dev/null >"$dir/out" 2>"$dir/err") &
  pid=$!
  wait_until '[ -e "$dir/made-by-shell" ]' "the command to start"
  kill -s INT "$pid"
  { wait "$pid"; } 2>/dev/null
  rc=$?
  [ "$rc" = 130 ] || fail "prompt mode ended with $rc after SIGINT; stderr: $(cat "$dir/err")"
  check_cut_turn
}

finish "terminal cancel"
