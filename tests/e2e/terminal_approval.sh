#!/usr/bin/env bash
# The approval prompt in the full-screen session: a shell call that needs consent replaces the
# input box with its question and answers; 'y' runs it, Esc denies it, and the agent's run goes
# on with the outcome either way. Driven in a tmux pane against the loopback fake Anthropic server.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

script='{"answers": [
  {"tool_use": [{"id": "toolu_run", "name": "shell", "input": {"command": "touch made-by-shell"}}]},
  {"text": "Done."},
  {"tool_use": [{"id": "toolu_deny", "name": "shell", "input": {"command": "touch denied-file"}}]},
  {"text": "Skipped."}]}'

start_case approval "$script" '[settings]
approval_mode = "suggest"' && open_pane && {
  wait_line "$input_re"
  send_message '@alice make it'
  if wait_line '⚡ shell\(command="touch made-by-shell"\) — approve\?$'; then
    shown=$(screen)
    grep -qx ' › Yes, proceed  (y)' <<<"$shown" || { fail "the first answer is not offered and selected"; show_screen; }
    grep -qx '   Yes, always approve "touch made-by-shell" this session  (a)' <<<"$shown" ||
      { fail "no always-answer naming the command"; show_screen; }
    grep -qx '   No, skip this tool  (n)' <<<"$shown" || { fail "no way to skip the tool"; show_screen; }
    grep -qE "$input_re" <<<"$shown" && { fail "the input box is still shown beside the prompt"; show_screen; }
    [ ! -e "$dir/made-by-shell" ] || fail "the command ran before it was approved"
  fi
  tmx send-keys -t "$target" y
  wait_line '^  ✓ Approved$'
  wait_line '^  Done\.$'
  wait_line "$input_re"
  [ -e "$dir/made-by-shell" ] || fail "the approved command did not run"

  send_message '@alice once more'
  wait_line '⚡ shell\(command="touch denied-file"\) — approve\?$'
  tmx send-keys -t "$target" Escape
  wait_line '^  ✗ Denied$'
  wait_line '^  Skipped\.$'
  [ ! -e "$dir/denied-file" ] || fail "the denied command ran"
  check_py '
import json, sys
messages = json.load(open(sys.argv[1] + "/rec/004.json"))["body"]["messages"]
results = [b for m in messages if isinstance(m["content"], list) for b in m["content"] if b.get("type") == "tool_result"]
denied = [b for b in results if b["tool_use_id"] == "toolu_deny"]
assert denied, results
content = denied[0]["content"]
text = content if isinstance(content, str) else "".join(b.get("text", "") for b in content)
assert "User denied execution of shell." in text, text
'
  tmx send-keys -t "$target" C-c C-c
  wait_exit && { [ "$(cat "$dir/pane_rc")" = rc=0 ] || fail "exit: $(cat "$dir/pane_rc")"; }
}

finish "terminal approval"
