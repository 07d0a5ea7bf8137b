#!/usr/bin/env bash
# Every way out keeps the conversation. Quitting while an answer streams (Ctrl+C twice, /exit,
# SIGTERM, SIGHUP) stores what was shown, marked as cancelled, in a session that loads again; a
# signal right after an answer ended waits for its save to land, in the full-screen session and in
# prompt mode alike, and the process still ends by the signal. Driven in tmux panes and pipes
# against the loopback fake Anthropic server; the sessions are large, so that a save takes long
# enough for a signal to come during it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

runs=${ZARN_EXIT_SAVE_RUNS:-10}  # per signal and delay

# How the session is left while alice answers; the pane's exit code for it.
leave() {  # way
  case $1 in
    ctrl_c) tmx send-keys -t "$target" C-c C-c ;;
    exit)
      # The popup row is waited for: Enter then runs the command, not a completion.
      tmx send-keys -t "$target" -l /exit
      wait_line '^▸ /exit '
      sleep 0.2
      tmx send-keys -t "$target" Enter
      ;;
    term) kill -s TERM "$(cat "$dir/zarn.pid")" ;;
    hup) kill -s HUP "$(cat "$dir/zarn.pid")" ;;
  esac
}
declare -A rc_of=([ctrl_c]=0 [exit]=0 [term]=143 [hup]=129 [TERM]=143 [HUP]=129)

# A pane running `zarn --resume ID` in the case's project instead of plain zarn.
open_resumed_pane() {  # id
  printf '#!/bin/sh\nexec "%s" --resume %s\n' "$zarn" "$1" >"$dir/zarn_resume"
  chmod +x "$dir/zarn_resume"
  local plain=$zarn
  zarn=$dir/zarn_resume
  rm -f "$dir/pane_rc"
  open_pane
  zarn=$plain
}
end_pane() { tmx kill-session -t "$target" 2>/dev/null; }

# Polls as fast as it can, for at most 10 s however slow each poll is, until `$1` succeeds.
poll_fast() {
  local until=$((SECONDS + 10))
  while [ "$SECONDS" -lt "$until" ]; do
    eval "$1" && return 0
    sleep 0.005
  done
  return 1
}

# Ten paragraphs at once, then an answer that never goes on.
paragraphs=$(for i in $(seq -w 1 10); do printf 'Paragraph %s of the answer.\n\n' "$i"; done)
streaming=$("$python" -c 'import json, sys; print(json.dumps({"answers": [
  {"text": [sys.argv[1], "never shown"], "delay": 60}]}))' "$paragraphs")

for way in ctrl_c exit term hup; do
  start_case "leave_$way" "$streaming" && open_pane && {
    wait_line "$input_re" && send_message '@alice write' && wait_line '^  Paragraph 10 of the answer\.$' || continue
    leave "$way"
    wait_exit || continue
    grep -qx "rc=${rc_of[$way]}" "$dir/pane_rc" || fail "zarn ended with $(cat "$dir/pane_rc"), expected rc=${rc_of[$way]}"
    id=$(basename "$(sessions | head -n1)" .toml)
    PARAGRAPHS=$paragraphs check_py "
import os, sys, tomllib
with open(sys.argv[1] + '/.zarn/sessions/${id:-none}.toml', 'rb') as f:
    m = tomllib.load(f)['messages']
assert [x['role'] for x in m] == ['user', 'assistant'], m
assert m[1]['content'] == os.environ['PARAGRAPHS'] + '\n\n[Cancelled by user]', repr(m[1]['content'])
"
    # The session reader takes it back: the resumed session shows the kept answer.
    end_pane
    case_name=leave_${way}_resumed
    open_resumed_pane "$id"
    wait_line '^  \[Cancelled by user\]$' && wait_line "$input_re" && {
      tmx send-keys -t "$target" C-c C-c
      wait_exit
    }
    end_pane
  }
done

# Whether the session file ends with the exchange: the user's message in it and, last, the
# answer, whole (or with the cancel mark, when the signal beat the run's final event).
exchange_saved() {  # file message answer
  grep -qxE "(content = \")?$2(\"|\"\"\")" "$1" || return 1
  tail -c 3000 "$1" | "$python" -c '
import sys, tomllib
last = tomllib.loads("[[messages]]\n" + sys.stdin.read().rsplit("\n[[messages]]\n", 1)[-1])["messages"][-1]
assert last["role"] == "assistant", last
assert last["content"] in (sys.argv[1], sys.argv[1] + "\n\n[Cancelled by user]"), last["content"]
' "$3" 2>/dev/null
}

answers=$("$python" -c 'import json, sys; print(json.dumps({"answers": [
  {"text": "Done %03d." % n} for n in range(1, int(sys.argv[1]) + 1)]}))' "$runs")

# Prompt mode: every run pipes a megabyte in, which the session keeps with the prompt.
head -c 1000000 /dev/zero | tr '\0' 'x' | fold -w 99 >"$work/piped.txt"
prompt_lane() {  # signal delay
  local signal=$1 delay=$2 n word pid rc what file
  start_case "signal_prompt_${signal}_$delay" "$answers" || return 1
  for n in $(seq "$runs"); do
    word=$(printf 'Done %03d.' "$n")
    rm -rf "$dir/.zarn/sessions" "$dir/rec"/*
    (cd "$dir" && exec env HOME="$dir/home" "$zarn" -p "@alice go $n" <"$work/piped.txt" >"$dir/out" 2>"$dir/err") &
    pid=$!
    poll_fast 'grep -qF "$word" "$dir/out"'
    [ "$delay" = 0 ] || sleep "$delay"
    kill -s "$signal" "$pid" 2>/dev/null
    { wait "$pid"; } 2>/dev/null
    rc=$?
    what="prompt mode, SIG$signal ${delay}s after \"$word\""
    # 0 when the run was over before the signal came.
    [ "$rc" = "${rc_of[$signal]}" ] || [ "$rc" = 0 ] || fail "$what: exit code $rc; stderr: $(cat "$dir/err")"
    file=$(sessions | head -n1)
    [ -n "$file" ] && exchange_saved "$file" "@alice go $n" "$word" || fail "$what: the exchange was not saved"
  done
  stop_server
}

# The full-screen session resumes a conversation of some 6 MB, kept mostly in a file read that a
# later read of the same file made obsolete: every save writes it all, while the requests leave it
# out.
big_session() {  # path id
  "$python" - "$1" "$2" "$dir" <<'EOF'
import json, sys
path, session_id, cwd = sys.argv[1:]
at = '"2026-01-01T00:00:00Z"'
def message(role, content, extra=''):
    return f'\n[[messages]]\nrole = "{role}"\n{extra}content = {json.dumps(content)}\ncreated_at = {at}\n'
def read_call(call_id):
    arguments = json.dumps(json.dumps({"file_path": "notes.txt"}))
    return message('assistant', '', 'agent_name = "alice"\n') + \
        f'\n[[messages.tool_calls]]\nid = "{call_id}"\nname = "read_file"\narguments = {arguments}\n'
def read_result(call_id, content):
    return message('tool', content, f'agent_name = "read_file"\ntool_call_id = "{call_id}"\n')
filler = ''.join('L%d: filler text of a large notes file, line %07d\n' % (i, i) for i in range(1, 100000))
with open(path, 'w') as f:
    f.write(f'[session]\nid = "{session_id}"\ncwd = {json.dumps(cwd)}\nagents = ["alice"]\n'
            f'total_tokens_used = 0\ncreated_at = {at}\nupdated_at = {at}\n')
    f.write(message('user', '@alice read the notes', 'addressee = "alice"\n'))
    f.write(read_call('toolu_1') + read_result('toolu_1', filler))
    f.write(read_call('toolu_2') + read_result('toolu_2', 'L1: short now\n'))
    f.write(message('assistant', 'Read them.', 'agent_name = "alice"\n'))
EOF
}

terminal_lane() {  # signal delay
  local signal=$1 delay=$2 id=5e551075 n word what session
  start_case "signal_terminal_${signal}_$delay" "$answers" || return 1
  session=$dir/.zarn/sessions/$id.toml
  mkdir -p "$dir/.zarn/sessions"
  big_session "$session" "$id"
  for n in $(seq "$runs"); do
    word=$(printf 'Done %03d\\.' "$n")
    case_name=terminal_${signal}_${delay//./}_${n}  # a dot would end tmux's session name
    rm -f "$dir/rec"/*
    open_resumed_pane "$id" && wait_line "$input_re" && send_message "@alice go $n" || { end_pane; continue; }
    poll_fast 'screen | grep -q "$word"'
    [ "$delay" = 0 ] || sleep "$delay"
    kill -s "$signal" "$(cat "$dir/zarn.pid")"
    what="terminal session, SIG$signal ${delay}s after \"$word\""
    if wait_exit; then
      grep -qx "rc=${rc_of[$signal]}" "$dir/pane_rc" || fail "$what: zarn ended with $(cat "$dir/pane_rc")"
      exchange_saved "$session" "@alice go $n" "${word//\\/}" || fail "$what: the exchange was not saved"
    fi
    end_pane
  done
  stop_server
}

# Every signal and delay is a lane of its own, with its own project and server; the lanes of a
# front door run side by side, and their failures come back as their exit codes.
run_lanes() {  # lane function
  local lanes=() lane signal delay
  stop_server
  for signal in TERM HUP; do
    for delay in 0 0.02 0.05; do
      (failures=0; "$1" "$signal" "$delay"; exit "$failures") &
      lanes+=($!)
    done
  done
  for lane in "${lanes[@]}"; do
    wait "$lane"
    failures=$((failures + $?))
  done
}
run_lanes prompt_lane
# The lanes share one tmux server, which ends when its last session does: between one lane's
# pane and the next another lane would find it gone.
tmx new-session -d -s keep-server-up
run_lanes terminal_lane

finish "exit save"
