#!/usr/bin/env bash
# The session store seen from the full-screen session. Three compactions leave three backups,
# yet /resume lists the session once and `--resume` with two characters of its id takes the live
# file; each backup keeps the state from before its compaction. Two sessions resumed from one
# file and talking in turns (A, B, A): the one that finds the file changed by the other leaves
# it and goes on under a new id it names, so both conversations are kept whole. Against the loopback fake
# Anthropic server.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

real_zarn=$zarn
# A pane named $1 running zarn in the case's project with the further arguments.
open_named_pane() {
  local name=$1
  shift
  printf '#!/bin/sh\nexec "%s" "$@" %s\n' "$real_zarn" "$*" >"$dir/zarn-$name"
  chmod +x "$dir/zarn-$name"
  rm -f "$dir/pane_rc"
  zarn=$dir/zarn-$name open_pane
  tmx rename-session -t "$target" "$name"
  target=$name
  wait_line "$input_re"
}
quit() {
  rm -f "$dir/pane_rc"
  send_message '/quit'
  wait_exit
  tmx kill-session -t "$target" 2>/dev/null
}
session_id() { ls "$dir/.zarn/sessions" | sed -n 's/^\([0-9a-f]\{8\}\)\.toml$/\1/p'; }

backups_script='{"answers": [
  {"text": "Answer one."}, {"text": "Answer two."}, {"text": "Summary one."},
  {"text": "Answer three."}, {"text": "Summary two."},
  {"text": "Answer four."}, {"text": "Summary three."},
  {"text": "Answer five."}]}'

start_case backups "$backups_script" '[settings]
compact_keep_rounds = 1' && open_named_pane first && {
  for n in one two; do
    send_message "@alice question $n"
    wait_line "^  Answer $n\\.\$"
  done
  send_message '/compact'
  wait_line '^⚡ Session compacted \(4 msgs → 3 msgs\)$'
  later=0
  for n in three four; do
    send_message "@alice question $n"
    wait_line "^  Answer $n\\.\$"
    send_message '/compact'
    later=$((later + 1))
    wait_until "[ \$(screen -S -200 | grep -c '^⚡ Session compacted (5 msgs → 3 msgs)') -ge $later ]" \
      "the compaction after question $n"
  done
  quit
  id=$(session_id)
  [ "$(wc -w <<<"$id")" = 1 ] || fail "not one session file: $(ls "$dir/.zarn/sessions")"
  [ "$(ls "$dir/.zarn/sessions" | grep -c "^$id\.pre-compact\.")" = 3 ] ||
    fail "not three backups: $(ls "$dir/.zarn/sessions")"

  open_named_pane picker
  send_message '/resume'
  wait_line "^▸ $id "
  listed=$(screen | grep -cE "^[▸ ] ${id:-none} ")
  [ "$listed" = 1 ] || { fail "the picker lists the session $listed times"; show_screen; }
  tmx send-keys -t "$target" Escape
  wait_gone "^▸ $id "
  sleep 0.2  # an Esc right before a key reads as Alt held with it
  quit

  open_named_pane prefix --resume "${id:0:2}"
  wait_line '^  Answer four\.$'
  screen | grep -q 'Ambiguous' && { fail "the prefix was ambiguous"; show_screen; }
  send_message 'after resuming'
  wait_line '^  Answer five\.$'
  quit
  check_py "
import sys, glob, tomllib
sessions = sys.argv[1] + '/.zarn/sessions/'
live = tomllib.load(open(sessions + '$id.toml', 'rb'))['messages']
assert [m['content'] for m in live] == ['[Session History Summary]\nSummary three.', '@alice question four',
    'Answer four.', 'after resuming', 'Answer five.'], live
firsts = []
for path in sorted(glob.glob(sessions + '$id.pre-compact.*.toml')):
    backup = tomllib.load(open(path, 'rb'))
    assert backup['session']['id'] == '$id', path
    firsts.append(backup['messages'][0]['content'])
    assert backup['messages'][-1]['content'].startswith('Answer '), (path, backup['messages'][-1])
assert sorted(firsts) == ['@alice question one', '[Session History Summary]\nSummary one.',
    '[Session History Summary]\nSummary two.'], firsts
"
}

writers_script='{"answers": [
  {"text": "Answer zero."}, {"text": "Answer A one."}, {"text": "Answer B one."}, {"text": "Answer A two."}]}'

start_case two_writers "$writers_script" && open_named_pane setup && {
  send_message '@alice question zero'
  wait_line '^  Answer zero\.$'
  quit
  id=$(session_id)

  open_named_pane A --resume "$id"
  wait_line '^  Answer zero\.$'
  open_named_pane B --resume "$id"
  wait_line '^  Answer zero\.$'

  # Neither resume writes the file: A's first save finds it as both loaded it and keeps it; B's,
  # after A's, finds it changed, so B's conversation goes on under a new id.
  target=A
  send_message '@alice from A one'
  wait_line '^  Answer A one\.$'
  target=B
  send_message '@alice from B one'
  wait_line '^  Answer B one\.$'
  target=A
  send_message '@alice from A two'
  wait_line '^  Answer A two\.$'
  told() { screen -J -S -200 | tr -d '\n' | sed -n "s/.*Session $id was changed by another session and is left as it is; this conversation is now saved as session \([0-9a-f]\{8\}\).*/\1/p"; }
  [ -z "$(told)" ] || { fail "A was told of a change although it wrote first"; show_screen; }
  target=B
  moved=$(told)
  [ -n "$moved" ] && [ "$moved" != "$id" ] || { fail "B named no new id"; show_screen; }
  quit
  target=A
  quit
  check_py "
import sys, tomllib
sessions = sys.argv[1] + '/.zarn/sessions/'
a = tomllib.load(open(sessions + '$id.toml', 'rb'))
assert [m['content'] for m in a['messages']] == ['@alice question zero', 'Answer zero.', '@alice from A one',
    'Answer A one.', '@alice from A two', 'Answer A two.'], a['messages']
b = tomllib.load(open(sessions + '${moved:-none}.toml', 'rb'))
assert b['session']['id'] == '${moved:-none}', b['session']
assert [m['content'] for m in b['messages']] == ['@alice question zero', 'Answer zero.', '@alice from B one',
    'Answer B one.'], b['messages']
"
}

finish "terminal session store"
