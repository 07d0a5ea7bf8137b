#!/usr/bin/env bash
# A resume alone writes nothing: `zarn --resume ID` then /exit leaves the session file byte for
# byte as it was, its time too; and while one terminal has the session open, a second one that
# resumes it and leaves does not make the first take the file for changed: the first goes on
# saving into it under its id. Against the loopback fake Anthropic server.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

script='{"answers": [{"text": "Answer one."}, {"text": "Answer two."}]}'
sessions_dir() { echo "$dir/.zarn/sessions"; }
fingerprint() { stat -c '%s %y' "$1"; }

# A second terminal in the same project, running zarn with these arguments; `target` names it
# until the caller sets it back.
open_second() {
  printf '#!/bin/sh\nexec "%s" %s\n' "$zarn" "$*" >"$dir/zarn-second"
  chmod +x "$dir/zarn-second"
  rm -f "$dir/pane_rc"
  target=second
  tmx new-session -d -s "$target" -x "$cols" -y "$rows" "sh '$work/pane.sh' '$dir' '$dir/zarn-second'" ||
    fail "tmux could not start the second pane"
}

start_case untouched "$script" && open_pane && {
  first=$target
  wait_line "$input_re"
  send_message '@alice first topic'
  wait_line '^  Answer one\.$'
  wait_saved 'Answer one.'
  file=$(find "$(sessions_dir)" -name '*.toml')
  id=$(basename "$file" .toml)
  cp -p "$file" "$dir/before"
  before=$(fingerprint "$file")

  # `zarn --resume ID`, then /exit, while the first terminal still has the session open.
  open_second --resume "$id"
  wait_line '^> ● @alice first topic$'
  wait_line '^  Answer one\.$'
  wait_line "$input_re"
  send_message '/exit'
  wait_exit
  cmp -s "$file" "$dir/before" || fail "the resumed session file changed: $(diff "$dir/before" "$file" | head -n 20)"
  [ "$(fingerprint "$file")" = "$before" ] || fail "the resumed session file was written again"
  [ "$(find "$(sessions_dir)" -name '*.toml' | wc -l)" = 1 ] || fail "another session file appeared: $(ls "$(sessions_dir)")"

  # The first terminal saves its next exchange into the same file, with no word of a change.
  target=$first
  send_message 'and more'
  wait_line '^  Answer two\.$'
  wait_saved 'Answer two.'
  screen -S -200 | grep -q 'was changed by another session' && fail "the first terminal took the file for changed"
  [ "$(find "$(sessions_dir)" -name '*.toml' | wc -l)" = 1 ] || fail "the conversation moved: $(ls "$(sessions_dir)")"
  check_py "
import sys, tomllib
m = tomllib.load(open('$file', 'rb'))['messages']
assert [x['content'] for x in m] == ['@alice first topic', 'Answer one.', 'and more', 'Answer two.'], m
"
  tmx send-keys -t "$target" C-c C-c
}

finish "terminal resume untouched"
