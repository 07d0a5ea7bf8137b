#!/usr/bin/env bash
# The shell the shell tool runs is chosen once per process from ZARN_BASH_PATH, SHELL and /bin/sh;
# each probe run is a fresh process, so every choice can be tried here.
# Arguments: the probe binary, this testdata folder.
set -euo pipefail
probe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A shell of our own that says it was chosen, then runs the command.
cat > "$work/marked-sh" <<'SH'
#!/bin/sh
echo "marked $1"
exec /bin/sh "$@"
SH
chmod +x "$work/marked-sh"
call='{"command":"echo hi"}'

out=$(ZARN_BASH_PATH=$work/missing SHELL=/bin/sh "$probe" --root "$work" shell "$call")
[ "$out" = "tool execution failed: ZARN_BASH_PATH is set to '$work/missing' but the file does not exist" ] \
  || fail "missing ZARN_BASH_PATH: $out"

out=$(ZARN_BASH_PATH= SHELL=/bin/sh "$probe" --root "$work" shell "$call")
[ "$out" = "tool execution failed: ZARN_BASH_PATH is set to '' but the file does not exist" ] \
  || fail "empty ZARN_BASH_PATH: $out"

out=$(ZARN_BASH_PATH=$work/marked-sh SHELL=/bin/sh "$probe" --root "$work" shell "$call")
[ "$out" = '{"content":"marked -c\nhi","images":[],"is_error":false}' ] || fail "ZARN_BASH_PATH: $out"

out=$(env -u ZARN_BASH_PATH SHELL=$work/marked-sh "$probe" --root "$work" shell "$call")
[ "$out" = '{"content":"marked -c\nhi","images":[],"is_error":false}' ] || fail "SHELL: $out"

out=$(env -u ZARN_BASH_PATH SHELL=$work/missing "$probe" --root "$work" shell "$call")
[ "$out" = '{"content":"hi","images":[],"is_error":false}' ] || fail "/bin/sh after a missing SHELL: $out"

out=$(env -u ZARN_BASH_PATH -u SHELL "$probe" --root "$work" shell '{"command":"echo out; echo err >&2; exit 3"}')
[ "$out" = '{"content":"err\nout\n\n(exit code 3)","images":[],"is_error":true}' ] || fail "composition: $out"
echo "shell probe checks passed"
