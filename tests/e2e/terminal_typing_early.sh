#!/usr/bin/env bash
# Keys typed before the session is ready for them, on a pseudo-terminal driven by
# tests/support/pty_driver.py that answers every cursor query with 1;1: "@alice go" typed key by
# key 1.0 s after the start is sent as typed (space and all), ten times out of ten, also with the
# machine loaded by busy loops the driver starts and stops; "/exit" typed 0.2 s into the resume
# of an 18 MB session of 2,000 messages ends zarn once the session is drawn, within 10 s.
# Keys typed before the input box shows keep when they were typed, on a terminal that answers the
# cursor query and on one that never does (zarn then waits 1 s for it), and behind a 16 MB
# settings file that takes seconds to load: "@alice hello" typed 0.05 s and 0.3 s after the
# start with Enter 0.3 s later is sent as typed; "/exit" typed 0.05 s after the start ends zarn
# within 5 s. A two-line paste from a terminal that does not mark pastes ("@alice first
# line\rsecond line\r" in one write) 0.6 s into the resume of the 18 MB session sends nothing;
# Enter sends it whole afterwards.
# Against the loopback fake Anthropic server, whose recorded requests show what was sent.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

driver=$support/pty_driver.py
drive() { (cd "$dir" && env -u ZARN_E2E_UNSET_KEY HOME="$dir/home" TERM=xterm-256color timeout 280 "$python" "$driver" "$@"); }

answers=$("$python" -c 'import json; print(json.dumps({"answers": [{"text": "Heard."}] * 20}))')
start_case typed_early "$answers" && {
  drive start-typing 10 1.0 '@alice go' "$dir/rec" -- "$zarn" >"$dir/quiet.out" 2>&1 ||
    fail "typed 1.0 s after the start:
$(cat "$dir/quiet.out")"
  drive start-typing 10 1.0 '@alice go' "$dir/rec" --load $(($(nproc) * 2)) -- "$zarn" >"$dir/loaded.out" 2>&1 ||
    fail "typed 1.0 s after the start on a loaded machine:
$(cat "$dir/loaded.out")"
}

# Typed early, on both kinds of terminal, with the settings as they are and 16 MB of them.
start_case typed_at_start "$answers" && {
  for settings in plain large; do
    if [ "$settings" = large ]; then
      # 16 MB of small tables, which take seconds to load and warn about.
      "$python" - "$dir/.zarn/settings.toml" <<'PY'
import sys
with open(sys.argv[1], "a") as out:
    size, i = 0, 0
    while size < 16 * 1024 * 1024:
        table = f"\n[padding_{i}]\nkey = \"value\"\n"
        out.write(table)
        size, i = size + len(table), i + 1
PY
    fi
    for terminal in answering silent; do
      flag=()
      [ "$terminal" = silent ] && flag=(--silent)
      for at in 0.05 0.3; do
        drive "${flag[@]}" start-typing 1 "$at" '@alice hello' "$dir/rec" --enter-gap 0.3 -- "$zarn" \
          >"$dir/early.out" 2>&1 ||
          fail "typed $at s after the start ($settings settings, $terminal terminal):
$(cat "$dir/early.out")"
      done
      drive "${flag[@]}" exit-after 0.05 /exit 5 -- "$zarn" >"$dir/exit.out" 2>&1 ||
        fail "/exit typed 0.05 s after the start ($settings settings, $terminal terminal):
$(cat "$dir/exit.out")"
    done
  done
}

# A session of 2,000 messages, about 18 MB: answers of Markdown a few screens long.
write_big_session() {  # id
  "$python" - "$dir/.zarn/sessions/$1.toml" "$1" <<'PY'
import sys
path, sid = sys.argv[1], sys.argv[2]
paragraph = ("Some **bold** words, a `code span` and a [link](https://example.com) in a line of an"
             " answer that goes on for a while. ") * 4
answer = "\n\n".join([f"## Part {i}\n\n{paragraph}\n\n- one item\n- another item" for i in range(35)])
with open(path, "w") as out:
    out.write(f'[session]\nid = "{sid}"\ncwd = "/work"\nagents = ["alice"]\n'
              'created_at = "2025-05-06T08:00:00Z"\nupdated_at = "2025-05-06T09:00:00Z"\n')
    for n in range(1000):
        out.write(f'\n[[messages]]\nrole = "user"\ncontent = "@alice question {n}"\n'
                  'created_at = "2025-05-06T08:00:05Z"\n')
        out.write(f"\n[[messages]]\nrole = \"assistant\"\nagent_name = \"alice\"\n"
                  f"content = '''\n{answer}'''\ncreated_at = \"2025-05-06T08:00:09Z\"\n")
PY
}

start_case resume_exit '{"answers": []}' && {
  mkdir -p "$dir/.zarn/sessions"
  write_big_session 5c0e9a1b
  size=$(stat -c %s "$dir/.zarn/sessions/5c0e9a1b.toml")
  [ "$size" -gt 17000000 ] || fail "the session is only $size bytes"
  drive exit-after 0.2 /exit 10 -- "$zarn" --resume 5c0e9a1b >"$dir/exit.out" 2>&1 ||
    fail "/exit typed during the resume:
$(cat "$dir/exit.out")"
}

start_case resume_paste '{"answers": [{"text": "Got both lines."}]}' && {
  mkdir -p "$dir/.zarn/sessions"
  write_big_session 5c0e9a1b
  drive paste-at 0.6 $'@alice first line\rsecond line\r' "$dir/rec" 4 $'@alice first line\nsecond line' \
    -- "$zarn" --resume 5c0e9a1b >"$dir/paste.out" 2>&1 ||
    fail "a paste during the resume:
$(cat "$dir/paste.out")"
}

finish "terminal typing early"
