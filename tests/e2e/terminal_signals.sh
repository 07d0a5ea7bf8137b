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
    cmp -s "$dir/stty.before" "$dir/stty.after" ||
      fail "the terminal was left changed: $(diff "$dir/stty.before" "$dir/stty.after" | tr '\n' ' ')"
  }
done

finish "terminal signals"
