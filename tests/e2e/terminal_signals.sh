#!/usr/bin/env bash
# Whatever signal ends the full-screen session, the terminal is left as it was found: the pane's
# `stty -a` after zarn died equals the one before it started. Driven in a tmux pane against the
# loopback fake Anthropic server; SIGTERM is the reference the rarer ones must match.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

# As pane.sh, with the terminal's settings noted before zarn starts and after it ended, before
# anything else (the shell) could touch them.
cat >"$work/pane_stty.sh" <<'EOF'
#!/bin/sh
cd "$1" || exit 1
ulimit -c 0
stty -a >stty.before
sh -c 'echo $$ >zarn.pid; exec env -u ZARN_E2E_UNSET_KEY HOME="$PWD/home" "$0"' "$2"
rc=$?
stty -a >stty.after
echo "rc=$rc" >pane_rc
PS1='$ ' exec sh
EOF
pane_script=$work/pane_stty.sh
expect_settings_kept() {
  cmp -s "$dir/stty.before" "$dir/stty.after" ||
    fail "the terminal was left changed: $(diff "$dir/stty.before" "$dir/stty.after" | tr '\n' ' ')"
}

# SIGXFSZ is not among them: zarn ignores it, so that a write past the file size limit fails as a
# write.
declare -A number=([TERM]=15 [TRAP]=5 [SYS]=31 [XCPU]=24 [PIPE]=13 [USR1]=10)

for signal in TERM TRAP SYS XCPU PIPE USR1; do
  start_case "signal_$signal" '{"answers": [{"text": ["Hello there."]}]}' && open_pane && {
    wait_line "$input_re" && send_message '@alice hi' && wait_line '^  Hello there\.$' || continue
    # Raw while zarn runs, so that the comparison after it means something.
    stty -a -F "$(pane_value '#{pane_tty}')" | tr ' ;' '\n\n' | grep -qx -- -icanon ||
      fail "the terminal is not raw while zarn runs"
    kill -s "$signal" "$(cat "$dir/zarn.pid")"
    wait_exit || continue
    grep -qx "rc=$((128 + ${number[$signal]}))" "$dir/pane_rc" ||
      fail "zarn ended with $(cat "$dir/pane_rc"), expected the signal's rc=$((128 + ${number[$signal]}))"
    expect_settings_kept
  }
done

# A stop the session cannot see (SIGSTOP) leaves the terminal raw; a shell puts its own settings
# meanwhile. The continue makes the terminal raw again, and the session goes on answering.
stop_and_continue() {
  wait_line "$input_re" && send_message '@alice hi' && wait_line '^  Hello there\.$' || return
  tty=$(pane_value '#{pane_tty}')
  kill -STOP "$(cat "$dir/zarn.pid")"
  wait_until '[ "$(awk "{print \$3}" "/proc/$(cat "$dir/zarn.pid")/stat")" = T ]' "zarn to stop" || return
  stty -F "$tty" sane
  kill -CONT "$(cat "$dir/zarn.pid")"
  wait_until 'stty -a -F "$tty" | tr " ;" "\n\n" | grep -qx -- -isig' "raw mode after the continue" &&
    send_message '@alice again' && wait_line '^  Hello again\.$' || return
  tmx send-keys -t "$target" -l /exit
  wait_line '^▸ /exit ' && sleep 0.2 && tmx send-keys -t "$target" Enter && wait_exit || return
  expect_settings_kept
}
start_case stop_and_continue '{"answers": [{"text": ["Hello there."]}, {"text": ["Hello again."]}]}' && open_pane &&
  stop_and_continue

# Ctrl+C or SIGTERM while the start waits on a settings file of a stalled network file system
# (tests/support/slow_open_preload.c: its open waits 20 s where only a fatal signal cuts a wait
# short, as `cat` of the file dies within it) ends zarn at once and leaves the terminal as it was.
cc -shared -fPIC -o "$work/slow_open.so" "$support/slow_open_preload.c" -ldl || fail "the stalling library did not build"
# Ctrl+C goes to the whole foreground group, the pane's shell with zarn: the shell lives on to
# note how zarn ended.
cat >"$work/pane_slow.sh" <<EOF
#!/bin/sh
trap : INT
export LD_PRELOAD='$work/slow_open.so' ZARN_SLOW_PATH="\$(cd "\$1" && pwd -P)/.zarn/settings.toml" ZARN_SLOW_MARK="\$1/stall.pid"
. '$pane_script'
EOF
pane_script=$work/pane_slow.sh
for way in ctrl_c term; do
  start_case "slow_settings_$way" '{"answers": [{"text": ["Hello there."]}]}' && open_pane && {
    wait_until '[ -s "$dir/stall.pid" ]' "the start to stall on the settings" || continue
    sleep 0.3
    if [ "$way" = ctrl_c ]; then tmx send-keys -t "$target" C-c; else kill -s TERM "$(cat "$dir/zarn.pid")"; fi
    wait_until '[ -s "$dir/pane_rc" ]' "zarn to end soon after the signal" 2
    kill -KILL "$(cat "$dir/stall.pid")" 2>/dev/null
    wait_exit || continue
    expected=$([ "$way" = ctrl_c ] && echo 130 || echo 143)
    grep -qx "rc=$expected" "$dir/pane_rc" || fail "zarn ended with $(cat "$dir/pane_rc"), expected rc=$expected"
    expect_settings_kept
  }
done

# A fatal signal while an answer of megabytes is on its way to a terminal that reads slowly, with
# an MCP server that is slow to end, so that zarn lives on a while after its restore: nothing of
# the update follows the restore, and the synchronized update it cut is ended. On a
# pseudo-terminal driven by pty_signal_mid_update.py.
big_answer=$("$python" -c '
import json
text = "".join(f"Line {i} of a long answer, with words enough to fill most of a row of the screen.\n"
               for i in range(40000))
print(json.dumps({"answers": [{"text": [text[i:i + 65536] for i in range(0, len(text), 65536)]}]}))')
stubborn_server="[[mcp_servers]]
name = \"s\"
command = \"$python\"
args = [\"$support/mcp_scripted_server.py\", \"stubborn\"]
trust = \"auto\""

for signal in QUIT USR1; do
  start_case "mid_update_$signal" "$big_answer" "$stubborn_server" && {
    (cd "$dir" && env -u ZARN_E2E_UNSET_KEY HOME="$dir/home" TERM=xterm-256color \
      ZARN_E2E_SERVER_PID="$dir/server.pid" timeout 120 "$python" "$here/pty_signal_mid_update.py" "$signal" "$zarn") \
      >"$dir/driver.out" 2>&1 || fail "$(cat "$dir/driver.out")"
    server=$(cat "$dir/server.pid" 2>/dev/null)
    if [ -n "$server" ] && grep -qs mcp_scripted_server "/proc/$server/cmdline"; then
      fail "the MCP server outlived zarn"
      kill -KILL "$server"
    fi
  }
done

finish "terminal signals"
