#!/usr/bin/env bash
# The terminal is the session's only while its process group is in the foreground. Started in the
# background of an interactive shell that lets a background job write and change settings
# (SIGTTOU ignored, `stty -tostop`, as some shells and job runners set), zarn stops before it
# touches the terminal: nothing reaches the shell, and after `fg` the session answers and `/exit`
# leaves the terminal as it was. Stopped later (SIGTSTP), it gives the terminal back, and `fg`
# puts raw mode back. (terminal_signals.sh has SIGSTOP.)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

# An interactive shell in the case's project, with job control, as a user's.
cat >"$work/pane_bash.sh" <<'EOF2'
#!/bin/sh
cd "$1" || exit 1
ulimit -c 0
exec env -u ZARN_E2E_UNSET_KEY HOME="$PWD/home" HISTFILE=/dev/null PS1='$ ' INPUTRC=/dev/null bash --norc --noprofile -i
EOF2
type_line() { tmx send-keys -t "$target" -l "$1" && tmx send-keys -t "$target" Enter; }
# zarn's state letter in /proc (T: stopped).
state() { awk '{print $3}' "/proc/$(cat "$dir/zarn.pid")/stat" 2>/dev/null; }
wait_stopped() { wait_until '[ "$(state)" = T ]' "zarn to stop"; }
wait_running() { wait_until '[ "$(state)" != T ]' "zarn to go on"; }
pane_settings() { stty -a -F "$(pane_value '#{pane_tty}')"; }
# Raw as the session sets it: no signal keys, no CR translation, no output processing.
is_raw() { pane_settings | tr ' ;' '\n\n' | grep -cxE -- '-(isig|icanon|icrnl|opost)' | grep -qx 4; }
send_exit() {
  tmx send-keys -t "$target" -l /exit
  wait_line '^▸ /exit ' || return 1
  sleep 0.2
  tmx send-keys -t "$target" Enter
}
expect_same_settings() {  # before after
  cmp -s "$1" "$2" || fail "the terminal was left changed: $(diff "$1" "$2" | tr '\n' ' ')"
}

hello='{"answers": [{"text": ["Hello there."]}, {"text": ["Hello again."]}, {"text": ["Hello once more."]}]}'

background_start() {
  wait_line '^\$$' &&
    type_line "trap '' TTOU; stty -tostop; stty -a >stty.before" &&
    wait_until '[ -s "$dir/stty.before" ]' "the settings noted" &&
    type_line "'$zarn' & echo \$! >zarn.pid" &&
    wait_until '[ -s "$dir/zarn.pid" ]' "zarn's pid" && wait_stopped || return
  # What the shell reads next is what is typed, and the terminal is the shell's as it was.
  type_line "jobs; stty -a >stty.background"
  wait_line '^\[1\]\+ +Stopped' && wait_until '[ -s "$dir/stty.background" ]' "the settings noted" || return
  screen | grep -q 'command not found' && { fail "the shell read something zarn caused"; show_screen; }
  [ "$(screen | grep -c '^\$ jobs; stty -a >stty.background$')" = 1 ] ||
    { fail "the command typed did not reach the shell as typed"; show_screen; }
  expect_same_settings "$dir/stty.before" "$dir/stty.background"
  [ -e "$dir/rec/001.json" ] && fail "zarn went on in the background"
  type_line fg
  wait_line "$input_re" && send_message '@alice hi' && wait_line '^  Hello there\.$' &&
    wait_gone '[●◦] Alice Working' && send_exit && wait_line '^\$ ?$' || return
  type_line "stty -a >stty.after"
  wait_until '[ -s "$dir/stty.after" ]' "the settings noted" || return
  expect_same_settings "$dir/stty.before" "$dir/stty.after"
}
pane_script=$work/pane_bash.sh
start_case background_start "$hello" && open_pane && background_start

# Stopped by SIGTSTP in an interactive shell, the session gives the terminal back, and `fg` makes
# it raw again, the session answering. (What the shell wrote meanwhile is not drawn over: the
# screen is not checked here.)
stop_in_shell() {
  wait_line '^\$$' && type_line "stty -a >stty.before; sh -c 'echo \$\$ >zarn.pid; exec \"\$0\"' '$zarn'" &&
    wait_until '[ -s "$dir/zarn.pid" ]' "zarn's pid" &&
    wait_line "$input_re" && send_message '@alice hi' && wait_line '^  Hello there\.$' || return
  is_raw || fail "the terminal is not raw while zarn runs"
  kill -TSTP "$(cat "$dir/zarn.pid")"
  wait_stopped && wait_line '^\[1\]\+ +Stopped' || return
  type_line fg
  wait_running && wait_until is_raw "raw mode after fg" || return
  # The screen still shows what the shell wrote over the viewport: the message is not waited for
  # on it before Enter, which comes later than a paste's.
  tmx send-keys -t "$target" -l '@alice again'
  sleep 0.3
  tmx send-keys -t "$target" Enter
  wait_line '^  Hello again\.$' && wait_gone '[●◦] Alice Working' || return
  tmx send-keys -t "$target" -l /exit
  sleep 0.5
  tmx send-keys -t "$target" Enter
  wait_until '[ ! -e "/proc/$(cat "$dir/zarn.pid")" ]' "zarn to end" || return
  type_line "stty -a >stty.after"
  wait_until '[ -s "$dir/stty.after" ]' "the settings noted" || return
  expect_same_settings "$dir/stty.before" "$dir/stty.after"
}
start_case stop_in_shell "$hello" && open_pane && stop_in_shell

finish "terminal background"
