#!/usr/bin/env bash
# Drives glob and grep through zarn_tool_probe on a tree whose times are set with touch -d.
# Arguments: the probe binary, this testdata folder.
set -euo pipefail
probe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

root=$work/root
mkdir -p "$root/src/deep/er" "$root/.github" "$root/.git" "$root/src/.github" "$root/src/.git"
echo 'EINVAL here' > "$root/src/a.txt"
echo b > "$root/src/deep/b.txt"
echo 'x EINVAL' > "$root/src/deep/er/c.txt"
echo x > "$root/.github/x.txt"
echo EINVAL > "$root/.git/x.txt"
echo z > "$root/src/.github/z.txt"
echo y > "$root/src/.git/y.txt"
touch -d '2020-01-01 00:00:00' "$root/src/a.txt"
touch -d '2022-01-01 00:00:00' "$root/src/deep/b.txt"
touch -d '2021-01-01 00:00:00' "$root/src/deep/er/c.txt"
touch -d '2019-01-01 00:00:00' "$root/.github/x.txt"
touch -d '2030-01-01 00:00:00' "$root/.git/x.txt"
touch -d '2021-06-01 00:00:00' "$root/src/.github/z.txt"
touch -d '2031-01-01 00:00:00' "$root/src/.git/y.txt"

out=$("$probe" --root "$root" glob '{"pattern":"src/**/*.txt"}')
[ "$out" = '{"content":"src/deep/b.txt\nsrc/.github/z.txt\nsrc/deep/er/c.txt\nsrc/a.txt\n\n(4 files)","images":[],"is_error":false}' ] \
  || fail "glob src/**/*.txt: $out"

out=$("$probe" --root "$root" glob '{"pattern":"**/x.txt"}')
[ "$out" = '{"content":".github/x.txt\n\n(1 files)","images":[],"is_error":false}' ] || fail "glob .github: $out"

out=$("$probe" --root "$root" grep '{"pattern":"\\bEINVAL\\b","include":"*.txt"}')
[ "$out" = '{"content":"src/a.txt:L1: EINVAL here\nsrc/deep/er/c.txt:L1: x EINVAL\n\n(2 matches)","images":[],"is_error":false}' ] \
  || [ "$out" = '{"content":"src/deep/er/c.txt:L1: x EINVAL\nsrc/a.txt:L1: EINVAL here\n\n(2 matches)","images":[],"is_error":false}' ] \
  || fail "grep: $out"

out=$("$probe" --root "$root" grep '{"pattern":"[a-z&&b]"}')
case "$out" in "invalid arguments: invalid regex pattern: "*) ;; *) fail "set operation: $out" ;; esac
