#!/usr/bin/env bash
# Saved sessions in the full-screen session: two conversations (the second after /clear), a
# restart, /resume listing both and loading the older one with its transcript, the next message
# saved into that same file, and `zarn --resume ID`; /rewind back to an earlier message, with nothing
# saved while rewound. /resume while an answer streams is refused and
# the answer lands in its own file; a file whose stored id leaves the sessions folder and a
# truncated file are refused and left as they were. Against the loopback fake Anthropic server.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

script='{"answers": [
  {"text": "Answer one."},
  {"text": "Answer two."},
  {"text": "Answer three."},
  {"text": ["Slow\n", "still\n", "done"], "delay": 1.5}]}'

quit() {
  send_message '/quit'
  wait_exit
}
file_of() { grep -l -- "$1" "$dir"/.zarn/sessions/*.toml | head -n1; }
id_of() { basename "$(file_of "$1")" .toml; }

start_case resume "$script" && open_pane && {
  wait_line "$input_re"
  send_message '@alice first topic'
  wait_line '^  Answer one\.$'
  send_message '/clear'
  wait_line '^New session started: '
  send_message '@alice second topic'
  wait_line '^  Answer two\.$'
  quit
  first=$(id_of 'first topic')
  second=$(id_of 'second topic')

  restart
  send_message '/resume'
  wait_line "^▸ $second +[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}  \\(alice\\)  \"@alice second topic\"\$"
  wait_line "^  $first +[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}  \\(alice\\)  \"@alice first topic\"\$"
  [ "$(line_of "$second")" -lt "$(line_of "$first ")" ] || fail "the newest session is not listed first"
  tmx send-keys -t "$target" Down
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line "— $first"
  wait_line '^> ● @alice first topic$'
  wait_line '^  Answer one\.$'
  screen | grep -q 'second topic' && fail "the other session's conversation is on the screen"
  send_message 'and more'
  wait_line '^  Answer three\.$'
  wait_saved 'Answer three.'
  check_py "
import sys, tomllib
m = tomllib.load(open('$(file_of 'first topic')', 'rb'))['messages']
assert [x['content'] for x in m] == ['@alice first topic', 'Answer one.', 'and more', 'Answer three.'], m
"

  # /resume while an answer streams changes nothing; the answer lands in its own file.
  send_message '@alice slow'
  wait_line '^  Slow$'
  tmx send-keys -t "$target" -l '/resume'
  wait_line '^▸ /resume '
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^Cannot run /resume while agents are working — press Esc first$'
  wait_line '^  done$'
  wait_saved 'still\ndone'
  check_py "
import sys, tomllib
m = tomllib.load(open('$(file_of 'first topic')', 'rb'))['messages']
assert m[-1]['content'] == 'Slow\nstill\ndone', m[-1]
"

  # /rewind, Up, Enter: back to before "and more", which returns to the editor; nothing is saved
  # in the rewound state, and /compact says so.
  cp "$(file_of 'first topic')" "$dir/first.before"
  send_message '/rewind'
  wait_line '^▸ [0-9]+ +[0-9]{2}:[0-9]{2}:[0-9]{2}  "@alice slow"$'
  tmx send-keys -t "$target" Up
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^Rewound to selected message$'
  wait_line '^› and more$'
  tmx send-keys -t "$target" C-u
  send_message '/compact'
  wait_line '^Cannot compact in rewound state — send a new message first$'
  cmp -s "$(file_of 'first topic')" "$dir/first.before" || fail "the session file changed while rewound"
  quit

  restart --resume "$second"
  wait_line '^> ● @alice second topic$'
  wait_line '^  Answer two\.$'
  quit

  # A stored id that leaves the folder, and a truncated file: refused, named, left as they were.
  sed "s/^id = \"$first\"/id = \"..\\/x\"/" "$dir/.zarn/sessions/$first.toml" >"$dir/.zarn/sessions/sneaky.toml"
  head -c 100 "$dir/.zarn/sessions/$second.toml" >"$dir/.zarn/sessions/cut.toml"
  cp "$dir/.zarn/sessions/cut.toml" "$dir/cut.before"
  restart --resume ../x
  wait_line '^⚠ Failed to resume session: .*invalid session id$'
  restart --resume cut
  wait_line '^⚠ Failed to resume session: Failed to load session cut: '

  # Listed still, whichever is the newest: a resume alone wrote neither file.
  send_message '/resume'
  wait_line "^(▸| ) $second "
  wait_line "^(▸| ) $first "
  tmx send-keys -t "$target" Escape
  wait_gone "^(▸| ) $second "
  sleep 0.2  # an Esc right before a key reads as Alt held with it
  quit
  cmp -s "$dir/.zarn/sessions/cut.toml" "$dir/cut.before" || fail "the truncated file was changed"
  [ ! -e "$dir/.zarn/x.toml" ] || fail "a file was written outside the sessions folder"
}

finish "terminal resume"
