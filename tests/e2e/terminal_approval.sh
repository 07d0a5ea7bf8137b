#!/usr/bin/env bash
# The approval prompt in the full-screen session: a shell call that needs consent replaces the
# input box with its question and answers; 'y' runs it, Esc denies it, and the agent's run goes
# on with the outcome either way. The next message typed while a call waits answers nothing and
# stays in the editor; 'a' pressed alone afterwards approves for the session. Driven in a tmux
# pane against the loopback fake Anthropic server.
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
  {"text": "Skipped."},
  {"tool_use": [{"id": "toolu_rm", "name": "shell", "input": {"command": "rm -rf important"}}]},
  {"text": "Removed."}]}'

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
  # An answer counts only when it stands alone, not right after the prompt appeared.
  sleep 0.6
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

  # The next message typed at once while a call waits: no key of it answers the prompt.
  mkdir -p "$dir/important"
  send_message '@alice clean up'
  if wait_line '⚡ shell\(command="rm -rf important"\) — approve\?$'; then
    tmx send-keys -t "$target" -l 'also, what time is it'
    wait_line '^› also, what time is it$'
    sleep 1
    shown=$(screen)
    grep -q 'rm -rf important") — approve?$' <<<"$shown" || { fail "typing answered the prompt"; show_screen; }
    grep -q 'Approved (for session)' <<<"$shown" && { fail "typing approved the call for the session"; show_screen; }
    [ -d "$dir/important" ] || fail "the command ran while the next message was typed"
    tmx send-keys -t "$target" a
    wait_line '^  ✓ Approved \(for session\)$'
    wait_line '^  Removed\.$'
    [ ! -e "$dir/important" ] || fail "the command approved for the session did not run"
    screen | grep -qx '› also, what time is it' || { fail "the typed message left the editor"; show_screen; }
  fi
  tmx send-keys -t "$target" C-c C-c
  wait_exit && { [ "$(cat "$dir/pane_rc")" = rc=0 ] || fail "exit: $(cat "$dir/pane_rc")"; }
}

# A misnamed argument is no question: read_file takes file_path, so the call fails at once with
# the tool's own error, which goes back to the model to correct.
misnamed='{"answers": [
  {"tool_use": [{"id": "toolu_path", "name": "read_file", "input": {"path": "README.md"}}]},
  {"text": "Corrected."}]}'
start_case approval_misnamed "$misnamed" '[settings]
approval_mode = "suggest"' && open_pane && {
  printf 'readme text\n' >"$dir/README.md"
  wait_line "$input_re"
  send_message '@alice read the readme'
  wait_line 'invalid arguments: missing field `file_path`'
  wait_line '^  Corrected\.$'
  shown=$(screen -S -200)
  grep -qE 'approve\?|Denied' <<<"$shown" && { fail "the misnamed call was put to the user"; show_screen; }
  check_py '
import json, sys
messages = json.load(open(sys.argv[1] + "/rec/002.json"))["body"]["messages"]
results = [b for m in messages if isinstance(m["content"], list) for b in m["content"] if b.get("type") == "tool_result"]
assert [b["tool_use_id"] for b in results] == ["toolu_path"], results
content = results[0]["content"]
text = content if isinstance(content, str) else "".join(b.get("text", "") for b in content)
assert text == "invalid arguments: missing field `file_path`", text
'
  tmx send-keys -t "$target" C-c C-c
  wait_exit
}

# At 60 columns a long call with a line feed wraps whole: the line feed shows as "⏎", and the
# question and every answer keep their ends.
long_command="cd /srv/build
make all && make check && make install && echo built-and-installed"
long_script=$("$python" -c 'import json, sys; print(json.dumps({"answers": [
  {"tool_use": [{"id": "toolu_long", "name": "shell", "input": {"command": sys.argv[1]}}]},
  {"text": "Skipped."}]}))' "$long_command")
cols=60
start_case approval_narrow "$long_script" '[settings]
approval_mode = "suggest"' && open_pane && {
  wait_line "$input_re"
  send_message '@alice build it'
  if wait_line '— approve\?$'; then
    shown=$(screen)
    grep -qF '⚡ shell(command="cd /srv/build⏎make all' <<<"$shown" || { fail "the line feed is not shown as ⏎"; show_screen; }
    grep -qF 'echo built-and-installed") — approve?' <<<"$shown" || { fail "the end of the call is cut"; show_screen; }
    grep -qE 'session  \(a\)$' <<<"$shown" || { fail "the always-answer is cut"; show_screen; }
    grep -qx '   No, skip this tool  (n)' <<<"$shown" || { fail "no way to skip the tool"; show_screen; }
    grep -qx '  Press shortcut key or Enter to confirm, Esc to deny' <<<"$shown" || { fail "the hint is cut"; show_screen; }
  fi
  tmx send-keys -t "$target" Escape
  wait_line '^  ✗ Denied$'
  wait_line '^  Skipped\.$'
  tmx send-keys -t "$target" C-c C-c
  wait_exit
}

finish "terminal approval"
