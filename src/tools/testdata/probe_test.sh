#!/usr/bin/env bash
# Drives zarn_tool_probe: the definitions it lists must equal the golden files byte for byte, and
# a few calls show the probe's output form. Arguments: the probe binary, this testdata folder.
set -euo pipefail
probe=$1
testdata=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cat "$testdata"/../builtin/testdata/definitions/[1-7]_*.json > "$work/expected"
"$probe" --list > "$work/listed"
cmp "$work/expected" "$work/listed" || { diff "$work/expected" "$work/listed" >&2; fail "--list differs from golden"; }

cat "$testdata"/../builtin/testdata/definitions/[1-8]_*.json > "$work/expected"
"$probe" --list --skill pdf --skill docx > "$work/listed"
cmp "$work/expected" "$work/listed" || { diff "$work/expected" "$work/listed" >&2; fail "--list with skills differs"; }

mkdir "$work/root"
printf 'a\r\nb' > "$work/root/f.txt"
out=$("$probe" --root "$work/root" read_file '{"file_path":"f.txt"}')
[ "$out" = '{"content":"L1: a\nL2: b\n\n(2 lines)","images":[],"is_error":false}' ] || fail "read_file: $out"

printf '\x89PNG\r\n' > "$work/root/p.PNG"
out=$("$probe" --root "$work/root" read_file '["p.PNG"]')
[ "$out" = '{"content":"[Image: p.PNG]","images":[{"bytes":6,"file_name":"p.PNG","media_type":"image/png"}],"is_error":false}' ] \
  || fail "image: $out"

out=$("$probe" --root "$work/root" write_file '{"file_path":"../outside.txt","content":"x"}')
real_root=$(cd "$work/root" && pwd -P)
[ "$out" = "tool execution failed: path '$real_root/../outside.txt' is outside the workspace boundary" ] \
  || fail "boundary: $out"
[ ! -e "$work/outside.txt" ] || fail "outside.txt was written"

out=$("$probe" --root "$work/root" --no-restrict write_file '{"file_path":"../outside.txt","content":"x"}')
[ -f "$work/outside.txt" ] || fail "--no-restrict did not write: $out"

if "$probe" --root "$work/root" no_such_tool '{}' 2>/dev/null; then fail "unknown tool accepted"; fi
if "$probe" --root "$work/root" read_file '{' 2>/dev/null; then fail "bad JSON accepted"; fi
echo "probe checks passed"
