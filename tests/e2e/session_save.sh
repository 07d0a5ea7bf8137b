#!/usr/bin/env bash
# A session that cannot be saved says so. Its sessions folder is a small tmpfs filled to the
# last byte (a read-only folder where mounting is refused): prompt mode warns on standard error
# and ends with 1; the full-screen session shows a red notice at every failed save, keeps the
# file as it was last saved, and says so again once saves hold. A project on a full 2 MB tmpfs:
# every exchange after the disk filled is told unsaved, leaving names the unsaved session, and
# the file on disk still loads. Driven in a tmux pane against the loopback fake Anthropic server.
set -uo pipefail
# Without root the full disks are mounted in a user and mount namespace of the script's own.
if [ "$(id -u)" != 0 ] && [ -z "${ZARN_E2E_OWN_NAMESPACE:-}" ] && unshare -rm true 2>/dev/null; then
  ZARN_E2E_OWN_NAMESPACE=1 exec unshare -rm bash "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
cols=220  # the notices name the whole path on one line
# shellcheck source=tmux.bash
source "$here/tmux.bash"

mounts=()
trap 'tmx kill-server 2>/dev/null; for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done; stop_server; rm -rf "$work"' EXIT

# Makes the case's sessions folder refuse writes, keeping what it holds: a small tmpfs over it
# filled to the last byte, or read-only where mounting is refused. Sets `way` to "full" or
# "read-only"; fails when neither can be had (root without mount).
way=""
block_sessions() {
  local sessions=$dir/.zarn/sessions
  mkdir -p "$sessions" "$dir/kept"
  cp -a "$sessions/." "$dir/kept/"
  if mount -t tmpfs -o size=256k tmpfs "$sessions" 2>/dev/null; then
    mounts+=("$sessions")
    cp -a "$dir/kept/." "$sessions/"
    dd if=/dev/zero of="$sessions/filler" bs=4k 2>/dev/null
    way=full
  elif [ "$(id -u)" != 0 ]; then
    chmod 555 "$sessions"
    way=read-only
  else
    return 1
  fi
}
unblock_sessions() {
  rm -f "$dir/.zarn/sessions/filler"
  chmod 755 "$dir/.zarn/sessions"
}

hello='{"answers": [{"text": "Hello", "usage": {"input_tokens": 12, "output_tokens": 2}}]}'

start_case prompt_unsaved "$hello" && {
  if block_sessions; then
    run_zarn -p '@alice hi'
    expect_rc 1
    expect_stdout '[alice]
Hello
'
    grep -Eq "^Warning: Failed to save session to $dir/\.zarn/sessions/[0-9a-f]{8}\.toml: IO error: " "$dir/err" ||
      fail "no warning for the failed save ($way): $(cat "$dir/err")"
    [ "$(wc -l <"$dir/err")" = 1 ] || fail "more than the one warning: $(cat "$dir/err")"
    unblock_sessions
  else
    fail "the sessions folder could not be made unwritable"
  fi
}

answers='{"answers": [
  {"text": "First answer."}, {"text": "Second answer."}, {"text": "Third answer."}]}'

start_case terminal_unsaved "$answers" && open_pane && {
  wait_line "$input_re"
  send_message '@alice one'
  wait_line '^  First answer\.$'
  wait_saved 'First answer.'
  session_file=$(find "$dir/.zarn/sessions" -name '*.toml' | head -n1)
  [ -n "$session_file" ] || fail "the first exchange was not saved"
  cp "$session_file" "$dir/before.toml" 2>/dev/null
  # The folder turns unwritable under the running session; the file it already saved stays.
  block_sessions || fail "the sessions folder could not be made unwritable"
  send_message '@alice two'
  wait_line '^  Second answer\.$'
  wait_line '^Failed to save session to .*\.toml: IO error: '
  notices=$(screen -S -200 | grep -c 'Failed to save session to ')
  [ "$notices" -ge 1 ] || { fail "the failed saves were not told"; show_screen; }
  cmp -s "$session_file" "$dir/before.toml" || fail "the saved file changed while saves failed"
  check_py "
import sys, tomllib
with open('$session_file', 'rb') as f:
    m = tomllib.load(f)['messages']
assert [x['content'] for x in m] == ['@alice one', 'First answer.'], m
"
  unblock_sessions
  send_message '@alice three'
  wait_line '^  Third answer\.$'
  wait_line '^Session saved again to .*\.toml$'
  check_py "
import sys, tomllib
with open('$session_file', 'rb') as f:
    m = tomllib.load(f)['messages']
assert [x['content'] for x in m][-2:] == ['@alice three', 'Third answer.'], m
assert len(m) == 6, m
"
  send_message '/quit'
  wait_exit
}

# The whole project on a 2 MB tmpfs that fills after the first exchange: saves fail for real
# with ENOSPC, as the log's writes do.
full_answers='{"answers": [
  {"text": "First answer."}, {"text": "Second answer."}, {"text": "Third answer."}, {"text": "Fourth answer."}]}'
notices_shown() { screen -S -300 | grep -c '^Failed to save session to .*\.toml: IO error: No space left on device$'; }
start_case terminal_full_disk "$full_answers" && {
  mkdir -p "$dir/kept"
  cp -a "$dir/.zarn/." "$dir/kept/"
  if mount -t tmpfs -o size=2m tmpfs "$dir/.zarn" 2>/dev/null; then
    mounts+=("$dir/.zarn")
    cp -a "$dir/kept/." "$dir/.zarn/"
    open_pane && wait_line "$input_re" && {
      send_message '@alice one'
      wait_line '^  First answer\.$'
      wait_saved 'First answer.'
      session_file=$(sessions | head -n1)
      [ -n "$session_file" ] || fail "the first exchange was not saved"
      dd if=/dev/zero of="$dir/.zarn/filler" bs=4k 2>/dev/null
      told=0
      for n in Second Third Fourth; do
        send_message "@alice $n"
        wait_line "^  $n answer\.$"
        # Each exchange's failed save is told: the count of notices grows with every one.
        wait_until '[ "$(notices_shown)" -gt "$told" ]' "a notice for the unsaved exchange '$n'" || break
        told=$(notices_shown)
      done
      tmx send-keys -t "$target" -l /exit
      wait_line '^▸ /exit '
      sleep 0.2
      tmx send-keys -t "$target" Enter
      wait_exit
      grep -qx 'rc=0' "$dir/pane_rc" || fail "zarn ended with $(cat "$dir/pane_rc")"
      leaving="^Leaving with the session unsaved: the last save to $session_file failed: IO error: No space left on device\$"
      screen -S -300 | grep -Eq -- "$leaving" || { fail "leaving did not name the unsaved session"; show_screen; }
      check_py "
import sys, tomllib
with open('$session_file', 'rb') as f:
    m = tomllib.load(f)['messages']
assert [x['content'] for x in m] == ['@alice one', 'First answer.'], m
"
      # zarn itself takes back what is on disk.
      tmx kill-session -t "$target" 2>/dev/null
      rm -f "$dir/.zarn/filler" "$dir/pane_rc"
      printf '#!/bin/sh\nexec "%s" --resume %s\n' "$zarn" "$(basename "$session_file" .toml)" >"$dir/zarn_resume"
      chmod +x "$dir/zarn_resume"
      plain=$zarn
      zarn=$dir/zarn_resume
      case_name=terminal_full_disk_resumed
      open_pane && wait_line '^  First answer\.$' && wait_line "$input_re"
      zarn=$plain
      screen -S -300 | grep -q 'Failed to resume' && fail "the saved session did not load"
      tmx kill-session -t "$target" 2>/dev/null
    }
  else
    fail "no 2 MB tmpfs could be mounted"
  fi
}

finish "session save"
