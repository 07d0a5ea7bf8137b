#!/usr/bin/env bash
# Keys typed before the session is ready for them, on a pseudo-terminal driven by
# tests/support/pty_driver.py that answers every cursor query with 1;1: "@alice go" typed key by
# key 1.0 s after the start is sent as typed (space and all), ten times out of ten, also with the
# machine loaded by busy loops the driver starts and stops; "/exit" typed 0.2 s into the resume
# of an 18 MB session of 2,000 messages ends zarn once the session is drawn, within 10 s.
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

finish "terminal typing early"
